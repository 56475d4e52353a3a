"""Started with standard error (or all three standard streams) closed, as a launcher or a service
manager may start it, the program keeps answering after a file dialog: what GLib writes to
standard error there goes nowhere instead of into one of the program's X connections. With
standard error on a pipe that nobody reads and that is all but full, the file dialog's warnings
block the library thread that writes them, and the program still ends when its window closes."""
import fcntl
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, clean_env, close_politely, running_program,  # noqa: E402
                         temp_dir, wait_for, Xvfb)
from e2e_dialogs import OPEN_TITLE, cancel_dialog, find_titled, key  # noqa: E402

F_GETPIPE_SZ = 1032


def full_pipe(work):
    """A named pipe that the test holds open and never reads, filled up to its last KiB; returns
    its path."""
    path = os.path.join(work, "stderr")
    os.mkfifo(path)
    held = os.open(path, os.O_RDWR | os.O_NONBLOCK)
    os.write(held, b"x" * (fcntl.fcntl(held, F_GETPIPE_SZ) - 1024))
    return path


def main():
    work = temp_dir("tv-e2e-streams-")
    # (what is wrong with the streams, the shell redirections that make it so at the start)
    cases = (
        ("standard error closed", "2>&-"),
        ("all three standard streams closed", "<&- >&- 2>&-"),
        ("standard error on a full pipe", "2>'%s'" % full_pipe(work)),
    )
    with Xvfb() as x:
        env = clean_env(x.display)
        for what, redirections in cases:
            print(what)
            launcher = ["sh", "-c", 'exec "$0" "$@" ' + redirections]
            with running_program(x, ["--lang", "de"], env, launcher=launcher) as (proc, display):
                window = wait_for(lambda: find_titled(display, APP_TITLE), "the window",
                                  proc=proc)
                key(x, window, "ctrl+o")
                dialog = wait_for(lambda: find_titled(display, OPEN_TITLE), "the picture dialog",
                                  proc=proc)
                cancel_dialog(x, display, proc, dialog, OPEN_TITLE)
                # A close is answered only by a window that still reads its events, and the
                # status comes only from a process that ends.
                close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
