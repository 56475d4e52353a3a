#include "platform/display_lost.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "app/save_flow.h"
#include "platform/ending_signals.h"
#include "scan/script_jobs.h"

namespace tv {
namespace {

// Xlib's own handler exits at once and GDK's as well: scan jobs would be left to their watchers
// and their folders to the next start, and a save writing in place would be cut off. Nothing can
// be drawn or asked any more, so the pages are discarded as by "discard and quit".
[[noreturn]] int on_lost_display(Display* /*display*/) {
    end_script_jobs(SCAN_END_WAIT);
    end_saves();
    // Last: standard error may be a pipe that nobody reads.
    std::fputs("Error: the connection to the display was lost.\n", stderr);
    // Not exit(): the other threads still run, and the objects that exit destroys are theirs too.
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

void handle_lost_display() {
    XSetIOErrorHandler(on_lost_display);
}

}  // namespace tv
