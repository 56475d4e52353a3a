"""A signal that the program's parent set to be ignored stays ignored: started under nohup
(SIGHUP), from a script that traps TERM with '' or as a script's background job (SIGINT), the
program keeps running with its scanned page when that signal comes. It is neither blocked nor
watched, so the signals that are not ignored still end it as a discarding close does."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, demo_only_env, running_program, TIMEOUT,  # noqa: E402
                         wait_for, Xvfb)
from e2e_dialogs import bright, find_titled, measure, scan_demo_page  # noqa: E402

THUMBNAILS = (12, 140, 164, 660)

# (the signal ignored, how the parent ignores it, the signal that then ends the program)
CASES = (
    (signal.SIGHUP, ["nohup"], signal.SIGTERM),
    (signal.SIGTERM, ["sh", "-c", "trap '' TERM; exec \"$0\" \"$@\""], signal.SIGHUP),
    (signal.SIGINT, ["sh", "-c", "trap '' INT; exec \"$0\" \"$@\""], signal.SIGTERM),
)


def signal_masks(pid):
    """{"SigIgn": mask, "SigBlk": mask, "ShdPnd": mask} of the process. The blocked mask is the
    main thread's: a signal sent to the process is dropped at once when it is ignored and the
    main thread does not block it (library threads that block every signal do not count)."""
    masks = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("SigIgn", "SigBlk", "ShdPnd"):
                masks[name] = int(value, 16)
    return masks


def bit(sig):
    return 1 << (int(sig) - 1)


def main():
    with Xvfb() as x:
        env = demo_only_env(x.display)
        for ignored, launcher, ending in CASES:
            name = signal.Signals(ignored).name
            print(name + " ignored by the parent")
            with running_program(x, ["--lang", "en"], env, launcher=launcher) as (proc, display):
                window = wait_for(lambda: find_titled(display, APP_TITLE), "the window",
                                  proc=proc)
                pages = scan_demo_page(x, window, proc, THUMBNAILS, lambda n: n > 1000)
                masks = signal_masks(proc.pid)
                check(masks["SigIgn"] & bit(ignored), "%s is still ignored" % name)
                check(not masks["SigBlk"] & bit(ignored), "%s is blocked" % name)
                check(masks["SigBlk"] & bit(ending), "the other signals are watched")

                os.kill(proc.pid, ignored)
                # An ignored signal is dropped as it is sent; a watched one would be taken.
                wait_for(lambda: not signal_masks(proc.pid)["ShdPnd"] & bit(ignored),
                         "%s to be gone" % name, proc=proc)
                check(proc.poll() is None, "the program ended on %s" % name)
                check(measure(window, THUMBNAILS, bright) >= pages, "the page is still there")

                # The first signal that is not ignored ends it, with that signal's status.
                os.kill(proc.pid, ending)
                status = proc.wait(TIMEOUT)
                check(status == -ending, "exit status %d after %s, expected %d" % (
                    status, signal.Signals(ending).name, -ending))
    print("ok")


if __name__ == "__main__":
    main()
