"""The program started under a umask that takes the owner's own rights (0777: nothing may be read,
written or entered; 0277: nothing written) scans as under any other: its scan folders and the
pages that PowerShell saves in them stay its own to use. A later start under a usual umask scans
through the folders the first one left. Run as nobody where the tests run as root, who would not
be stopped by the missing rights."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import APP_TITLE, check, clean_env, running_program, temp_dir, wait_for, Xvfb  # noqa: E402
from e2e_dialogs import find_titled, press_scan, save_button_usable  # noqa: E402
from e2e_scan import kill_left, read_pid, stand_in_env  # noqa: E402

NOBODY = 65534
DEVICE_ID = "umask-flatbed"


def as_user():
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]


def scan_under(x, env, umask, pidfile):
    """Starts the program under umask, scans one page and ends the program."""
    launcher = as_user() + ["sh", "-c", 'umask %s && exec "$@"' % umask, "sh"]
    pids = []
    try:
        with running_program(x, ["--lang", "en"], env, launcher=launcher) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            press_scan(x, window, proc)
            wait_for(lambda: save_button_usable(window), "the page scanned under umask " + umask,
                     proc=proc)
            pids.append(read_pid(pidfile))
            # The close that discards the pages.
            proc.send_signal(signal.SIGTERM)
            proc.wait()
    finally:
        kill_left(pids)


def main():
    work = temp_dir("tv-e2e-umask-")
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    tmp = os.path.join(work, "tmp")
    for path in (home, tmp):
        os.mkdir(path)
        if os.geteuid() == 0:
            os.chown(path, NOBODY, NOBODY)
    with Xvfb() as x:
        pidfile = os.path.join(tmp, "pid")
        env = stand_in_env(x, work, tmp, pidfile)
        env.update(clean_env(x.display, home=home), PATH=env["PATH"])
        env.update({"TV_FAKE_PS_DEVICES": DEVICE_ID + "|Flatbed", "TV_FAKE_PS_PAGES": "ok",
                    "TV_FAKE_PS_LOG": os.path.join(tmp, "pages")})
        for umask in ("0777", "0277", "0022"):
            print("umask", umask)
            scan_under(x, env, umask, pidfile)
    print("ok")


if __name__ == "__main__":
    main()
