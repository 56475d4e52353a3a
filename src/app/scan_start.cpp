/*
 * Turns the App's state into a background scan or scanner search. Each start sets its running flag
 * and status line first, then spawns the thread; when the spawn fails, the flag is cleared at once
 * and the error shown, since no worker message will ever clear it. A failed search leaves the
 * scanner list as it was, and an empty list gets the demo scanner.
 */
#include "app/scan_start.h"

#include <string>
#include <utility>

#include "base/i18n.h"
#include "jobs/threads.h"
#include "scan/scan.h"
#include "scan/scanner_search.h"

namespace tv {

void start_scan(App& app, const RepaintHandlePtr& repaint) {
    if (app.scanning || app.saving) {
        return;
    }
    // Also catches an empty scanner list, where any index is out of range.
    if (app.scanner_index >= app.scanners.size()) {
        app.status_err(std::string(tr("Kein Scanner ausgewählt.")));
        return;
    }
    std::string device_id = app.scanners[app.scanner_index].id;
    app.scanning = true;
    // The worker holds this same flag, so a cancel left over from an earlier scan must be cleared
    // before the new one starts.
    app.cancel_flag->store(false);
    app.status_info(std::string(tr("Seite wird gescannt …")));
    ScanRequest request{app.worker_tx, std::move(device_id), app.scan_settings,
                        repaint,       app.cancel_flag,      app.next_demo_page};
    const std::error_code failed = spawn_detached(
        [request = std::move(request)]() mutable { scan_worker(std::move(request)); });
    if (failed) {
        // No thread, so no ScanFinished or ScanError will come: the scan ends here.
        app.scanning = false;
        app.status_err(trf("Scannen fehlgeschlagen: {}", {start_failure_text(failed)}));
        return;
    }
    // Advanced only after a thread started; the request already carries the value from before the
    // increment.
    app.next_demo_page += 3;
}

void start_scanner_search(App& app, const RepaintHandlePtr& repaint) {
    app.scanner_search_running = true;
    app.status_info(std::string(tr("Scanner werden gesucht …")));
    if (const std::error_code failed = spawn_scanner_search(app.worker_tx, repaint)) {
        app.scanner_search_running = false;
        offer_demo_scanner_if_none(app);
        app.status_err(trf("Die Scannersuche konnte nicht gestartet werden: {}",
                           {start_failure_text(failed)}));
    }
}

void offer_demo_scanner_if_none(App& app) {
    if (app.scanners.empty()) {
        app.scanners.push_back(demo_scanner());
        app.scanner_index = 0;
    }
}

}  // namespace tv
