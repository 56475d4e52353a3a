#include <utility>

#include "i18n.h"
#include "scan/demo_scanner.h"
#include "scan/device_scan.h"
#include "scan/scan.h"
#include "scan/threads.h"

namespace tv {

void send_to_ui(const WorkerSender& sender, const RepaintHandlePtr& repaint, WorkerMsg msg) {
    // A failed send means the window is gone; the message is dropped.
    sender.send(std::move(msg));
    if (repaint) {
        repaint->request_repaint();
    }
}

void run_scan(const ScanRequest& request) {
    if (request.device_id == DEMO_SCANNER_ID) {
        run_demo_scan(request);
    } else {
        run_device_scan(request);
    }
}

void scan_worker(ScanRequest request) {
    // Every scan sends its final message: an exception would otherwise end the program and
    // take every unsaved page with it, or at least leave the scan marker set for good.
    try {
        run_scan(request);
    } catch (const std::exception& e) {
        send_to_ui(request.sender, request.ctx,
                   ScanError{trf("Scannen fehlgeschlagen: {}", {failure_text(e)})});
    }
}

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
