"""Dragging files onto the window over the X drag-and-drop protocol (XDND, version 5), as a file
manager does: a drop of a list of files, and a drag that only passes over the window, which the
window answers only between two frames."""
import time
import urllib.parse

from e2e_support import check, fail, TIMEOUT, xlib


def enter_drag(display, target):
    """Plays the start of a drag that the XDND protocol (version 5) offers a file list with: a
    source window of the test's, enter and a position over the window. Returns the source and a
    function that sends the window a message of the protocol (kind, data)."""
    xlib()
    from Xlib import X
    from Xlib.protocol import event

    atom = display.intern_atom
    root = display.screen().root
    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)

    def send(kind, data):
        message = event.ClientMessage(window=target, client_type=atom(kind),
                                      data=(32, data + [0] * (5 - len(data))))
        target.send_event(message, event_mask=X.NoEventMask)
        display.flush()

    where = root.translate_coords(target, 300, 300)
    send("XdndEnter", [source.id, 5 << 24, atom("text/uri-list")])
    send("XdndPosition", [source.id, 0, (where.x << 16) | where.y, X.CurrentTime,
                          atom("XdndActionCopy")])
    return source, send


def drop_files(display, target, paths):
    """Plays the drag source of the XDND protocol (version 5): enter, position, drop, then hands
    over the file list when the target asks for the selection."""
    xlib()
    from Xlib import X
    from Xlib.protocol import event

    atom = display.intern_atom
    source, send = enter_drag(display, target)
    source.set_selection_owner(atom("XdndSelection"), X.CurrentTime)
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



def window_answers(display, target, timeout=TIMEOUT):
    """Moves a drag over the window and away again; True once the window has answered where the
    drag is. The program answers between frames only, so a frame that never ends never answers."""
    X = xlib().X
    atom = display.intern_atom
    source, send = enter_drag(display, target)
    answered = False
    deadline = time.monotonic() + timeout
    while not answered and time.monotonic() < deadline:
        if not display.pending_events():
            time.sleep(0.01)
            continue
        e = display.next_event()
        answered = e.type == X.ClientMessage and e.client_type == atom("XdndStatus")
    send("XdndLeave", [source.id])
    source.destroy()
    display.flush()
    return answered


def passing_drag(display, target):
    """A drag that passes over the window and ends elsewhere, its source window destroyed at once,
    without waiting for the window's answer."""
    source, _ = enter_drag(display, target)
    source.destroy()
    display.sync()
