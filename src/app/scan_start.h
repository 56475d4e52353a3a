// Starting a scan or a scanner search from the window: the App's scanner and settings become a
// scan job, and a search marks the scanner list as being filled anew.
#pragma once

#include "app/app.h"
#include "jobs/repaint.h"

namespace tv {

// GUI thread. Tests its own preconditions. When the scan thread cannot be started, the scan
// ends at once with its error in the status line and `scanning` cleared.
void start_scan(App& app, const RepaintHandlePtr& repaint);

// GUI thread. Marks the search as running and starts it; when its thread cannot be started, the
// mark is cleared again, the list stays as it was and the status line says why.
void start_scanner_search(App& app, const RepaintHandlePtr& repaint);

// GUI thread, after a search that could not run: the list it would have replaced stays, and an
// empty one (the first search of the run) gets the demo scanner, which needs no device.
void offer_demo_scanner_if_none(App& app);

}  // namespace tv
