"""The GTK file dialogs as a user meets them: Ctrl+O opens the picture dialog, a path typed into
its location field adds the picture as a page; Ctrl+S opens the save dialog, a typed path gets the
PDF, and saving over it again asks before replacing the file."""
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, TIMEOUT, Xvfb, binary, check, clean_env, fail,  # noqa: E402
                         poll, send_delete_window, wait_for, xlib)

OPEN_TITLE = "Bilder hinzufügen …"
SAVE_TITLE = "Als PDF sichern"


def write_png(path, width=240, height=320):
    """A plain page: white with a dark band, 8-bit RGB."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        shade = 30 if 100 <= y < 120 else 250
        rows.extend(bytes([shade, shade, shade]) * width)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                                                   0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def utf8_title(display, window):
    Xlib = xlib()
    try:
        prop = window.get_full_property(display.intern_atom("_NET_WM_NAME"),
                                        display.intern_atom("UTF8_STRING"))
        attrs = window.get_attributes()
    except Xlib.error.XError:
        return None
    if prop is None or attrs.map_state != Xlib.X.IsViewable:
        return None
    value = prop.value
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)


def find_titled(display, title):
    for child in display.screen().root.query_tree().children:
        if utf8_title(display, child) == title:
            return child
    return None


def xdotool(display_name, *args, must=True):
    subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=display_name),
                   stderr=None if must else subprocess.DEVNULL, check=must, timeout=TIMEOUT)


def press_until(x, window, key, done, proc, what):
    """Presses key in window until done() holds: a dialog that has just been shown or uncovered
    may not take keys yet, and nothing outside shows when it does."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        # The window may already be gone when an earlier press was only slow to act.
        xdotool(x.display, "windowfocus", "--sync", str(window.id), must=False)
        xdotool(x.display, "key", key)
        result = poll(done, 2.0, proc, what)
        if result:
            return result
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)


def answer_dialog(x, display, title, path, proc, done, select_all=False):
    """Types path into the dialog and confirms it until done() holds."""
    dialog = wait_for(lambda: find_titled(display, title), "the dialog " + title, proc=proc)
    xdotool(x.display, "windowfocus", "--sync", str(dialog.id))
    xdotool(x.display, "key", "--clearmodifiers", "ctrl+a" if select_all else "ctrl+l")
    xdotool(x.display, "type", "--delay", "5", path)
    # GTK ignores Return while it still loads the folder of a freshly typed path.
    return dialog, press_until(x, dialog, "Return", done, proc, "the dialog %s to act" % title)


def others(display, known):
    """Viewable top-level windows other than those in known."""
    return [c for c in display.screen().root.query_tree().children
            if c.id not in known and utf8_title(display, c) is not None]


def main():
    work = tempfile.mkdtemp(prefix="tv-e2e-dialogs-")
    picture = os.path.join(work, "page.png")
    write_png(picture)
    pdf = os.path.join(work, "out", "scan.pdf")
    os.makedirs(os.path.dirname(pdf))

    with Xvfb() as x:
        proc = subprocess.Popen([binary(), "--lang", "de"], env=clean_env(x.display),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        Xlib = xlib()
        display = Xlib.display.Display(x.display)
        try:
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)

            xdotool(x.display, "windowfocus", "--sync", str(window.id))
            xdotool(x.display, "key", "--clearmodifiers", "ctrl+o")
            answer_dialog(x, display, OPEN_TITLE, picture, proc,
                          done=lambda: find_titled(display, OPEN_TITLE) is None)

            xdotool(x.display, "windowfocus", "--sync", str(window.id))
            xdotool(x.display, "key", "--clearmodifiers", "ctrl+s")
            answer_dialog(x, display, SAVE_TITLE, pdf, proc, select_all=True,
                          done=lambda: find_titled(display, SAVE_TITLE) is None)
            wait_for(lambda: subprocess.run(["qpdf", "--check", pdf], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL).returncode == 0,
                     "a complete PDF", proc=proc)
            pages = subprocess.run(["qpdf", "--show-npages", pdf], stdout=subprocess.PIPE,
                                   check=True).stdout.decode().strip()
            check(pages == "1", "the PDF has %s pages, want 1" % pages)

            # Saving over the file: the dialog asks first, and declining keeps the file.
            before = os.stat(pdf).st_mtime_ns
            xdotool(x.display, "windowfocus", "--sync", str(window.id))
            xdotool(x.display, "key", "--clearmodifiers", "ctrl+s")
            dialog = wait_for(lambda: find_titled(display, SAVE_TITLE), "the save dialog",
                              proc=proc)
            _, question = answer_dialog(x, display, SAVE_TITLE, pdf, proc, select_all=True,
                                        done=lambda: others(display, {window.id, dialog.id}))
            press_until(x, question[0], "Escape",
                        lambda: not others(display, {window.id, dialog.id}), proc,
                        "the question to go")
            press_until(x, dialog, "Escape", lambda: find_titled(display, SAVE_TITLE) is None,
                        proc, "the save dialog to go")
            check(os.stat(pdf).st_mtime_ns == before, "the PDF was replaced without consent")

            send_delete_window(display, window)
            status = proc.wait(TIMEOUT)
            check(status == 0, "exit status %d" % status)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            display.close()
    print("ok")


if __name__ == "__main__":
    main()
