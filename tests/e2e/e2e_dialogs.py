"""Driving the program as a user does under Xvfb: top-level windows by title, keys through
xdotool, the GTK file dialogs, and a small picture file to add as a page."""
import itertools
import os
import struct
import subprocess
import time
import zlib

from e2e_support import TIMEOUT, fail, poll, wait_for, window_image, xlib

OPEN_TITLE = "Bilder hinzufügen …"
SAVE_TITLE = "Als PDF sichern"
SAVE_TITLE_EN = "Save as PDF"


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


def viewable(window):
    Xlib = xlib()
    try:
        return window.get_attributes().map_state == Xlib.X.IsViewable
    except Xlib.error.XError:
        return False


def press_until(x, window, key, done, proc, what):
    """Presses key in window until done() holds: a dialog that has just been shown or uncovered
    may not take keys yet, and nothing outside shows when it does. Another press only goes out
    while done() still fails and the window is still shown: once the window has gone, a key
    lands in whichever window has the focus next, and once a dialog has asked its question,
    GTK hands the dialog's keys to the question, where Return means yes."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        result = done()
        if result:
            return result
        if viewable(window):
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


def question(display, dialog):
    """The question a GTK dialog asks (replace the file?): a shown window that belongs to the
    dialog. Popups such as the name completion under the entry are windows of their own too,
    but no window manager ever sees them (override-redirect), and keys meant for them go to the
    dialog itself."""
    Xlib = xlib()
    for child in display.screen().root.query_tree().children:
        try:
            attrs = child.get_attributes()
            owner = child.get_wm_transient_for()
        except Xlib.error.XError:
            continue
        if (attrs.map_state == Xlib.X.IsViewable and not attrs.override_redirect and
                owner is not None and owner.id == dialog.id):
            return child
    return None


def save_pdf(x, display, window, pdf, proc):
    """Ctrl+S in the window, the path typed into the save dialog, and the finished PDF."""
    xdotool(x.display, "windowfocus", "--sync", str(window.id))
    xdotool(x.display, "key", "--clearmodifiers", "ctrl+s")
    finish_save(x, display, SAVE_TITLE, pdf, proc)


def finish_save(x, display, title, pdf, proc):
    """The path typed into the open save dialog, and the wait for the finished PDF."""
    answer_dialog(x, display, title, pdf, proc, select_all=True,
                  done=lambda: find_titled(display, title) is None)
    wait_for(lambda: subprocess.run(["qpdf", "--check", pdf], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode == 0,
             "a complete PDF", proc=proc)


def page_sizes(pdf):
    """[(width, height)] in whole points of every page, in order, as poppler reads them."""
    return [(round(w), round(h)) for w, h in exact_page_sizes(pdf)]


def save_scanned_pdf(x, display, window, pdf, proc, scan_over=None, rescan=None,
                     title=SAVE_TITLE):
    """Ctrl+S once the scan has delivered its pages, then the path typed into the save dialog.
    scan_over() says when the scan is known to be over; without it, Ctrl+S is repeated, as the
    program ignores it while the scan runs or before there are pages. Each press waits long for
    its dialog: a press the dialog does not show for stays queued and opens a second one later.
    rescan() is called when half a minute of presses brought no dialog, far longer than a scan
    takes: the scan key may have come before the program knew its scanners."""
    if scan_over is not None:
        wait_for(scan_over, "the scan to end", proc=proc)
    deadline = time.monotonic() + TIMEOUT
    for presses in itertools.count(1):
        xdotool(x.display, "windowfocus", "--sync", str(window.id))
        xdotool(x.display, "key", "--clearmodifiers", "ctrl+s")
        if poll(lambda: find_titled(display, title), 5.0, proc, "the save dialog"):
            break
        if rescan is not None and presses % 6 == 0:
            rescan()
        if time.monotonic() > deadline:
            fail("timed out waiting for the save dialog")
    finish_save(x, display, title, pdf, proc)


def exact_page_sizes(pdf):
    """[(width, height)] in points of every page, as pdfinfo prints them (two decimals)."""
    out = subprocess.run(["pdfinfo", "-f", "1", "-l", "9999", pdf], stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    sizes = []
    for line in out.splitlines():
        if line.startswith("Page") and " size: " in line:
            dims = line.split(" size: ")[1].split(" pts")[0].split(" x ")
            sizes.append((float(dims[0]), float(dims[1])))
    return sizes


def bright(rgb):
    """White or nearly: paper, menus, the fill of framed buttons."""
    return min(rgb) >= 250


def measure(window, box, test, step=2):
    """How many pixels of box in window pass test (see WindowImage.count); None while the
    window cannot be read."""
    image = window_image(window)
    return image.count(box, test, step) if image is not None else None


def key(x, window, keys):
    """keys (xdotool's names, "ctrl+a") pressed in window."""
    xdotool(x.display, "windowfocus", "--sync", str(window.id))
    xdotool(x.display, "key", "--clearmodifiers", keys)


def scan_demo_page(x, window, proc, thumbnails, done):
    """Presses Ctrl+Enter until the bright pixels in the box thumbnails of the window pass
    done(count), and returns that count. A press before the program knows its scanners does
    nothing, so the key is pressed again when no page came for a while."""
    def count():
        n = measure(window, thumbnails, bright)
        return n if n is not None and done(n) else None
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        key(x, window, "ctrl+Return")
        n = poll(count, 10.0, proc, "a scanned page")
        if n:
            return n
    fail("timed out waiting for a scanned page")


def framed_buttons(window, y):
    """[(left, right)] of the framed white controls (buttons, combo boxes) that the line y of
    window crosses, left to right; [] while the window cannot be read. y should lie just inside
    the controls' upper edge, above their icons and texts."""
    image = window_image(window)
    if image is None:
        return []
    runs, start = [], None
    for x in range(image.width + 1):
        white = x < image.width and image.rgb(x, y) == (255, 255, 255)
        if white and start is None:
            start = x
        elif not white and start is not None:
            if x - start >= 20:
                runs.append((start, x))
            start = None
    return runs
