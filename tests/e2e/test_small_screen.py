"""On a screen smaller than the window's usual 1120 x 740, with no window manager to move or
shrink it, the window opens no larger than the screen and its minimum size is no larger either,
so that its controls stay in reach: the scan and save buttons at the right end of the scanner row,
and once there is a page, the page buttons at the right end of the toolbar row and the zoom
buttons at the right end of the status bar; a click on the delete button there takes the page
away. A screen large enough keeps the usual size and minimum."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, close_politely, demo_only_env,  # noqa: E402
                         running_program, wait_for, Xvfb)
from e2e_dialogs import (accent_buttons, bright, find_titled, framed_buttons,  # noqa: E402
                         measure, scan_demo_page, xdotool)

# Screen, the window's size and its minimum size on it.
SCREENS = [
    ((640, 480), (640, 480), (640, 480)),
    ((800, 600), (800, 600), (800, 480)),
    ((1024, 600), (1024, 600), (860, 480)),
    ((1280, 1024), (1120, 740), (860, 480)),
]
# The window's own margin right of the rows' last controls.
RIGHT_MARGIN = 14
# Where the thumbnails are in a window of 480 or more lines, clear of the panel's edges.
THUMBNAILS = (12, 100, 164, 420)
# Lines just inside the upper edge of the framed buttons of the toolbar row (it spans 48 to 76)
# and, counted from the window's bottom, of the status bar's zoom buttons.
TOOLBAR_ROW_TOP = 52
STATUS_BAR_TOP_FROM_BOTTOM = 30


def check_geometry(display, window, screen, size, minimum):
    geometry = window.get_geometry()
    at = display.screen().root.translate_coords(window, 0, 0)
    shown = (geometry.width, geometry.height)
    check(shown == size, "on a %d x %d screen the window is %d x %d" % (screen + shown))
    check(at.x >= 0 and at.y >= 0 and at.x + shown[0] <= screen[0] and
          at.y + shown[1] <= screen[1],
          "the window at %d,%d reaches past the %d x %d screen" % ((at.x, at.y) + screen))
    hints = window.get_wm_normal_hints()
    check((hints.min_width, hints.min_height) == minimum,
          "on a %d x %d screen the minimum size is %d x %d" %
          (screen + (hints.min_width, hints.min_height)))


def last_of_row(read, width):
    """A condition: the last of the row's buttons that read() finds, once it lies in the right
    half of the window, where the row's right end is laid out."""
    def condition():
        found = read()
        return found[-1] if found and found[-1][0] > width // 2 else None
    return condition


def check_controls(x, window, proc, width, height):
    right_end = width - RIGHT_MARGIN

    def scan_and_save():
        buttons = accent_buttons(window)
        return buttons if len(buttons) >= 2 else None
    save = wait_for(scan_and_save, "the scan and save buttons", proc=proc)[-1]
    check(save[1] <= right_end, "the save button ends at %d in a window %d wide" % (save[1], width))

    scan_demo_page(x, window, proc, THUMBNAILS, lambda n: n > 1000)
    delete = wait_for(last_of_row(lambda: framed_buttons(window, TOOLBAR_ROW_TOP), width),
                      "the page buttons", proc=proc)
    fit = wait_for(last_of_row(lambda: framed_buttons(window, height - STATUS_BAR_TOP_FROM_BOTTOM),
                               width), "the zoom buttons", proc=proc)
    for name, (left, right) in (("delete", delete), ("fit", fit)):
        check(right <= right_end, "the %s button ends at %d in a window %d wide" %
              (name, right, width))

    # Reached by the pointer: a click on the delete button takes the page away.
    xdotool(x.display, "mousemove", "--window", str(window.id), str(sum(delete) // 2),
            str(TOOLBAR_ROW_TOP + 10), "click", "1")
    wait_for(lambda: measure(window, THUMBNAILS, bright) == 0, "the page to go", proc=proc)


def main():
    for screen, size, minimum in SCREENS:
        with Xvfb(size=screen) as x:
            with running_program(x, [], demo_only_env(x.display)) as (proc, display):
                window = wait_for(lambda: find_titled(display, APP_TITLE), "the window",
                                  proc=proc)
                check_geometry(display, window, screen, size, minimum)
                if size != (1120, 740):
                    check_controls(x, window, proc, *size)
                close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
