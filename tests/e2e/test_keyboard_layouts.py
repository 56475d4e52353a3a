"""Shortcuts go by the character on the key, in the keyboard layout active at the moment: with a
German layout Strg+Z (the key left of U) removes the newest comment and Strg with the "+" and "-"
keys of the main block zooms; switched to French while the program runs, Ctrl+A (the key left of
Z) selects every page, so that Delete removes them all."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, demo_only_env, close_politely, poll,  # noqa: E402
                         running_program, wait_for, Xvfb)
from e2e_dialogs import (bright, find_titled, framed_buttons, key, measure,  # noqa: E402
                         scan_demo_page, xdotool)

# Regions of the 1120 x 740 window, clear of the panels' edges whatever rows the top panel shows.
THUMBNAILS = (12, 140, 164, 660)
PAGE_AREA = (190, 160, 1110, 680)
PEN = (220, 38, 38)  # the first comment colour, chosen at start


def pen(rgb):
    return abs(rgb[0] - PEN[0]) < 40 and rgb[1] < 90 and rgb[2] < 90


def set_layout(display_name, layout):
    subprocess.run(["setxkbmap", "-display", display_name, layout], check=True)


def main():
    with Xvfb() as x:
        env = demo_only_env(x.display)
        with running_program(x, [], env) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            # Set while a client is connected: the server resets the layout when the last one
            # leaves.
            set_layout(x.display, "de")

            # Two demo pages.
            one_page = scan_demo_page(x, window, proc, THUMBNAILS, lambda n: n > 1000)
            scan_demo_page(x, window, proc, THUMBNAILS, lambda n: n > 1.6 * one_page)

            # A pen stroke on the page, then Strg+Z.
            # The toolbar row spans 48 to 76 below a scanner row of 10 to 40.
            buttons = wait_for(lambda: (lambda b: b if len(b) >= 3 else None)(
                framed_buttons(window, 51)), "the toolbar row", proc=proc)
            left, right = buttons[1]  # the comment toggle, after the details toggle
            xdotool(x.display, "mousemove", "--window", str(window.id), str((left + right) // 2),
                    "62", "click", "1")
            # Comment mode shows the tools row below, 84 to 112, with its framed tool buttons.
            wait_for(lambda: len(framed_buttons(window, 87)) >= 8, "the comment tools",
                     proc=proc)
            # The stroke is drawn while it is being made. A loaded machine may take the press
            # and the first moves in one frame, which makes no drag yet, so the pointer moves on
            # until the stroke has grown a few times.
            xdotool(x.display, "mousemove", "--window", str(window.id), "600", "380",
                    "mousedown", "1")
            drawn, grown = 0, 0
            for step in range(1, 16):
                xdotool(x.display, "mousemove", "--window", str(window.id), str(600 + 12 * step),
                        str(380 + 5 * step))
                n = poll(lambda: (lambda m: m if m is not None and m > drawn else None)(
                    measure(window, PAGE_AREA, pen, step=1)), 5.0, proc, "the stroke to grow")
                if n:
                    drawn, grown = n, grown + 1
                if grown == 3:
                    break
            check(grown == 3, "the pen stroke does not follow the pointer")
            xdotool(x.display, "mouseup", "1")
            wait_for(lambda: measure(window, PAGE_AREA, pen, step=1) > 20, "the pen stroke",
                     proc=proc)
            key(x, window, "ctrl+z")
            wait_for(lambda: measure(window, PAGE_AREA, pen, step=1) == 0,
                     "Strg+Z to remove the stroke", proc=proc)

            # Strg and the "+" key, then the "-" key, of the German main block.
            fitted = measure(window, PAGE_AREA, bright)
            key(x, window, "ctrl+plus")
            larger = wait_for(lambda: (lambda n: n if n > 1.2 * fitted else None)(
                measure(window, PAGE_AREA, bright)), "Strg+Plus to zoom in", proc=proc)
            key(x, window, "ctrl+minus")
            wait_for(lambda: measure(window, PAGE_AREA, bright) < 0.9 * larger,
                     "Strg+Minus to zoom out", proc=proc)

            # French, switched while the program runs: Ctrl+A selects both pages.
            set_layout(x.display, "fr")
            key(x, window, "ctrl+a")
            key(x, window, "Delete")
            wait_for(lambda: measure(window, THUMBNAILS, bright) == 0,
                     "Ctrl+A and Delete to remove both pages", proc=proc)
            check(proc.poll() is None, "the program ended")
            close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
