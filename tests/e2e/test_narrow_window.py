"""At the smallest window size, 860 x 480, in French and with a page scanned, the settings button
at the right end of the scanner row is a button of its own: a click on it opens the settings
menu (where the scan button once lay under it and took the click)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, demo_only_env, close_politely,  # noqa: E402
                         running_program, wait_for, window_image, Xvfb)
from e2e_dialogs import (bright, find_titled, framed_buttons, key, measure,  # noqa: E402
                         scan_demo_page, xdotool)

WIDTH, HEIGHT = 860, 480
THUMBNAILS = (12, 100, 164, 420)
# The scanner row spans 10 to 40; this line lies just inside the upper edge of its framed
# controls, of which the settings button is the last: the save button beside it is coloured.
SCANNER_ROW_TOP = 14
SCANNER_ROW_MIDDLE = 25


def main():
    with Xvfb() as x:
        env = demo_only_env(x.display)
        with running_program(x, ["--lang", "fr"], env) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            xdotool(x.display, "windowsize", str(window.id), str(WIDTH), str(HEIGHT))
            wait_for(lambda: (lambda i: i is not None and (i.width, i.height) == (WIDTH, HEIGHT))(
                window_image(window)), "the window at its smallest size", proc=proc)
            scan_demo_page(x, window, proc, THUMBNAILS, lambda n: n > 1000)

            def settings_button():
                runs = framed_buttons(window, SCANNER_ROW_TOP)
                # The window has been laid out anew for its size once the last framed control
                # lies in the right half.
                return runs[-1] if runs and runs[-1][0] > WIDTH // 2 else None
            left, right = wait_for(settings_button, "the settings button", proc=proc)
            # Below the button, where the menu opens: the toolbar row and the page area.
            menu_area = (right - 150, 60, right - 10, 160)
            before = measure(window, menu_area, bright, step=1)
            area = (menu_area[2] - menu_area[0]) * (menu_area[3] - menu_area[1])
            check(before < 0.5 * area, "the area below the settings button is bright already")

            xdotool(x.display, "mousemove", "--window", str(window.id), str((left + right) // 2),
                    str(SCANNER_ROW_MIDDLE), "click", "1")
            wait_for(lambda: measure(window, menu_area, bright, step=1) > 0.8 * area,
                     "the settings menu below its button", proc=proc)

            # A click elsewhere closes the menu; without the page the window closes at once.
            xdotool(x.display, "mousemove", "--window", str(window.id), "500", "300", "click", "1")
            wait_for(lambda: measure(window, menu_area, bright, step=1) <= before,
                     "the settings menu to close", proc=proc)
            key(x, window, "Delete")
            wait_for(lambda: measure(window, THUMBNAILS, bright) == 0, "the page to go",
                     proc=proc)
            close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
