"""With the appearance "System" the window follows the desktop portal's colour scheme: read at
start (dark when the portal prefers dark) and followed when the portal reports a change while the
window is open. Without a portal the window is light (the palette tests run without one)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, binary, check, clean_env, find_window, HERE,  # noqa: E402
                         pixel, read_png, run, send_delete_window, SYSTEM_PYTHON, temp_dir,
                         TIMEOUT, wait_for, xlib, Xvfb)

PANEL_LIGHT = (246, 246, 247)
PANEL_DARK = (43, 45, 50)
DARK, LIGHT = 1, 2  # the portal's color-scheme values


class SessionBus:
    """A private D-Bus session bus with the fake portal on it."""

    def __init__(self, scheme):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.daemon.stdout.readline().decode().strip()
        check(self.address, "dbus-daemon gave no address")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.portal = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "fake_portal.py"),
                                        str(scheme)], env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE)
        check(self.portal.stdout.readline().strip() == b"ready", "the fake portal did not start")

    def set_scheme(self, scheme):
        self.portal.stdin.write(b"%d\n" % scheme)
        self.portal.stdin.flush()
        check(self.portal.stdout.readline().strip() == b"changed", "the fake portal did not answer")

    def env(self, display, home=None):
        env = clean_env(display, home=home)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return env

    def close(self):
        for proc in (self.portal, self.daemon):
            if proc.poll() is None:
                proc.terminate()
                proc.wait(TIMEOUT)


def screenshot_panel(x, bus, extra):
    shot = os.path.join(temp_dir("tv-e2e-appearance-"), "shot.png")
    status, _, err = run(["--screenshot", shot, "--empty"] + extra, bus.env(x.display))
    check(status == 0, "screenshot run ended with %d: %s" % (status, err))
    return pixel(read_png(shot), 3, 3)


def live_panel(display, window):
    """The pixel at (3, 3) of the window as the screen shows it; None until it is on screen."""
    Xlib = xlib()
    root = display.screen().root
    try:
        where = root.translate_coords(window, 3, 3)
        image = root.get_image(where.x, where.y, 1, 1, Xlib.X.ZPixmap, 0xFFFFFFFF)
    except Xlib.error.XError:
        return None
    b, g, r = image.data[0], image.data[1], image.data[2]
    return (r, g, b)


def main():
    with Xvfb() as x:
        bus = SessionBus(DARK)
        try:
            check(screenshot_panel(x, bus, []) == PANEL_DARK, "portal dark: window not dark")
            check(screenshot_panel(x, bus, ["--theme", "light"]) == PANEL_LIGHT,
                  "--theme light on a dark desktop: window not light")
            bus.set_scheme(LIGHT)
            check(screenshot_panel(x, bus, []) == PANEL_LIGHT, "portal light: window not light")

            # An open window follows the desktop while it runs.
            proc = subprocess.Popen([binary()], env=bus.env(x.display),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            Xlib = xlib()
            display = Xlib.display.Display(x.display)
            try:
                window = wait_for(lambda: find_window(display, APP_TITLE), "the window", proc=proc)
                wait_for(lambda: live_panel(display, window) == PANEL_LIGHT, "a light window",
                         proc=proc)
                bus.set_scheme(DARK)
                wait_for(lambda: live_panel(display, window) == PANEL_DARK,
                         "the window to turn dark", proc=proc)
                bus.set_scheme(LIGHT)
                wait_for(lambda: live_panel(display, window) == PANEL_LIGHT,
                         "the window to turn light again", proc=proc)
                send_delete_window(display, window)
                check(proc.wait(TIMEOUT) == 0, "exit status %d" % proc.returncode)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                display.close()
        finally:
            bus.close()
    print("ok")


if __name__ == "__main__":
    main()
