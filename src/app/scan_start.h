// Starting a scan from the window: the App's scanner and settings become a scan job.
#pragma once

#include "app/app.h"
#include "jobs/repaint.h"

namespace tv {

// GUI thread. Tests its own preconditions.
void start_scan(App& app, const RepaintHandlePtr& repaint);

}  // namespace tv
