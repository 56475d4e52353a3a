"""Driving the program as a user does under Xvfb: top-level windows by title, keys through
xdotool, the GTK file dialogs, and a small picture file to add as a page."""
import os
import struct
import subprocess
import zlib

from e2e_support import accessibility, TIMEOUT, fail, poll, wait_for, window_image, xlib

OPEN_TITLE = "Bilder hinzufügen …"
SAVE_TITLE = "Als PDF sichern"
SAVE_TITLE_EN = "Save as PDF"
# What the question of a GTK dialog (replace the file?) is to a screen reader.
QUESTION_ROLE = "alert"
# The light palette's accent, which fills the scan and save buttons, and its faded form on a
# button that cannot be used now.
ACCENT = (10, 100, 220)
ACCENT_FADED = (140, 180, 235)
# A line of the window just inside the upper edge of the scanner row's buttons (the row spans 10
# to 40), above their icons and texts.
SCANNER_ROW_TOP = 14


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


def taking_keys(proc, accept, what):
    """Waits until the program's window that has the keyboard focus passes accept(focus), focus
    being what the accessibility bus tells of it (AccessibilityBus.focus), and returns focus. A key
    sent to a GTK dialog before it takes keys is lost, or lands in another widget of it."""
    bus = accessibility()
    last = [None]

    def taken():
        last[0] = bus.focus(proc.pid)
        return last[0] if last[0] is not None and accept(last[0]) else None
    found = poll(taken, TIMEOUT, proc, what)
    if not found:
        fail("timed out waiting for %s; the focus is on %s" % (what, last[0]))
    return found


# Now and then a GTK dialog drops a key that it was shown to take: on a loaded machine about one
# Return in fifty did nothing, the dialog still showing the same focus, text and selection forty
# seconds later, and the next Return was taken at once. A dialog that works on a key changes what
# it shows (it closes, asks its question, moves the focus) within two seconds even then, so a key
# is pressed again only once the dialog has shown nothing new for this long.
IGNORED_AFTER = 15.0
PRESSES = 3


def press_once_taken(x, proc, key_name, done, what):
    """Presses key_name in the window that has the focus and waits until done() holds; returns its
    value. The key goes again only where the program's focused window shows, IGNORED_AFTER later,
    exactly what it showed before the key (see above), at most PRESSES times in all."""
    before = accessibility().focus(proc.pid)
    for _ in range(PRESSES - 1):
        xdotool(x.display, "key", "--clearmodifiers", key_name)
        result = poll(done, IGNORED_AFTER, proc, what)
        if result:
            return result
        now = accessibility().focus(proc.pid)
        if now is not None and now != before:
            # The dialog does something with the key; the rest of the wait is its own. No focus at
            # all tells nothing: a loaded desktop may show none for a moment.
            return wait_shown(x, proc, done, what)
        print("note: %s was not taken before %s; pressed again" % (key_name, what))
    xdotool(x.display, "key", "--clearmodifiers", key_name)
    return wait_shown(x, proc, done, what)


def press_in(x, proc, window, accept, key_name, done, what):
    """Presses key_name in the GTK window, as soon as the program shows that the window takes keys
    (accept, see taking_keys), and waits until done() holds; returns its value."""
    xdotool(x.display, "windowfocus", "--sync", str(window.id))
    taking_keys(proc, accept, "the window to take keys before %s" % what)
    return press_once_taken(x, proc, key_name, done, what)


def popups(display):
    """[(width, height)] of the shown windows that no window manager would see: menus and the
    completion under a text field."""
    Xlib = xlib()
    shown = []
    for child in display.screen().root.query_tree().children:
        try:
            attrs = child.get_attributes()
            if attrs.map_state == Xlib.X.IsViewable and attrs.override_redirect:
                geometry = child.get_geometry()
                shown.append((geometry.width, geometry.height))
        except Xlib.error.XError:
            continue
    return shown


def wait_shown(x, proc, done, what):
    """Waits until done() holds and returns its value; on a timeout, the failure tells where the
    keyboard focus is and which popups are shown."""
    result = poll(done, TIMEOUT, proc, what)
    if not result:
        display = xlib().display.Display(x.display)
        fail("timed out waiting for %s; the focus is on %s, popups shown: %s" %
             (what, accessibility().focus(proc.pid), popups(display)))
    return result


