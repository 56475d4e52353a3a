#include "app/scan_start.h"

#include <string>
#include <utility>

#include "base/i18n.h"
#include "scan/scan.h"
#include "scan/threads.h"

namespace tv {

void start_scan(App& app, const RepaintHandlePtr& repaint) {
    if (app.scanning || app.saving) {
        return;
    }
    if (app.scanner_index >= app.scanners.size()) {
        app.status_err(std::string(tr("Kein Scanner ausgewählt.")));
        return;
    }
    std::string device_id = app.scanners[app.scanner_index].id;
    app.scanning = true;
    app.cancel_flag->store(false);
    app.status_info(std::string(tr("Seite wird gescannt …")));
    ScanRequest request{app.worker_tx, std::move(device_id), app.scan_settings,
                        repaint,       app.cancel_flag,      app.next_demo_page};
    spawn_detached([request = std::move(request)]() mutable { scan_worker(std::move(request)); });
    app.next_demo_page += 3;
}

}  // namespace tv
