"""Closing the window while PowerShell works for the program. With no pages yet the window closes
at once; the program must end with status 0 soon and leave nothing of the job behind:
- a device scan, which the stand-in does slowly through a helper process of its own that holds
  the scan's output: no process of the scan and no scan folder (a folder left there would later
  receive the page the helper saves);
- a device scan whose script reported DONE and closed its output but stays: neither the script
  nor the scan folder;
- a device scan whose job still reads and straightens a large page as the program ends: neither
  the script nor the scan folder, and no crash of the job's thread as the process exits;
- a scanner search that hangs on the device, or whose script listed the devices and closed its
  output but stays: no PowerShell left."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, running_program,  # noqa: E402
                         send_delete_window, temp_dir, TIMEOUT, wait_for, Xvfb)
from e2e_dialogs import find_titled  # noqa: E402
from e2e_scan import (check_nothing_left, kill_left, large_page_env,  # noqa: E402
                      lingering_scan_env, read_pid, running, slow_scan_env, start_lingering_scan,
                      start_scan, start_slow_scan, stand_in_env)


def close_during_device_scan(x, work, tmp, pidfile):
    env = slow_scan_env(x, work, tmp, pidfile)
    pids = []
    try:
        with running_program(x, ["--lang", "en"], env) as (proc, display):
            window, pids = start_slow_scan(x, display, proc, tmp, pidfile)
            send_delete_window(display, window)
            check_nothing_left(tmp, pids, proc.wait(TIMEOUT), 0)
    finally:
        kill_left(pids)


def close_during_lingering_scan(x, work, tmp, pidfile):
    env = lingering_scan_env(x, work, tmp, pidfile)
    pids = []
    try:
        with running_program(x, ["--lang", "en"], env) as (proc, display):
            window, pid = start_lingering_scan(x, display, proc, pidfile)
            pids = [pid]
            send_delete_window(display, window)
            check_nothing_left(tmp, pids, proc.wait(TIMEOUT), 0)
    finally:
        kill_left(pids)


def close_during_a_large_page(x, work, tmp, pidfile):
    env, mark = large_page_env(x, work, tmp, pidfile)
    pids = []
    try:
        with running_program(x, ["--lang", "en"], env) as (proc, display):
            window, _ = start_scan(x, display, proc, lambda: os.path.exists(mark),
                                   "the large page")
            send_delete_window(display, window)
            status = proc.wait(TIMEOUT)
            pids = [p for p in [read_pid(pidfile)] if p]
            check_nothing_left(tmp, pids, status, 0)
    finally:
        kill_left(pids)


def close_during_scanner_search(x, work, tmp, pidfile, end, started):
    env = stand_in_env(x, work, tmp, pidfile)
    env.update({"TV_FAKE_PS_END": end, "TV_FAKE_PS_DEVICES": "id-1|Scanner"})
    pid = None
    try:
        with running_program(x, ["--lang", "en"], env) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            pid = wait_for(lambda: read_pid(started), "the scanner search to start", proc=proc)
            check(running(pid), "the scanner search runs")

            send_delete_window(display, window)
            status = proc.wait(TIMEOUT)
            check(status == 0 and not running(pid),
                  "exit status %d, the scanner search still runs: %s" % (status, running(pid)))
    finally:
        if pid and running(pid):
            os.kill(pid, signal.SIGKILL)


def main():
    cases = (
        ("a slow device scan", close_during_device_scan),
        ("a device scan whose script stays", close_during_lingering_scan),
        ("a device scan whose job reads and straightens a large page", close_during_a_large_page),
        ("a scanner search that hangs",
         lambda x, work, tmp, pidfile: close_during_scanner_search(x, work, tmp, pidfile, "hang",
                                                                    pidfile)),
        ("a scanner search whose script stays",
         lambda x, work, tmp, pidfile: close_during_scanner_search(x, work, tmp, pidfile, "linger",
                                                                    pidfile + ".lingering")),
    )
    with Xvfb() as x:
        for name, case in cases:
            print(name)
            work = temp_dir("tv-e2e-close-scanning-")
            tmp = os.path.join(work, "tmp")
            os.makedirs(tmp)
            case(x, work, tmp, os.path.join(work, "pid"))
    print("ok")


if __name__ == "__main__":
    main()
