#include "scan/scanner_search.h"

#include <algorithm>
#include <optional>

#include "base/assets.h"
#include "base/i18n.h"
#include "jobs/threads.h"
#include "scan/powershell.h"
#include "scan/scan_folder.h"
#include "scan/scan_output.h"
#include "scan/script_jobs.h"

namespace tv {
namespace {

std::string_view list_script() {
    const auto bytes = asset("list_scanners.ps1");
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Expected<std::vector<ScannerInfo>> list_devices(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto reader_stop = make_reader_stop();
    if (!reader_stop) {
        return Error{reader_stop.error()};
    }
    bool not_on_path = false;
    auto started = start_powershell(list_script(), &not_on_path);
    if (!started) {
        // No PowerShell at all is the usual case away from Windows, not a failure; one that is
        // there but cannot be started is.
        if (not_on_path) {
            return std::vector<ScannerInfo>{};
        }
        return Error{started.error()};
    }
    RecordedChild powershell(std::move(started).value());
    UniqueFd output = powershell.take_stdout();
    if (!output) {
        return Error{std::string(tr("Keine Ausgabe vom Scanner-Treiber."))};
    }
    std::vector<ScannerInfo> devices;
    bool done = false;
    bool failed = false;
    {
        // Its stop is closed at the latest with this scope.
        OutputReader reader =
            start_output_reader(std::move(output), std::move(reader_stop).value());
        if (reader.not_started) {
            return Error{start_failure_text(reader.not_started)};
        }
        Receiver<std::string>& line_rx = reader.lines;
        for (;;) {
            // Looked at every poll interval: the end of the program does not wait for the limit.
            if (script_jobs_stopping()) {
                powershell.kill();
                failed = true;
                break;
            }
            auto line = line_rx.recv_until(
                std::min(deadline, std::chrono::steady_clock::now() + SCAN_POLL_INTERVAL));
            if (line) {
                const LineFields f = split_fields(*line);
                if (f.first == "DEVICE" && f.second && !f.second->empty() && f.third) {
                    devices.push_back({std::string(*f.second), std::string(*f.third)});
                } else if (f.first == "DONE") {
                    done = true;
                } else if (f.first == "ERROR") {
                    failed = true;
                }
            } else if (line_rx.disconnected()) {
                break;
            } else if (std::chrono::steady_clock::now() >= deadline) {
                powershell.kill();
                failed = true;
                break;
            }
            // A script that ended but left a helper holding the output has listed all it will.
            powershell.release_output_after_end(reader.stop);
        }
    }
    // A script that closed its output but stays is killed after a short while; the devices it
    // listed before still count.
    powershell.finish();
    if (failed || !done) {
        return std::vector<ScannerInfo>{};
    }
    return devices;
}

void list_scanners_worker(const WorkerSender& sender, const RepaintHandlePtr& repaint,
                          std::chrono::milliseconds limit) {
    // Held until the report is out, so that the end of the program waits for all of it.
    const ScriptJob running;
    std::vector<ScannerInfo> scanners;
    std::optional<std::string> not_run;
    try {
        if (running.admitted()) {
            // Every start of the program searches for scanners, away from the window's thread:
            // the place to clear away what runs that were killed left behind (a new search
            // looks again, which costs a glance at the temporary folder's names and the user's
            // small folders in it).
            remove_stale_scan_folders();
            auto listed = list_devices(limit);
            if (listed) {
                scanners = std::move(listed).value();
            } else {
                not_run = listed.error();
            }
        }
    } catch (const std::exception& e) {
        // Without the memory to start or to follow the listing it could not run either.
        not_run = failure_text(e);
    }
    if (not_run) {
        send_to_ui(sender, repaint, ScannersFound{ScannerSearchNotRun{std::move(*not_run)}});
        return;
    }
    scanners.push_back(demo_scanner());
    send_to_ui(sender, repaint, ScannersFound{std::move(scanners)});
}

std::error_code spawn_scanner_search(WorkerSender sender, RepaintHandlePtr repaint) {
    return spawn_detached([sender = std::move(sender), repaint = std::move(repaint)] {
        list_scanners_worker(sender, repaint);
    });
}

ScannerInfo demo_scanner() {
    return {DEMO_SCANNER_ID, std::string(tr("Demo-Scanner (Testmodus)"))};
}

std::string scanner_display_name(const ScannerInfo& info) {
    if (info.id == DEMO_SCANNER_ID) {
        return std::string(tr("Demo-Scanner (Testmodus)"));
    }
    return info.name;
}

}  // namespace tv
