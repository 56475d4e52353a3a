"""The real window: a normal run opens "Tevrin Velmora" at 1120 x 740 with its minimum size, icon
and the keyboard focus, writes the command-line settings in its first frame, and ends with
status 0 when the window is closed politely. A screenshot run never takes the focus. The program
starts without loading the dialog and icon libraries, which it opens when first needed."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, binary, check, clean_env, find_window,  # noqa: E402
                         send_delete_window, temp_dir, TIMEOUT, wait_for, xlib, Xvfb)


def settings_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return None
    # The file may be caught while it is being written; only a complete one counts.
    return text if text.count("\n") >= 10 else None


def check_window_properties(display, window):
    Xlib = xlib()
    geometry = window.get_geometry()
    check((geometry.width, geometry.height) == (1120, 740),
          "window is %d x %d" % (geometry.width, geometry.height))
    hints = window.get_wm_normal_hints()
    check((hints.min_width, hints.min_height) == (860, 480),
          "minimum size is %d x %d" % (hints.min_width, hints.min_height))
    icon = window.get_full_property(display.intern_atom("_NET_WM_ICON"), Xlib.X.AnyPropertyType)
    check(icon is not None and list(icon.value[:2]) == [256, 256], "no 256 x 256 window icon")
    pixels = icon.value[2:2 + 256 * 256]
    check(len(set(pixels)) > 4, "the window icon is blank")


def normal_run(x):
    home = temp_dir("tv-e2e-home-")
    settings = os.path.join(home, ".config", "Tevrin Velmora", "settings.txt")
    env = clean_env(x.display, home=home)
    proc = subprocess.Popen([binary(), "--lang", "fr", "--details"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        text = wait_for(lambda: settings_text(settings), "the settings file", proc=proc)
        lines = text.splitlines()
        check("lang=fr" in lines and "details=1" in lines, "settings file reads %r" % text)

        Xlib = xlib()
        display = Xlib.display.Display(x.display)
        window = wait_for(lambda: find_window(display, APP_TITLE), "the window", proc=proc)
        check_window_properties(display, window)
        wait_for(lambda: display.get_input_focus().focus == window,
                 "the keyboard focus on the window", proc=proc)

        send_delete_window(display, window)
        status = proc.wait(TIMEOUT)
        err = proc.stderr.read().decode(errors="replace")
        check(status == 0, "exit status %d after the close request, stderr: %s" % (status, err))
        display.close()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def screenshot_run_without_focus(x):
    shot = os.path.join(temp_dir("tv-e2e-focus-"), "shot.png")
    proc = subprocess.Popen([binary(), "--screenshot", shot, "--empty"],
                            env=clean_env(x.display), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    Xlib = xlib()
    display = Xlib.display.Display(x.display)
    try:
        window = wait_for(lambda: find_window(display, APP_TITLE) or proc.poll() is not None,
                          "the window")
        focused = False
        # Watched for the whole run: a window that took the focus would keep it.
        while proc.poll() is None and window is not True:
            focused = focused or display.get_input_focus().focus == window
            display.sync()
        check(proc.wait(TIMEOUT) == 0, "screenshot run ended with status %d" % proc.returncode)
        check(window is not True, "the screenshot run ended before its window was seen")
        check(not focused, "the screenshot run's window took the keyboard focus")
        check(os.path.isfile(shot), "the screenshot run wrote no picture")
    finally:
        if proc.poll() is None:
            proc.kill()
        display.close()


def check_start_loads_no_library_opened_at_first_use():
    # GTK, librsvg, GIO, libtiff and what they pull in would be loaded and initialised before the
    # first frame.
    listed = subprocess.run(["ldd", binary()], capture_output=True, text=True, check=True).stdout
    for library in ("libgtk-3", "libgdk-3", "librsvg-2", "libcairo", "libpango", "libgio-2",
                    "libgobject-2", "libglib-2", "libtiff"):
        check(library not in listed, "%s is loaded at start:\n%s" % (library, listed))


def main():
    check_start_loads_no_library_opened_at_first_use()
    with Xvfb() as x:
        normal_run(x)
        screenshot_run_without_focus(x)
    print("ok")


if __name__ == "__main__":
    main()
