"""Under a low descriptor limit the file dialogs are refused with a message instead of letting
GLib or GTK end the program when they cannot open a descriptor: the scanned page stays, and the
window goes on taking keys (a second page is scanned after each refused dialog)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, demo_only_env, running_program,  # noqa: E402
                         wait_for, Xvfb)
from e2e_dialogs import OPEN_TITLE, SAVE_TITLE, find_titled, key, scan_demo_page  # noqa: E402

THUMBNAILS = (12, 140, 164, 660)
# Room for the program itself, not for a dialog on top: GTK ran out at 16 and below.
LIMIT = 16


def main():
    with Xvfb() as x:
        env = demo_only_env(x.display)
        launcher = ["prlimit", "--nofile=%d" % LIMIT, "--"]
        with running_program(x, ["--lang", "en"], env, launcher=launcher) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            pages = scan_demo_page(x, window, proc, THUMBNAILS, lambda n: n > 1000)
            for keys, title in (("ctrl+s", SAVE_TITLE), ("ctrl+o", OPEN_TITLE)):
                key(x, window, keys)
                # A modal dialog would hold the window's keys, and a program ended by GTK none.
                more = scan_demo_page(x, window, proc, THUMBNAILS, lambda n, p=pages: n > p)
                check(find_titled(display, title) is None, "the dialog %s opened" % title)
                check(proc.poll() is None, "the program ended")
                pages = more
    print("ok")


if __name__ == "__main__":
    main()
