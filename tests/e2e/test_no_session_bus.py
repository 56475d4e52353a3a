"""Without a session bus, GLib and the accessibility library would start one through a program on
the search path, whose lookup a file system on that path that hangs holds for as long as it hangs:
the window's thread with it when a file dialog opens, and the program's end. Here the bus starter
found on the path never answers. The program goes without a bus: the file dialog opens and closes,
the window ends at once when it is closed, and no bus starter was ever run."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, close_politely,  # noqa: E402
                         running_program, temp_dir, wait_for, Xvfb)
from e2e_dialogs import cancel_dialog, find_titled, key, OPEN_TITLE  # noqa: E402

HANGING_STARTER = """#!/bin/sh
echo $$ > "{started}.new" && mv "{started}.new" "{started}"
exec sleep 100000
"""


def main():
    work = temp_dir("tv-e2e-no-bus-")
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
            with running_program(x, ["--lang", "de"], env) as (proc, display):
                window = wait_for(lambda: find_titled(display, APP_TITLE), "the window",
                                  proc=proc)
                key(x, window, "ctrl+o")
                dialog = wait_for(lambda: find_titled(display, OPEN_TITLE),
                                  "the dialog " + OPEN_TITLE, proc=proc)
                cancel_dialog(x, display, proc, dialog, OPEN_TITLE)
                close_politely(display, window, proc)
            check(not os.path.exists(started), "a session bus was started")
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
