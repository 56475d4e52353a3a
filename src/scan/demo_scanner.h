// The built-in demo scanner: a slow pretend scanner that delivers synthetic A4 test pages.
#pragma once

#include <chrono>

#include "scan/scan.h"

namespace tv {

inline constexpr std::chrono::milliseconds DEMO_FIRST_WAIT{900};
inline constexpr std::chrono::milliseconds DEMO_PAGE_WAIT{400};

// Runs on the scan thread; ends with one ScanFinished. Touches no file, starts no process.
void run_demo_scan(const ScanRequest& request);

}  // namespace tv
