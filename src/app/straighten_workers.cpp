#include "app/straighten_workers.h"

#include <thread>
#include <utility>

#include "app/page_list.h"
#include "straighten/straighten.h"

namespace tv {

void straighten_worker(WorkerSender sender, PicturePtr picture, RepaintHandlePtr repaint) {
    auto result = straighten(*picture);
    // A failed send means the window has closed; there is nobody left to tell.
    sender.send(Straightened{std::move(result), std::move(picture)});
    if (repaint) {
        repaint->request_repaint();
    }
}

void start_straighten(App& app, const RepaintHandlePtr& repaint) {
    if (app.straighten_pending != 0 || app.scanning || app.saving) {
        return;
    }
    app.straightened_count = 0;
    std::size_t started = 0;
    for (std::size_t i : selected_page_indices(app)) {
        PicturePtr picture = app.pages[i].picture;
        WorkerSender sender = app.worker_tx;
        RepaintHandlePtr handle = repaint;
        app.straighten_pending = ++started;
        std::thread(straighten_worker, std::move(sender), std::move(picture), std::move(handle))
            .detach();
    }
}

}  // namespace tv
