#include <utility>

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
    run_scan(request);
}

}  // namespace tv
