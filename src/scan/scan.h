// The scan request, the scanner search and the scan worker (demo scanner and device scan).
// Layer: scanning engine (demo pages, the PowerShell job, its output); uses base/, imaging/,
// straighten/ and jobs/, never the application.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "imaging/picture.h"
#include "jobs/repaint.h"
#include "jobs/worker_msg.h"
#include "scan/scan_settings.h"

namespace tv {

struct ScanRequest {
    WorkerSender sender;
    std::string device_id;
    ScanSettings settings;
    RepaintHandlePtr ctx;
    CancelFlag cancel_flag;
    std::size_t first_page_no = 1;
};

// Starts a detached thread that lists the scanners and sends ScannersFound. Empty on success;
// otherwise why no thread could be started (then nothing is sent).
[[nodiscard]] std::error_code spawn_scanner_search(WorkerSender sender, RepaintHandlePtr repaint);
std::string scanner_display_name(const ScannerInfo& info);

// The scan thread's body: the demo scan for the device id "demo" (exact bytes), else the device
// scan. Owns the request until the job has sent its final report.
void scan_worker(ScanRequest request);
void run_scan(const ScanRequest& request);

// Sends one message, then asks for a repaint; a failed send is dropped.
void send_to_ui(const WorkerSender& sender, const RepaintHandlePtr& repaint, WorkerMsg msg);

// The synthetic test page of the demo scanner and the resolution it was drawn at.
std::pair<Picture, float> demo_page(std::size_t page_no, std::uint32_t dpi, ColourMode mode);

}  // namespace tv
