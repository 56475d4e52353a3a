"""A window made larger than the GL driver can draw (32767 x 32767, as xdotool or a window manager
that ignores the size limit can make it) does not bring the program down, and once it is back at
a size that can be drawn, the window shows the frame for that size again."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, close_politely, find_window,  # noqa: E402
                         running_program, wait_for, window_image, Xvfb)
from e2e_dialogs import xdotool  # noqa: E402
from e2e_drop import window_answers  # noqa: E402

HUGE = 32767
# The size between: a window that grows again keeps on screen what it showed before, so only a
# frame for a size other than the one before the huge one shows that the program draws again.
SMALLER = (1000, 700)
# Where the pointer rests while the window is compared: the empty page area, over nothing that
# changes its look under it.
REST = ("600", "400")
# The band of the window that is compared: below the two top rows and above the status bar. Its
# empty-page picture is centred in the page area, so it shows the size the frame was laid out for;
# the rows and the status bar show how far the scanner search has come, which is no part of this.
BAND_TOP, BAND_BOTTOM_MARGIN = 100, 50


def band(window, width, height):
    """The compared band of the window, with its pixel rows, once the window has this size and
    shows a drawn frame: the window is shown before its first frame, black until then."""
    image = window_image(window)
    if image is None or (image.width, image.height) != (width, height):
        return None
    data = bytes(image.data[BAND_TOP * width * 4:(height - BAND_BOTTOM_MARGIN) * width * 4])
    return None if data.count(data[:4]) * 4 == len(data) else data


def cropped(data, width, new_width, new_height):
    """The band of a frame drawn at width, as a window made smaller to new_width x new_height
    shows it until the next frame is drawn."""
    rows = new_height - BAND_BOTTOM_MARGIN - BAND_TOP
    return b"".join(data[y * width * 4:(y * width + new_width) * 4] for y in range(rows))


def settled(read, unlike=None):
    """A condition: read()'s band, once it is the same twice in a row and not unlike."""
    last = [None]

    def condition():
        now = read()
        same = now is not None and now == last[0] and now != unlike
        last[0] = now
        return now if same else None
    return condition


def main():
    with Xvfb() as x:
        with running_program(x, [], clean_env(x.display)) as (proc, display):
            window = wait_for(lambda: find_window(display, APP_TITLE), "the window", proc=proc)
            wid = str(window.id)
            geometry = window.get_geometry()
            width, height = geometry.width, geometry.height
            check(width > SMALLER[0] and height > SMALLER[1],
                  "the window opened at %d x %d" % (width, height))
            xdotool(x.display, "mousemove", "--window", wid, *REST)
            first = wait_for(settled(lambda: band(window, width, height)), "the first frame",
                             proc=proc)

            # Before the huge size, a frame for the smaller size: the window shows no part of
            # the first frame any more.
            xdotool(x.display, "windowsize", wid, *map(str, SMALLER))
            wait_for(settled(lambda: band(window, *SMALLER), cropped(first, width, *SMALLER)),
                     "the frame for %d x %d" % SMALLER, proc=proc)

            xdotool(x.display, "windowsize", wid, str(HUGE), str(HUGE))
            wait_for(lambda: window.get_geometry().width == HUGE, "the huge size", proc=proc)
            # Pointer movement over the window brings frames at the huge size; the driver used to
            # crash on the first of them, at once. Such a frame shows nothing, but the program
            # answers a drag only between two frames: the first answer comes after the events
            # that made the window huge, the second after a frame at the huge size.
            xdotool(x.display, "mousemove", "--window", wid, "40", "40")
            xdotool(x.display, "mousemove", "--window", wid, "80", "60")
            for _ in range(2):
                check(window_answers(display, window),
                      "the program stopped answering at the huge size (status %s)" % proc.poll())

            xdotool(x.display, "windowsize", wid, str(width), str(height))
            xdotool(x.display, "mousemove", "--window", wid, *REST)
            wait_for(lambda: band(window, width, height) == first,
                     "the frame for %d x %d again" % (width, height), proc=proc)
            close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
