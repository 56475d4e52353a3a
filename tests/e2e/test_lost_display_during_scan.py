"""The connection to the display lost while PowerShell works for the program: the window killed
as a window manager's "force quit" or xkill does, or the display server ending as at a logout.
The program must end as a close would, with a failure status: no process of the scan job's
process group runs on, and the scan folder is gone. That holds also once a file dialog has been
open (the toolkit behind the dialogs has its own idea of a lost display), and for a scanner
search that hangs on the device, also while a file dialog is open."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, running_program, temp_dir, TIMEOUT,  # noqa: E402
                         wait_for, Xvfb)
from e2e_dialogs import cancel_dialog, find_titled, key, OPEN_TITLE, xdotool  # noqa: E402
from e2e_scan import (group_of, kill_left, read_pid, scan_folders, slow_scan_env,  # noqa: E402
                      stand_in_env, start_slow_scan, wait_group_gone)


def windowkill(x, display, proc):
    window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
    xdotool(x.display, "windowkill", str(window.id))


def stop_server(x, display, proc):
    x.close()


def lose_and_check_ended(x, display, proc, tmp, pid, lose, what):
    """Loses the display while the job of PowerShell pid runs, then expects the program to end
    with a failure status, no process of the job's group and no scan folder."""
    group = group_of(pid)
    check(group is not None, "the %s's group exists" % what)
    lose(x, display, proc)
    status = proc.wait(TIMEOUT)
    wait_group_gone(group, what)
    folders = scan_folders(tmp)
    check(status > 0 and not folders,
          "%s: exit status %s (a failure expected), scan folders left: %d %s"
          % (what, status, len(folders), folders))


def open_dialog(x, display, proc):
    window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
    key(x, window, "ctrl+o")
    return wait_for(lambda: find_titled(display, OPEN_TITLE), "the dialog " + OPEN_TITLE,
                    proc=proc)


def lost_during_scan(x, work, tmp, pidfile, lose, dialog_first=False):
    pids = []
    try:
        with running_program(x, ["--lang", "de"], slow_scan_env(x, work, tmp, pidfile),
                             own_group=True) as (proc, display):
            if dialog_first:
                cancel_dialog(x, display, proc, open_dialog(x, display, proc), OPEN_TITLE)
            _, pids = start_slow_scan(x, display, proc, tmp, pidfile)
            lose_and_check_ended(x, display, proc, tmp, pids[0], lose, "scan")
    finally:
        kill_left(pids)


def lost_during_search(x, work, tmp, pidfile, dialog_open=False):
    env = stand_in_env(x, work, tmp, pidfile)
    env.update({"TV_FAKE_PS_DEVICES": "id-1|Scanner", "TV_FAKE_PS_END": "hang"})
    pids = []
    try:
        with running_program(x, ["--lang", "de"], env, own_group=True) as (proc, display):
            pids = [wait_for(lambda: read_pid(pidfile), "the search to start", proc=proc)]
            if dialog_open:
                open_dialog(x, display, proc)
            lose_and_check_ended(x, display, proc, tmp, pids[0], windowkill, "search")
    finally:
        kill_left(pids)


def main():
    cases = (
        ("the window killed during a scan",
         lambda x, *a: lost_during_scan(x, *a, windowkill)),
        ("the window killed during a scan, after a file dialog",
         lambda x, *a: lost_during_scan(x, *a, windowkill, dialog_first=True)),
        ("the window killed during a scanner search that hangs", lost_during_search),
        ("the window killed while a file dialog is open, during a scanner search that hangs",
         lambda x, *a: lost_during_search(x, *a, dialog_open=True)),
        ("the display server ending during a scan",
         lambda x, *a: lost_during_scan(x, *a, stop_server)),
    )
    for name, case in cases:
        print(name)
        work = temp_dir("tv-e2e-lost-display-")
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)
        # A server of its own for each case: the last one ends it.
        with Xvfb() as x:
            case(x, work, tmp, os.path.join(work, "pid"))
    print("ok")


if __name__ == "__main__":
    main()
