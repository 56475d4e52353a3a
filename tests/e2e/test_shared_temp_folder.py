"""Two users scan with one temporary folder that every user may write into (mode 1777, as /tmp is).
Whoever comes first keeps the folder for the scan folders by that name, with a scan running in
it; the other user's program starts (and sweeps away what killed runs left), scans and gets its
page through a folder of its own, and the first user's folder stays exactly as it was. Both
orders: root first, then nobody, and nobody first, then root. The test must run as root to be
the other user too; elsewhere it is skipped."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import APP_TITLE, check, clean_env, running_program, temp_dir, wait_for, Xvfb  # noqa: E402
from e2e_dialogs import find_titled, press_scan, save_button_usable  # noqa: E402
from e2e_scan import kill_left, read_pid, stand_in_env  # noqa: E402

NOBODY = 65534
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]
DEVICE_ID = "shared-flatbed"


class User:
    def __init__(self, uid, work, shared, x):
        self.uid = uid
        self.launcher = AS_NOBODY if uid == NOBODY else []
        self.work = os.path.join(work, "user%d" % uid)
        os.mkdir(self.work)
        home = os.path.join(self.work, "home")
        os.mkdir(home)
        for path in (self.work, home):
            os.chown(path, uid, uid)
        self.pidfile = os.path.join(self.work, "pid")
        self.env = stand_in_env(x, self.work, shared, self.pidfile)
        self.env.update(clean_env(x.display, home=home), PATH=self.env["PATH"])
        self.env.update({"TV_FAKE_PS_DEVICES": DEVICE_ID + "|Shared Flatbed",
                         "TV_FAKE_PS_PAGES": "ok"})

    def scan(self, x, display, proc):
        """Scans once the window takes it; returns once the page is in the window."""
        window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
        press_scan(x, window, proc)
        wait_for(lambda: save_button_usable(window), "user %d's scanned page" % self.uid,
                 proc=proc)

    def scan_without_end(self):
        """The user's scans bring their page and then wait on the scanner for good."""
        self.mark = os.path.join(self.work, "page_reported")
        self.env.update({"TV_FAKE_PS_END_" + DEVICE_ID: "hang", "TV_FAKE_PS_PAGE_MARK": self.mark})

    def start_endless_scan(self, x, display, proc):
        """Starts a scan (of scan_without_end); returns once the program has taken the page: its
        file is gone from the scan folder."""
        mark = self.mark
        window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
        press_scan(x, window, proc)

        def taken():
            if not os.path.exists(mark):
                return False
            with open(mark) as f:
                return not any(os.path.exists(page) for page in f.read().splitlines())
        wait_for(taken, "user %d's page to be taken" % self.uid, proc=proc)


def snapshot(folder):
    """What must not change of a user's folder: its own state and every name in it with its
    state, files with their bytes."""
    def state(path):
        st = os.lstat(path)
        return (st.st_ino, st.st_uid, st.st_mode, st.st_mtime_ns)
    result = {".": state(folder)}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            entry = state(path)
            if name in files:
                with open(path, "rb") as f:
                    entry += (f.read(),)
            result[os.path.relpath(path, folder)] = entry
    return result


def two_users(x, x2, work, first_uid, second_uid):
    """x and x2: a display for each user, so that each finds its own window."""
    shared = os.path.join(work, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    first = User(first_uid, work, shared, x)
    second = User(second_uid, work, shared, x2)
    pids = []
    try:
        # The first user's scan brings its page and waits on the scanner: its folder is in use.
        first.scan_without_end()
        with running_program(x, ["--lang", "en"], first.env,
                             launcher=first.launcher) as (proc, display):
            first.start_endless_scan(x, display, proc)
            pids.append(read_pid(first.pidfile))
            theirs = os.path.join(shared, "Tevrin Velmora")
            before = snapshot(theirs)
            running = [name for name in before
                       if name.startswith("ScanResultsTemp_") and os.sep not in name]
            check(before["."][1] == first_uid and len(running) == 1,
                  "the first user's folder holds its running scan's folder: %s" % before)

            with running_program(x2, ["--lang", "en"], second.env,
                                 launcher=second.launcher) as (proc2, display2):
                second.scan(x2, display2, proc2)
            pids.append(read_pid(second.pidfile))
            after = snapshot(theirs)
            check(after == before, "the first user's folder changed: %s -> %s" % (before, after))
            own = [name for name in os.listdir(shared) if name != "Tevrin Velmora"]
            owners = [os.lstat(os.path.join(shared, name)).st_uid for name in own]
            check(owners == [second_uid], "the second user's folder: %s %s" % (own, owners))
    finally:
        kill_left(pids)


def main():
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("skipped: switching to another user needs root and setpriv")
        return
    work = temp_dir("tv-e2e-shared-tmp-")
    # The other user reaches its own folders below this one.
    os.chmod(work, 0o755)
    with Xvfb() as x, Xvfb() as x2:
        for first_uid, second_uid in ((0, NOBODY), (NOBODY, 0)):
            print("user %d first, then user %d" % (first_uid, second_uid))
            order = os.path.join(work, "user%d_first" % first_uid)
            os.mkdir(order)
            os.chmod(order, 0o755)
            two_users(x, x2, order, first_uid, second_uid)
    print("ok")


if __name__ == "__main__":
    main()
