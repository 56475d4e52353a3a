#include <exception>
#include <utility>

#include "base/i18n.h"
#include "jobs/threads.h"
#include "scan/demo_scanner.h"
#include "scan/device_scan.h"
#include "scan/scan.h"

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

}  // namespace tv
