"""What the end-to-end tests of a device scan share: the stand-in PowerShell on the search path,
and the traces a scan job can leave behind (its processes and its scan folder)."""
import errno
import os
import signal

from e2e_dialogs import find_titled, press_scan
from e2e_support import APP_TITLE, check, clean_env, fail, poll, TIMEOUT, wait_for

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
    except (FileNotFoundError, ProcessLookupError, IndexError):
        # Gone between the look and the read.
        return False


def stand_in_env(x, work, tmp, pidfile):
    """The program's environment with the stand-in PowerShell first on the search path."""
    stand_in = os.path.join(os.environ.get("TV_SOURCE_DIR", os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..")), "tests", "scan")
    env = clean_env(x.display)
    env.update({"PATH": stand_in + os.pathsep + env.get("PATH", ""), "TMPDIR": tmp,
                "TV_FAKE_PS_PIDFILE": pidfile, "TV_FAKE_PS_LOG": os.path.join(work, "late_pages")})
    return env


def slow_scan_env(x, work, tmp, pidfile, escaped=False):
    """The stand-in offers one device whose scan goes on in a helper process of its own, which
    holds the scan's output and saves a late page into the scan folder; escaped: the helper has
    left the job's process group (setsid)."""
    env = stand_in_env(x, work, tmp, pidfile)
    env.update({"TV_FAKE_PS_DEVICES": DEVICE_ID + "|Slow Flatbed",
                "TV_FAKE_PS_END_" + DEVICE_ID: "escaped" if escaped else "slow"})
    return env


def lingering_scan_env(x, work, tmp, pidfile):
    """The stand-in offers one device whose scan reports DONE, closes its output and stays."""
    env = stand_in_env(x, work, tmp, pidfile)
    env.update({"TV_FAKE_PS_DEVICES": DEVICE_ID + "|Slow Flatbed",
                "TV_FAKE_PS_END_" + DEVICE_ID: "linger"})
    return env


def large_page_env(x, work, tmp, pidfile):
    """Straightening is on, and the stand-in's scan saves a large page, reports it and waits;
    returns the environment and the file that appears once the page has been reported."""
    env = stand_in_env(x, work, tmp, pidfile)
    mark = os.path.join(work, "page_reported")
    env.update({"TV_FAKE_PS_DEVICES": DEVICE_ID + "|Slow Flatbed",
                "TV_FAKE_PS_END_" + DEVICE_ID: "hang", "TV_FAKE_PS_PAGES": "large",
                "TV_FAKE_PS_PAGE_MARK": mark})
    settings = os.path.join(env["HOME"], ".config", "Tevrin Velmora", "settings.txt")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as f:
        f.write("autofix=1\n")
    return env, mark


def start_scan(x, display, proc, ready, what):
    """Starts a scan in the program's window, once it takes one, and waits until ready() holds;
    returns the window and what ready() gave."""
    window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
    press_scan(x, window, proc)
    return window, wait_for(ready, what, proc=proc)


def start_lingering_scan(x, display, proc, pidfile):
    """Starts a scan of the lingering device; returns the window and the stand-in's process id
    once it has closed its output."""
    window, pid = start_scan(x, display, proc, lambda: read_pid(pidfile + ".lingering"),
                             "the scan's script to close its output")
    check(running(pid), "the scan's script stays")
    return window, pid


def start_slow_scan(x, display, proc, tmp, pidfile):
    """Starts a scan of the slow device in the program's window; returns the process ids of the
    scan job (the stand-in and its helper) once both run and the scan folder exists."""
    # The helper's process id shows that the scan runs and its output is held.
    window, _ = start_scan(x, display, proc, lambda: read_pid(pidfile + ".helper"),
                           "the scan to start")
    pids = [read_pid(pidfile), read_pid(pidfile + ".helper")]
    check(all(pids) and all(running(p) for p in pids), "the scan's processes run: %s" % pids)
    check(len(scan_folders(tmp)) == 1, "the scan folder exists")
    return window, pids


def check_nothing_left(tmp, pids, status, expected_status):
    left = [p for p in pids if running(p)]
    folders = scan_folders(tmp)
    check(status == expected_status and not left and not folders,
          "exit status %d (expected %d), processes of the scan left: %d %s, scan folders left: "
          "%d %s" % (status, expected_status, len(left), left, len(folders), folders))


def kill_left(pids):
    for pid in pids:
        if pid and running(pid):
            os.kill(pid, signal.SIGKILL)


def group_of(pid):
    """The process group of a running process, or None once it is gone."""
    try:
        return os.getpgid(pid)
    except OSError:
        return None


def group_members(group):
    """The processes of a process group that still run (zombies left out)."""
    members = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            members.append(int(name))
    return members


def wait_group_gone(group, what):
    """Waits until no process of the group runs; fails with what still runs after the (generous)
    bound, which only catches a group that is never ended."""
    if poll(lambda: not group_members(group), TIMEOUT) is None:
        left = group_members(group)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        fail("%s: processes of the job's group still run: %d %s" % (what, len(left), left))
