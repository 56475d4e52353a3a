"""A window made larger than the GL driver can draw (32767 x 32767, as xdotool or a window manager
that ignores the size limit can make it) does not bring the program down, and once it is back at
a size that can be drawn, the window shows the frame for that size again."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, close_politely, find_window,  # noqa: E402
                         poll, running_program, wait_for, window_image, Xvfb)
from e2e_dialogs import xdotool  # noqa: E402

WIDTH, HEIGHT = 1000, 700
HUGE = 32767
# Where the pointer rests while the window is compared: the empty page area, over nothing that
# changes its look under it.
REST = ("600", "400")


def main():
    with Xvfb() as x:
        with running_program(x, [], clean_env(x.display)) as (proc, display):
            window = wait_for(lambda: find_window(display, APP_TITLE), "the window", proc=proc)
            wid = str(window.id)

            def snapshot():
                image = window_image(window)
                return (image.width, image.height, bytes(image.data)) if image else None

            xdotool(x.display, "windowsize", wid, str(WIDTH), str(HEIGHT))
            xdotool(x.display, "mousemove", "--window", wid, *REST)
            # The frame for the size, once the scanner search has reported and nothing changes.
            last = [None]

            def settled():
                now = snapshot()
                same = now is not None and now[:2] == (WIDTH, HEIGHT) and now == last[0]
                last[0] = now
                return now if same else None
            before = wait_for(settled, "the window to settle at %d x %d" % (WIDTH, HEIGHT),
                              proc=proc)

            xdotool(x.display, "windowsize", wid, str(HUGE), str(HUGE))
            wait_for(lambda: window.get_geometry().width == HUGE, "the huge size", proc=proc)
            # Pointer movement over the window brings frames at the huge size; the driver used to
            # crash on the first of them, at once. Such a frame shows nothing to wait for, so the
            # program is watched for a second (a slow machine can only make this pass wrongly).
            xdotool(x.display, "mousemove", "--window", wid, "40", "40")
            xdotool(x.display, "mousemove", "--window", wid, "80", "60")
            poll(lambda: proc.poll() is not None, 1.0)
            check(proc.poll() is None,
                  "the program ended at the huge size (status %s)" % proc.returncode)

            xdotool(x.display, "windowsize", wid, str(WIDTH), str(HEIGHT))
            xdotool(x.display, "mousemove", "--window", wid, *REST)
            wait_for(lambda: snapshot() == before, "the frame for %d x %d again" % (WIDTH, HEIGHT),
                     proc=proc)
            close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
