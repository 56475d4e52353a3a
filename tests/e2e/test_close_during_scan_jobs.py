"""Closing the window while PowerShell works for the program. With no pages yet the window closes
at once; the program must end with status 0 soon and leave nothing of the job behind:
- a device scan, which the stand-in does slowly through a helper process of its own that holds
  the scan's output: no process of the scan and no scan folder (a folder left there would later
  receive the page the helper saves);
- a scanner search that hangs on the device: no PowerShell waiting for it."""
import errno
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, running_program,  # noqa: E402
                         send_delete_window, temp_dir, TIMEOUT, wait_for, Xvfb)
from e2e_dialogs import find_titled, press_until  # noqa: E402

DEVICE_ID = "slow-flatbed"


def scan_folders(tmp):
    return [os.path.join(root, name) for root, dirs, _ in os.walk(tmp)
            for name in dirs if name.startswith("ScanResultsTemp_")]


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read())
    except (FileNotFoundError, ValueError):
        return None


def running(pid):
    """True while the process exists and is not merely waiting to be reaped."""
    try:
        os.kill(pid, 0)
    except OSError as e:
        return e.errno != errno.ESRCH
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def stand_in_env(x, work, tmp, pidfile):
    """The program's environment with the stand-in PowerShell first on the search path."""
    stand_in = os.path.join(os.environ.get("TV_SOURCE_DIR", os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..")), "tests", "scan")
    env = clean_env(x.display)
    env.update({"PATH": stand_in + os.pathsep + env.get("PATH", ""), "TMPDIR": tmp,
                "TV_FAKE_PS_PIDFILE": pidfile, "TV_FAKE_PS_LOG": os.path.join(work, "late_pages")})
    return env


def close_during_device_scan(x, work, tmp, pidfile):
    env = stand_in_env(x, work, tmp, pidfile)
    env.update({"TV_FAKE_PS_DEVICES": DEVICE_ID + "|Slow Flatbed",
                "TV_FAKE_PS_END_" + DEVICE_ID: "slow"})
    pids = []
    try:
        with running_program(x, ["--lang", "en"], env) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            # The helper's process id shows that the scan runs and its output is held.
            press_until(x, window, "ctrl+Return",
                        lambda: read_pid(pidfile + ".helper"), proc, "the scan to start")
            pids = [read_pid(pidfile), read_pid(pidfile + ".helper")]
            check(all(pids) and all(running(p) for p in pids),
                  "the scan's processes run: %s" % pids)
            check(len(scan_folders(tmp)) == 1, "the scan folder exists")

            send_delete_window(display, window)
            status = proc.wait(TIMEOUT)
            left = [p for p in pids if running(p)]
            folders = scan_folders(tmp)
            check(status == 0 and not left and not folders,
                  "exit status %d, processes of the scan left: %d %s, scan folders left: "
                  "%d %s" % (status, len(left), left, len(folders), folders))
    finally:
        for pid in pids:
            if pid and running(pid):
                os.kill(pid, signal.SIGKILL)


def close_during_scanner_search(x, work, tmp, pidfile):
    env = stand_in_env(x, work, tmp, pidfile)
    env["TV_FAKE_PS_END"] = "hang"
    pid = None
    try:
        with running_program(x, ["--lang", "en"], env) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            pid = wait_for(lambda: read_pid(pidfile), "the scanner search to start", proc=proc)
            check(running(pid), "the scanner search runs")

            send_delete_window(display, window)
            status = proc.wait(TIMEOUT)
            check(status == 0 and not running(pid),
                  "exit status %d, the scanner search still runs: %s" % (status, running(pid)))
    finally:
        if pid and running(pid):
            os.kill(pid, signal.SIGKILL)


def main():
    with Xvfb() as x:
        for case in (close_during_device_scan, close_during_scanner_search):
            work = temp_dir("tv-e2e-close-scanning-")
            tmp = os.path.join(work, "tmp")
            os.makedirs(tmp)
            case(x, work, tmp, os.path.join(work, "pid"))
    print("ok")


if __name__ == "__main__":
    main()
