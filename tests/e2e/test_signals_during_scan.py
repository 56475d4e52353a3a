"""A signal from outside during a device scan: SIGTERM as a logout sends it, SIGINT to the whole
foreground process group as a terminal's Ctrl+C sends it, SIGHUP as a closed terminal sends it.
The scan job runs in a process group of its own, which none of them reaches. The program must end
as a discarding close does, without asking, and then die of the signal: no process of the scan
and no scan folder are left. That holds also while the scan's script has closed its output but
stays, while the job is busy decoding and straightening a large page, and while a file dialog
holds the window's thread during a scanner search. A signal that the program does not take
(SIGQUIT, an abort, SIGKILL) ends it without its clean-up: the job's processes still end within
moments, and the next start removes its scan folder. A helper of the script that has left the
job's process group ends all the same."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, close_politely, running_program,  # noqa: E402
                         temp_dir, TIMEOUT, wait_for, Xvfb)
from e2e_dialogs import find_titled, key, OPEN_TITLE  # noqa: E402
from e2e_scan import (check_nothing_left, DEVICE_ID, group_of, kill_left,  # noqa: E402
                      large_page_env, lingering_scan_env, read_pid, running, scan_folders,
                      slow_scan_env,
                      start_lingering_scan, start_scan, start_slow_scan, stand_in_env,
                      wait_group_gone)

SIGNALS = (
    ("SIGTERM to the program", signal.SIGTERM, lambda proc: os.kill(proc.pid, signal.SIGTERM)),
    ("SIGINT to its process group", signal.SIGINT,
     lambda proc: os.killpg(proc.pid, signal.SIGINT)),
    ("SIGHUP to the program", signal.SIGHUP, lambda proc: os.kill(proc.pid, signal.SIGHUP)),
)


def signal_during_slow_scan(x, work, tmp, pidfile, sig, send, escaped=False):
    pids = []
    try:
        with running_program(x, ["--lang", "en"], slow_scan_env(x, work, tmp, pidfile, escaped),
                             own_group=True) as (proc, display):
            _, pids = start_slow_scan(x, display, proc, tmp, pidfile)
            send(proc)
            # Popen gives a death by signal N as -N.
            check_nothing_left(tmp, pids, proc.wait(TIMEOUT), -sig)
    finally:
        kill_left(pids)


def sigterm_while_the_script_stays(x, work, tmp, pidfile):
    pids = []
    try:
        with running_program(x, ["--lang", "en"], lingering_scan_env(x, work, tmp, pidfile),
                             own_group=True) as (proc, display):
            _, pid = start_lingering_scan(x, display, proc, pidfile)
            pids = [pid]
            os.kill(proc.pid, signal.SIGTERM)
            check_nothing_left(tmp, pids, proc.wait(TIMEOUT), -signal.SIGTERM)
    finally:
        kill_left(pids)


def sigterm_during_a_large_page(x, work, tmp, pidfile):
    """The signal comes as the job reads and straightens the page."""
    env, mark = large_page_env(x, work, tmp, pidfile)
    pids = []
    try:
        with running_program(x, ["--lang", "en"], env, own_group=True) as (proc, display):
            start_scan(x, display, proc, lambda: os.path.exists(mark), "the large page")
            os.kill(proc.pid, signal.SIGTERM)
            status = proc.wait(TIMEOUT)
            pids = [p for p in [read_pid(pidfile)] if p]
            check_nothing_left(tmp, pids, status, -signal.SIGTERM)
    finally:
        kill_left(pids)


def signal_while_a_dialog_holds_the_window(x, work, tmp, pidfile, sig):
    """The scanner search hangs on the device and the "Add pictures" dialog holds the window's
    thread, so the window cannot close: the program ends all the same, its search with it."""
    env = stand_in_env(x, work, tmp, pidfile)
    env.update({"TV_FAKE_PS_DEVICES": DEVICE_ID + "|Slow Flatbed", "TV_FAKE_PS_END": "hang"})
    pids = []
    try:
        with running_program(x, ["--lang", "de"], env, own_group=True) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            pids = [wait_for(lambda: read_pid(pidfile), "the search to start", proc=proc)]
            key(x, window, "ctrl+o")
            wait_for(lambda: find_titled(display, OPEN_TITLE), "the dialog " + OPEN_TITLE,
                     proc=proc)
            os.kill(proc.pid, sig)
            check_nothing_left(tmp, pids, proc.wait(TIMEOUT), -sig)
    finally:
        kill_left(pids)


def uncaught_signal_then_the_next_start(x, work, tmp, pidfile, sig, escaped=False):
    """A signal that the program does not take (Ctrl+\\ in a terminal, an abort, SIGKILL) ends it
    at once: nothing of its scan job runs on, and the next start removes the scan folder."""
    pids = []
    try:
        with running_program(x, ["--lang", "en"], slow_scan_env(x, work, tmp, pidfile, escaped),
                             own_group=True) as (proc, display):
            _, pids = start_slow_scan(x, display, proc, tmp, pidfile)
            group = group_of(pids[0])
            os.kill(proc.pid, sig)
            status = proc.wait(TIMEOUT)
            check(status == -sig, "exit status %d (expected %d)" % (status, -sig))
            wait_group_gone(group, "the scan")
            wait_for(lambda: not any(running(p) for p in pids), "the scan's processes to end")
        with running_program(x, ["--lang", "en"], stand_in_env(x, work, tmp, pidfile)) as (
                proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            wait_for(lambda: not scan_folders(tmp), "the next start to remove the folder",
                     proc=proc)
            close_politely(display, window, proc)
    finally:
        kill_left(pids)


def main():
    cases = [(name, lambda x, work, tmp, pidfile, sig=sig, send=send:
              signal_during_slow_scan(x, work, tmp, pidfile, sig, send))
             for name, sig, send in SIGNALS]
    cases += [
        ("SIGTERM while the scan's script has closed its output but stays",
         sigterm_while_the_script_stays),
        ("SIGTERM while the job reads and straightens a large page", sigterm_during_a_large_page),
    ]
    cases += [("%s during a scan, then the next start" % signal.Signals(sig).name,
               lambda x, work, tmp, pidfile, sig=sig:
               uncaught_signal_then_the_next_start(x, work, tmp, pidfile, sig))
              for sig in (signal.SIGQUIT, signal.SIGABRT, signal.SIGKILL)]
    cases += [
        ("SIGTERM during a scan whose helper left the job's process group",
         lambda x, *a: signal_during_slow_scan(
             x, *a, signal.SIGTERM, lambda proc: os.kill(proc.pid, signal.SIGTERM), True)),
        ("SIGKILL during a scan whose helper left the job's process group, then the next start",
         lambda x, *a: uncaught_signal_then_the_next_start(x, *a, signal.SIGKILL, True)),
    ]
    cases += [("%s while a file dialog holds the window" % signal.Signals(sig).name,
               lambda x, work, tmp, pidfile, sig=sig:
               signal_while_a_dialog_holds_the_window(x, work, tmp, pidfile, sig))
              for sig in (signal.SIGTERM, signal.SIGHUP)]
    with Xvfb() as x:
        for name, case in cases:
            print(name)
            work = temp_dir("tv-e2e-signal-")
            tmp = os.path.join(work, "tmp")
            os.makedirs(tmp)
            case(x, work, tmp, os.path.join(work, "pid"))
    print("ok")


if __name__ == "__main__":
    main()
