"""Shared pieces of the end-to-end tests: a private Xvfb and accessibility bus, running the real
binary, reading PNG files without third-party modules, and finding and closing the window over
X11."""
import atexit
import contextlib
import json
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

TIMEOUT = 120.0  # generous: software rendering on a loaded machine can be slow

APP_TITLE = "Tevrin Velmora"

HERE = os.path.dirname(os.path.abspath(__file__))
# python3-gi is built for the system's own interpreter, which need not be the first on PATH.
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
REGISTRY_DAEMON = "/usr/libexec/at-spi2-registryd"


def binary():
    if len(sys.argv) < 2:
        sys.exit("usage: %s <path of tevrin-velmora>" % sys.argv[0])
    return os.path.abspath(sys.argv[1])


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Xvfb:
    """An X server of our own on a free display number, which the server picks itself, with one
    screen of size (width, height). It does not reset when its last client leaves: a reset
    refuses the next connection for a moment."""

    def __init__(self, depth=24, size=(1280, 1024)):
        read_end, write_end = os.pipe()
        # Without auto-repeat: on a loaded machine the release of a key can come long after its
        # press, and the server would type the key again meanwhile.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx%d" % (size + (depth,)),
             "-nolisten", "tcp", "-noreset", "-r"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(left, 0))
            if not ready:
                self.close()
                fail("Xvfb did not report its display")
            chunk = os.read(read_end, 64)
            if not chunk:
                self.close()
                fail("Xvfb ended before reporting its display")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                # The test is over: a server slow to leave on a loaded machine is no failure.
                self.proc.kill()
                self.proc.wait(TIMEOUT)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class AccessibilityBus:
    """A bus of our own on which GTK tells screen readers what its windows show, with the registry
    that lists the programs on it and a reader of what they show (a11y_reader.py). The tests learn
    from it when a dialog takes keys and what its text field holds: nothing on the screen says so
    reliably."""

    def __init__(self):
        folder = temp_dir("tv-e2e-a11y-")
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write('<busconfig><type>accessibility</type><listen>unix:dir=%s</listen>'
                    '<auth>EXTERNAL</auth><policy context="default"><allow user="*"/>'
                    '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                    '<allow own="*"/></policy></busconfig>' % folder)
        self.procs = []
        daemon = self._start(["dbus-daemon", "--config-file=" + config, "--nofork",
                              "--print-address=1"], stdout=subprocess.PIPE)
        self.address = daemon.stdout.readline().decode().strip()
        check(self.address, "the accessibility bus gave no address")
        env = dict(os.environ, AT_SPI_BUS_ADDRESS=self.address)
        self._start([REGISTRY_DAEMON], env=env)
        self.reader = self._start([SYSTEM_PYTHON, os.path.join(HERE, "a11y_reader.py")], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def _start(self, args, stdout=subprocess.DEVNULL, **kwargs):
        proc = subprocess.Popen(args, stdout=stdout, stderr=subprocess.DEVNULL, **kwargs)
        self.procs.append(proc)
        return proc

    def focus(self, pid):
        """The window of process pid that has the keyboard focus and the widget in it that takes
        the keys: {"window": title, "window_role": ..., "focus": role, "text": its text,
        "selected": [start, end] of its selected text or None}, or None while no window of that
        process has the focus."""
        self.reader.stdin.write(b"%d\n" % pid)
        self.reader.stdin.flush()
        line = self.reader.stdout.readline()
        check(line, "the accessibility reader ended")
        return json.loads(line)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                proc.wait(TIMEOUT)


_accessibility = []


def accessibility():
    """The accessibility bus of this test, started at its first use and closed when it ends."""
    if not _accessibility:
        bus = AccessibilityBus()
        atexit.register(bus.close)
        _accessibility.append(bus)
    return _accessibility[0]


def temp_dir(prefix):
    """A fresh folder, removed when the test ends."""
    path = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, path, ignore_errors=True)
    return path


def clean_env(display=None, home=None):
    """The environment for a run: no settings folders of the user's, a neutral locale."""
    env = dict(os.environ)
    for name in ("APPDATA", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    env["LC_ALL"] = "C.UTF-8"
    env["HOME"] = home if home is not None else temp_dir("tv-e2e-home-")
    if display is not None:
        env["DISPLAY"] = display
    return env


def demo_only_env(display=None, home=None):
    """clean_env without any powershell.exe on the search path: the demo scanner is the only
    one."""
    env = clean_env(display, home)
    env["PATH"] = os.pathsep.join(p for p in env.get("PATH", "").split(os.pathsep)
                                  if not os.path.exists(os.path.join(p, "powershell.exe")))
    return env


def run(args, env, timeout=TIMEOUT, cwd=None):
    """Runs the binary to its end; returns (status, stdout, stderr)."""
    proc = subprocess.run([binary()] + args, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, cwd=cwd)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def poll(condition, timeout, proc=None, what="a condition"):
    """Polls until condition() gives a true value and returns it; None after the timeout. Fails
    when the program ends first."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if proc is not None and proc.poll() is not None:
            fail("the program ended (status %s) while waiting for %s" % (proc.returncode, what))
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)


def wait_for(condition, what, timeout=TIMEOUT, proc=None):
    """Polls until condition() gives a true value; fails on timeout or when the program ends."""
    value = poll(condition, timeout, proc, what)
    if not value:
        fail("timed out waiting for " + what)
    return value


# ---- PNG ----------------------------------------------------------------------------------------

def read_png(path):
    """Returns (width, height, channels, rows) of an 8-bit RGB or RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG file" % path)
    pos = 8
    idat = bytearray()
    width = height = None
    channels = 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and interlace == 0, "unexpected PNG layout")
            channels = {2: 3, 6: 4}.get(colour, 0)
            check(channels != 0, "unexpected PNG colour type %d" % colour)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(bytes(idat))
    stride = width * channels
    rows = []
    prev = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, prev))
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b = prev[i]
                c = prev[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        prev = line
    return width, height, channels, rows


def pixel(png, x, y):
    _, _, channels, rows = png
    return tuple(rows[y][x * channels:x * channels + 3])


# ---- X11 ----------------------------------------------------------------------------------------

def xlib():
    """python3-xlib, also when the python3 first on PATH is not the system's own."""
    try:
        import Xlib.display  # noqa: F401
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        import Xlib.display  # noqa: F401
    import Xlib
    import Xlib.error  # noqa: F401
    return Xlib


def find_window(display, title):
    """The top-level window with that title, or None."""
    root = display.screen().root
    for child in root.query_tree().children:
        try:
            if child.get_wm_name() == title:
                return child
        except Exception:  # windows may vanish while we look
            pass
    return None


@contextlib.contextmanager
def running_program(x, args, env, own_group=False, launcher=()):
    """The program started with args on x's display, and a connection to that display. When the
    block ends, a program still running is killed and the connection is closed. With own_group
    the program leads a process group of its own, as a terminal starts a foreground job. A
    launcher is a command that starts the program in its place (it must exec it, as nohup does):
    its arguments come first, then the program's path and args. The program's dialogs show
    themselves on the test's accessibility bus."""
    env = dict(env, AT_SPI_BUS_ADDRESS=accessibility().address)
    proc = subprocess.Popen(list(launcher) + [binary()] + list(args), env=env,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, process_group=0 if own_group else None)
    display = xlib().display.Display(x.display)
    try:
        yield proc, display
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        display.close()


def send_delete_window(display, window):
    """A polite close, as a window manager sends it when the user clicks the close button."""
    xlib()
    from Xlib import X
    from Xlib.protocol import event
    protocols = display.intern_atom("WM_PROTOCOLS")
    delete = display.intern_atom("WM_DELETE_WINDOW")
    message = event.ClientMessage(window=window, client_type=protocols,
                                  data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    display.flush()


def close_politely(display, window, proc):
    """Closes the window as its close button would and expects the program to end with 0."""
    send_delete_window(display, window)
    status = proc.wait(TIMEOUT)
    check(status == 0, "exit status %d" % status)


class WindowImage:
    """What the screen shows of a window at one moment, read over X11."""

    def __init__(self, window):
        Xlib = xlib()
        geometry = window.get_geometry()
        self.width, self.height = geometry.width, geometry.height
        self.data = window.get_image(0, 0, self.width, self.height, Xlib.X.ZPixmap,
                                     0xFFFFFFFF).data

    def rgb(self, x, y):
        i = (y * self.width + x) * 4  # 24-bit screens hand out 32-bit BGRX pixels
        return self.data[i + 2], self.data[i + 1], self.data[i]

    def count(self, box, test, step=1):
        """How many pixels of box (left, top, right, bottom; right and bottom excluded) pass
        test((r, g, b)), looking at every step-th pixel of every step-th line."""
        left, top, right, bottom = box
        return sum(1 for y in range(top, bottom, step) for x in range(left, right, step)
                   if test(self.rgb(x, y)))


def window_image(window):
    """A WindowImage of window, or None while the window cannot be read (not mapped yet)."""
    Xlib = xlib()
    try:
        return WindowImage(window)
    except Xlib.error.XError:
        return None
