"""Drags that pass over the window and end elsewhere, their source window destroyed at once, as a
drag from a program that closes its window or whose drag ends on another window does. The program
answers each with a message to that source window, which is gone by then: the X error that the
server gives back is no reason to end, and the window closes normally afterwards."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, close_politely, demo_only_env, running_program,  # noqa: E402
                         wait_for, Xvfb)
from e2e_dialogs import find_titled  # noqa: E402
from e2e_drop import passing_drag  # noqa: E402

PASSING_DRAGS = 10


def main():
    with Xvfb() as x:
        with running_program(x, ["--lang", "en"], demo_only_env(x.display)) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            for _ in range(PASSING_DRAGS):
                passing_drag(display, window)
            close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
