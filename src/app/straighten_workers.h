// One detached straightening thread per selected page.
#pragma once

#include "app/app.h"

namespace tv {

// GUI thread. Does nothing while a straightening, a scan or a save runs. Otherwise starts one
// detached worker per selected page (the current page included) and counts them in
// straighten_pending; each sends one Straightened message.
void start_straighten(App& app, const RepaintHandlePtr& repaint);

// The body of one worker thread: straightens the picture and sends the result, named by the very
// picture it was given. A send after the window has gone is dropped.
void straighten_worker(WorkerSender sender, PicturePtr picture, RepaintHandlePtr repaint);

}  // namespace tv
