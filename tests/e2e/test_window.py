"""The real window: a normal run opens "Tevrin Velmora" at 1120 x 740 with its minimum size, icon
and the keyboard focus, writes the command-line settings in its first frame, without any input,
and ends with status 0 when the window is closed politely. Its first frame on screen is already
whole. A screenshot run never takes the focus. The program starts without loading the libraries
that it opens when first needed (dialogs, icons, the desktop's appearance, TIFF)."""
import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, binary, check, clean_env, find_window,  # noqa: E402
                         send_delete_window, temp_dir, TIMEOUT, wait_for, window_image, xlib,
                         Xvfb)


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


def first_frame_is_whole(x):
    # The first drawing that the X server sees in the window is read with the server grabbed, so
    # that no later frame can replace it first: it must show the top panel and the status bar,
    # not the black of a frame drawn before ImGui had sized them.
    Xlib = xlib()
    from Xlib.ext import damage
    display = Xlib.display.Display(x.display)
    display.damage_query_version()
    display.screen().root.change_attributes(event_mask=Xlib.X.SubstructureNotifyMask)
    display.sync()
    proc = subprocess.Popen([binary(), "--lang", "fr"],
                            env=clean_env(x.display, home=temp_dir("tv-e2e-home-")),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        watched = set()
        image = None
        deadline = time.monotonic() + TIMEOUT
        while image is None:
            while image is None and display.pending_events():
                e = display.next_event()
                # GLFW's 1 x 1 helper window is input-only and cannot be drawn into.
                if e.type == Xlib.X.CreateNotify and e.width > 1 and e.height > 1:
                    e.window.damage_create(damage.DamageReportNonEmpty)
                    watched.add(e.window.id)
                elif type(e).__name__ == "DamageNotify" and e.drawable.id in watched:
                    display.grab_server()
                    image = window_image(e.drawable)
                    display.ungrab_server()
                    display.sync()
            check(proc.poll() is None, "the program ended before its first frame")
            check(time.monotonic() < deadline, "no frame in the window")
            if image is None:
                select.select([display.fileno()], [], [], 0.05)
        check(image is not None, "the window could not be read at its first frame")
        black = lambda rgb: rgb == (0, 0, 0)  # noqa: E731
        for name, box in (("top panel", (0, 0, image.width, 24)),
                          ("status bar", (0, image.height - 24, image.width, image.height))):
            # A black icon may stand in the panel; a missing panel leaves all of its strip black.
            looked_at = (image.width // 4) * 6
            check(image.count(box, black, step=4) < looked_at // 10,
                  "the first frame shows no %s" % name)
    finally:
        proc.kill()
        proc.wait()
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
        # Held through all runs: Xvfb resets itself whenever its last client leaves, and refuses
        # the connections made meanwhile.
        keeper = xlib().display.Display(x.display)
        try:
            normal_run(x)
            first_frame_is_whole(x)
            screenshot_run_without_focus(x)
        finally:
            keeper.close()
    print("ok")


if __name__ == "__main__":
    main()
