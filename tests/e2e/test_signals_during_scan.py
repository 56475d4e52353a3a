"""A signal from outside during a device scan: SIGTERM as a logout sends it, SIGINT to the whole
foreground process group as a terminal's Ctrl+C sends it, SIGHUP as a closed terminal sends it.
The scan job runs in a process group of its own, which none of them reaches. The program must end
as a discarding close does, without asking, and then die of the signal: no process of the scan
and no scan folder are left."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import running_program, temp_dir, TIMEOUT, Xvfb  # noqa: E402
from e2e_scan import (check_nothing_left, kill_left, slow_scan_env,  # noqa: E402
                      start_slow_scan)

CASES = (
    ("SIGTERM to the program", signal.SIGTERM, lambda proc: os.kill(proc.pid, signal.SIGTERM)),
    ("SIGINT to its process group", signal.SIGINT,
     lambda proc: os.killpg(proc.pid, signal.SIGINT)),
    ("SIGHUP to the program", signal.SIGHUP, lambda proc: os.kill(proc.pid, signal.SIGHUP)),
)


def main():
    with Xvfb() as x:
        for name, sig, send in CASES:
            print(name)
            work = temp_dir("tv-e2e-signal-")
            tmp = os.path.join(work, "tmp")
            os.makedirs(tmp)
            pidfile = os.path.join(work, "pid")
            pids = []
            try:
                with running_program(x, ["--lang", "en"], slow_scan_env(x, work, tmp, pidfile),
                                     own_group=True) as (proc, display):
                    _, pids = start_slow_scan(x, display, proc, tmp, pidfile)
                    send(proc)
                    # Popen gives a death by signal N as -N.
                    check_nothing_left(tmp, pids, proc.wait(TIMEOUT), -sig)
            finally:
                kill_left(pids)
    print("ok")


if __name__ == "__main__":
    main()
