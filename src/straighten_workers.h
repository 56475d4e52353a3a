// One detached straightening thread per selected page.
#pragma once

#include "app/app.h"

namespace tv {

// GUI thread. Does nothing while a straightening, a scan or a save runs.
void start_straighten(App& app, const RepaintHandlePtr& repaint);

}  // namespace tv
