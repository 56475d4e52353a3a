"""Started with standard error (or all three standard streams) closed, as a launcher or a service
manager may start it, the program keeps answering after a file dialog: what GLib writes to
standard error there goes nowhere instead of into one of the program's X connections."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, clean_env, close_politely, running_program,  # noqa: E402
                         wait_for, Xvfb)
from e2e_dialogs import OPEN_TITLE, cancel_dialog, find_titled, key  # noqa: E402

# (what is closed, the shell redirections that close it before the program starts)
CASES = (
    ("standard error", "2>&-"),
    ("all three standard streams", "<&- >&- 2>&-"),
)


def main():
    with Xvfb() as x:
        env = clean_env(x.display)
        for what, closing in CASES:
            print(what + " closed")
            launcher = ["sh", "-c", 'exec "$0" "$@" ' + closing]
            with running_program(x, ["--lang", "de"], env, launcher=launcher) as (proc, display):
                window = wait_for(lambda: find_titled(display, APP_TITLE), "the window",
                                  proc=proc)
                key(x, window, "ctrl+o")
                dialog = wait_for(lambda: find_titled(display, OPEN_TITLE), "the picture dialog",
                                  proc=proc)
                cancel_dialog(x, display, proc, dialog, OPEN_TITLE)
                # A close is answered only by a window that still reads its events.
                close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
