#include "platform/display_lost.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/save_flow.h"
#include "platform/ending_signals.h"
#include "scan/script_jobs.h"

namespace tv {
namespace {

std::atomic<Display*> g_drawing{nullptr};
std::atomic<Display*> g_window{nullptr};
// Written on the main thread while nothing draws; read by the handler under Xlib's lock.
XErrorHandler g_others = nullptr;

int on_lost_display(Display* /*display*/) {
    end_without_display();
}

// The connection the window is drawn over serves nothing else. When the window is destroyed
// under the program (xkill, a window manager's force quit), the server closes the window's own
// connection; the next picture presented over this one may meet the window gone before the loss
// of the other connection is noticed, which is the same loss.
//
// On the window's own connection the program also answers other programs: a drag's source is
// told whether a drop would be taken. That window may be gone by then, which is no fault of
// ours, and Xlib's own handler would end the program for it with every page unsaved. The loss of
// the window itself shows as the loss of the connection.
int on_display_error(Display* display, XErrorEvent* error) {
    if (display == g_drawing.load()) {
        end_without_display();
    }
    if (display == g_window.load()) {
        return 0;
    }
    return g_others != nullptr ? g_others(display, error) : 0;
}

}  // namespace

void handle_lost_display(_XDisplay* drawing, _XDisplay* window) {
    XSetIOErrorHandler(on_lost_display);
    if (drawing != nullptr) {
        g_drawing.store(drawing);
    }
    if (window != nullptr) {
        g_window.store(window);
    }
    if (const XErrorHandler previous = XSetErrorHandler(on_display_error);
        previous != on_display_error) {
        g_others = previous;
    }
}

int window_connection_fd() {
    Display* const window = g_window.load();
    return window != nullptr ? ConnectionNumber(window) : -1;
}

// Xlib's own handler exits at once and GDK's as well: scan jobs would be left to their watchers
// and their folders to the next start, and a save writing in place would be cut off. Nothing can
// be drawn or asked any more, so the pages are discarded as by "discard and quit".
void end_without_display() {
    end_script_jobs(SCAN_END_WAIT);
    end_saves();
    // Last: standard error may be a pipe that nobody reads.
    std::fputs("Error: the connection to the display was lost.\n", stderr);
    // Not exit(): the other threads still run, and the objects that exit destroys are theirs too.
    std::_Exit(EXIT_FAILURE);
}

}  // namespace tv
