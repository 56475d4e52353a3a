"""Without a session bus, GLib looks for a program on the search path to start one when the
program asks the desktop for its light or dark preference; a file system on that path that hangs
holds the lookup for as long as it hangs. The program still ends at once when its window is
closed: here the bus starter found on the path never answers."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, clean_env, close_politely, running_program,  # noqa: E402
                         temp_dir, wait_for, Xvfb)
from e2e_dialogs import find_titled  # noqa: E402

HANGING_STARTER = """#!/bin/sh
echo $$ > "{started}.new" && mv "{started}.new" "{started}"
exec sleep 100000
"""


def main():
    work = temp_dir("tv-e2e-hung-bus-")
    started = os.path.join(work, "started")
    starter = os.path.join(work, "dbus-launch")
    with open(starter, "w") as f:
        f.write(HANGING_STARTER.format(started=started))
    os.chmod(starter, 0o755)

    with Xvfb() as x:
        env = clean_env(x.display)
        env.pop("XDG_RUNTIME_DIR", None)
        env["PATH"] = work + os.pathsep + env.get("PATH", "")
        try:
            with running_program(x, ["--lang", "en"], env) as (proc, display):
                window = wait_for(lambda: find_titled(display, APP_TITLE), "the window",
                                  proc=proc)
                wait_for(lambda: os.path.exists(started), "the lookup of the session bus",
                         proc=proc)
                close_politely(display, window, proc)
        finally:
            if os.path.exists(started):
                with open(started) as f:
                    try:
                        os.kill(int(f.read()), signal.SIGKILL)
                    except (ValueError, ProcessLookupError):
                        pass
    print("ok")


if __name__ == "__main__":
    main()