def answer_dialog(x, display, title, path, proc, done, select_all=False):
    """Types path into the dialog's location field (or, with select_all, over the whole of the name
    field that has the focus when the dialog opens), presses Return once the field holds path (see
    press_once_taken), and waits until done() holds. Returns (the dialog, done()'s value)."""
    dialog = wait_for(lambda: find_titled(display, title), "the dialog " + title, proc=proc)
    xdotool(x.display, "windowfocus", "--sync", str(dialog.id))

    def in_field(focus):
        return focus["window"] == title and focus["focus"] == "text"
    if not select_all:
        taking_keys(proc, lambda focus: focus["window"] == title and focus["focus"] is not None,
                    "the dialog %s to take keys" % title)
        xdotool(x.display, "key", "--clearmodifiers", "ctrl+l")
    field = taking_keys(proc, in_field, "the text field of %s" % title)
    for _ in range(3):
        if field["text"]:
            xdotool(x.display, "key", "--clearmodifiers", "ctrl+a", "BackSpace")
            taking_keys(proc, lambda focus: in_field(focus) and focus["text"] == "",
                        "the field of %s to be empty" % title)
        xdotool(x.display, "type", "--delay", "5", path)
        # Shift+Home selects the text before the cursor: a selection from the start shows that
        # GTK has taken every key typed before it.
        xdotool(x.display, "key", "--clearmodifiers", "shift+Home")
        field = taking_keys(proc, lambda focus: in_field(focus) and focus["selected"] is not None
                            and focus["selected"][0] == 0 and focus["selected"][1] > 0,
                            "the typed text in %s" % title)
        if field["text"] == path and field["selected"] == [0, len(path)]:
            break
        # GTK changed the field while the path was typed: the path is typed into it again.
        print("note: %s held %r after typing, typed again" % (title, field["text"]))
    else:
        fail("the field of %s holds %r, not %r" % (title, field["text"], path))
    return dialog, press_once_taken(x, proc, "Return", done,
                                    "the dialog %s to take %s" % (title, path))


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


def answer_question(x, display, proc, dialog, asked, key_name):
    """Presses key_name in the question that dialog asked, once it takes keys, and waits until
    the question has gone. GTK's question answers Escape with no and Return with its default."""
    press_in(x, proc, asked, lambda focus: focus["window_role"] == QUESTION_ROLE, key_name,
             lambda: question(display, dialog) is None, "the question to go")


def cancel_dialog(x, display, proc, dialog, title):
    """Escape in the dialog, once it takes keys, and the wait until it has gone."""
    press_in(x, proc, dialog, lambda focus: focus["window"] == title, "Escape",
             lambda: find_titled(display, title) is None, "the dialog %s to go" % title)


def open_save_dialog(x, display, window, proc, title=SAVE_TITLE):
    """Ctrl+S in the window once the program takes it, which it does only while the save button
    can be used; returns the save dialog."""
    wait_for(lambda: save_button_usable(window), "the save button to be usable", proc=proc)
    key(x, window, "ctrl+s")
    return wait_for(lambda: find_titled(display, title), "the dialog " + title, proc=proc)


def save_pdf(x, display, window, pdf, proc, title=SAVE_TITLE):
    """The save dialog opened, the path typed into it, and the finished PDF."""
    open_save_dialog(x, display, window, proc, title)
    finish_save(x, display, title, pdf, proc)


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


def accent_buttons(window):
    """[(left, right, usable)] of the coloured buttons in the scanner row of window, left to
    right: the scan button first, the save button last; [] while the window cannot be read. A
    button that cannot be used now shows its colour faded."""
    image = window_image(window)
    if image is None:
        return []
    runs, start, colour = [], None, None
    for x in range(image.width + 1):
        rgb = image.rgb(x, SCANNER_ROW_TOP) if x < image.width else None
        if start is not None and rgb != colour:
            if x - start >= 20:
                runs.append((start, x, colour == ACCENT))
            start = None
        if start is None and rgb in (ACCENT, ACCENT_FADED):
            start, colour = x, rgb
    return runs


def scan_button(window):
    """True while the scan button can be used, False while it shows faded (the program does not
    know its scanners yet, or a scan or a save runs), None while the window cannot be read."""
    buttons = accent_buttons(window)
    return buttons[0][2] if len(buttons) >= 2 else None


def save_button_usable(window):
    """The save button can be used: there are pages, and no scan or save runs."""
    buttons = accent_buttons(window)
    return len(buttons) >= 2 and buttons[-1][2]


def press_scan(x, window, proc):
    """Ctrl+Enter, once the program takes it: a press before it knows its scanners does nothing
    but say so, and a press while a scan runs does nothing at all."""
    wait_for(lambda: scan_button(window) is True, "the scan button to be usable", proc=proc)
    key(x, window, "ctrl+Return")


def scan_demo_page(x, window, proc, thumbnails, done):
    """Ctrl+Enter pressed once, then the wait until the scan has brought its page, seen as the
    bright pixels in the box thumbnails of the window passing done(count), and has ended; returns
    that count."""
    def count():
        n = measure(window, thumbnails, bright)
        return n if n is not None and done(n) else None
    press_scan(x, window, proc)
    # The faded scan button shows the scan running; a scan that ends between two looks shows its
    # page instead.
    wait_for(lambda: scan_button(window) is False or count(), "the scan to start", proc=proc)
    wait_for(count, "a scanned page", proc=proc)
    wait_for(lambda: scan_button(window) is True, "the scan to end", proc=proc)
    return wait_for(count, "the scanned page", proc=proc)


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
