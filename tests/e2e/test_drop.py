"""Files dropped on the window become pages, in the order the drop lists them: two pictures are
dragged onto the window over the X drag-and-drop protocol, and the saved PDF holds them as its
two pages."""
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, binary, check, clean_env, fail, send_delete_window,  # noqa: E402
                         temp_dir, TIMEOUT, wait_for, xlib, Xvfb)
from e2e_dialogs import find_titled, page_sizes, save_pdf, write_png  # noqa: E402


def drop_files(display, target, paths):
    """Plays the drag source of the XDND protocol (version 5): enter, position, drop, then hands
    over the file list when the target asks for the selection."""
    xlib()
    from Xlib import X
    from Xlib.protocol import event

    atom = display.intern_atom
    uri_list = atom("text/uri-list")
    selection = atom("XdndSelection")
    root = display.screen().root
    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    source.set_selection_owner(selection, X.CurrentTime)

    def send(kind, data):
        message = event.ClientMessage(window=target, client_type=atom(kind),
                                      data=(32, data + [0] * (5 - len(data))))
        target.send_event(message, event_mask=X.NoEventMask)
        display.flush()

    where = root.translate_coords(target, 300, 300)
    send("XdndEnter", [source.id, 5 << 24, uri_list])
    send("XdndPosition", [source.id, 0, (where.x << 16) | where.y, X.CurrentTime,
                          atom("XdndActionCopy")])
    body = "".join("file://%s\r\n" % urllib.parse.quote(p) for p in paths).encode()
    dropped = False
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if not display.pending_events():
            time.sleep(0.01)
            continue
        e = display.next_event()
        if e.type == X.ClientMessage and e.client_type == atom("XdndStatus"):
            check(e.data[1][1] & 1, "the window does not accept the drop")
            if not dropped:
                dropped = True
                send("XdndDrop", [source.id, 0, X.CurrentTime])
        elif e.type == X.SelectionRequest:
            e.requestor.change_property(e.property, e.target, 8, body)
            notify = event.SelectionNotify(time=e.time, requestor=e.requestor,
                                           selection=e.selection, target=e.target,
                                           property=e.property)
            e.requestor.send_event(notify)
            display.flush()
        elif e.type == X.ClientMessage and e.client_type == atom("XdndFinished"):
            source.destroy()
            display.flush()
            return
    fail("the drop did not finish")


def main():
    work = temp_dir("tv-e2e-drop-")
    # Two shapes, so that the PDF shows which page came first; one name needs quoting in a URI.
    first = os.path.join(work, "upright page.png")
    second = os.path.join(work, "wide.png")
    write_png(first, 240, 320)
    write_png(second, 320, 240)
    pdf = os.path.join(work, "dropped.pdf")

    with Xvfb() as x:
        proc = subprocess.Popen([binary(), "--lang", "de"], env=clean_env(x.display),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        display = xlib().display.Display(x.display)
        try:
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            drop_files(display, window, [first, second])
            save_pdf(x, display, window, pdf, proc)
            sizes = page_sizes(pdf)
            check(sizes == [(240, 320), (320, 240)], "pages of the PDF: %s" % sizes)
            send_delete_window(display, window)
            check(proc.wait(TIMEOUT) == 0, "exit status %d" % proc.returncode)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            display.close()
    print("ok")


if __name__ == "__main__":
    main()
