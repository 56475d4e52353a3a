#include "scan/scanner_search.h"

#include <unistd.h>

#include <algorithm>

#include "base/assets.h"
#include "base/i18n.h"
#include "jobs/threads.h"
#include "scan/powershell.h"
#include "scan/scan_output.h"
#include "scan/script_jobs.h"

namespace tv {
namespace {

std::string_view list_script() {
    const auto bytes = asset("list_scanners.ps1");
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::vector<ScannerInfo> list_devices(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto started = start_powershell(list_script());
    if (!started) {
        return {};
    }
    ChildProcess powershell = std::move(started).value();
    const int out_fd = powershell.take_stdout();
    if (out_fd < 0) {
        return {};
    }
    std::vector<ScannerInfo> devices;
    bool done = false;
    bool failed = false;
    {
        auto [line_tx, line_rx] = make_channel<std::string>();
        if (spawn_detached([out_fd, tx = std::move(line_tx)]() mutable {
                forward_output_lines(out_fd, std::move(tx));
            })) {
            // Without a reader the listing fails like any other: the loop below ends at once,
            // and the script must not be left blocked on a full pipe.
            ::close(out_fd);
            powershell.kill();
            failed = true;
        }
        for (;;) {
            // Looked at every poll interval: the end of the program does not wait for the limit.
            if (script_jobs_stopping()) {
                powershell.kill();
                failed = true;
                break;
            }
            auto line = line_rx.recv_until(
                std::min(deadline, std::chrono::steady_clock::now() + SCAN_POLL_INTERVAL));
            if (!line) {
                if (line_rx.disconnected()) {
                    break;
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    powershell.kill();
                    failed = true;
                    break;
                }
                continue;
            }
            const LineFields f = split_fields(*line);
            if (f.first == "DEVICE" && f.second && !f.second->empty() && f.third) {
                devices.push_back({std::string(*f.second), std::string(*f.third)});
            } else if (f.first == "DONE") {
                done = true;
            } else if (f.first == "ERROR") {
                failed = true;
            }
        }
    }
    powershell.wait();
    if (failed || !done) {
        return {};
    }
    return devices;
}

void list_scanners_worker(const WorkerSender& sender, const RepaintHandlePtr& repaint,
                          std::chrono::milliseconds limit) {
    // Held until the report is out, so that the end of the program waits for all of it.
    const ScriptJob running;
    std::vector<ScannerInfo> scanners;
    try {
        if (running.admitted()) {
            scanners = list_devices(limit);
        }
    } catch (const std::exception&) {
        // Like every other failure of the device listing: no devices, the demo scanner stays.
        scanners.clear();
    }
    scanners.push_back({DEMO_SCANNER_ID, std::string(tr("Demo-Scanner (Testmodus)"))});
    send_to_ui(sender, repaint, ScannersFound{std::move(scanners)});
}

std::error_code spawn_scanner_search(WorkerSender sender, RepaintHandlePtr repaint) {
    return spawn_detached([sender = std::move(sender), repaint = std::move(repaint)] {
        list_scanners_worker(sender, repaint);
    });
}

std::string scanner_display_name(const ScannerInfo& info) {
    if (info.id == DEMO_SCANNER_ID) {
        return std::string(tr("Demo-Scanner (Testmodus)"));
    }
    return info.name;
}

}  // namespace tv
