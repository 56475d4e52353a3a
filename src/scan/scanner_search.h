// The scanner search: the WIA devices that a small PowerShell script lists, then the demo
// scanner, so that a connected scanner is the one chosen by default.
#pragma once

#include <chrono>
#include <vector>

#include "base/expected.h"

#include "scan/scan.h"

namespace tv {

// PowerShell gets this long to list the devices before it is killed.
inline constexpr std::chrono::milliseconds DEVICE_SEARCH_LIMIT{20000};

// The devices in the order WIA gives them. Empty when there is no PowerShell on the search path,
// or when it fails, prints nothing usable, runs past the limit or is still running when the
// program ends (it is killed then). A PowerShell that stays after its output has ended is
// killed after SCRIPT_EXIT_GRACE; what it listed counts, as it does for one that ended but left a
// process of its group holding the output, which is killed at once. An error, the reason, when the
// search could not run at all: PowerShell refused for another reason, no output from it, its reader
// thread refused. May throw std::bad_alloc.
Expected<std::vector<ScannerInfo>> list_devices(std::chrono::milliseconds limit);

// The demo scanner's entry, named in the current language.
ScannerInfo demo_scanner();

// The scanner-search thread's body: the devices, the demo scanner last, as ScannersFound; a
// search that could not run (or ran out of memory) reports ScannerSearchNotRun instead, so
// that the list it would have replaced stays. The end of the program (end_script_jobs) waits
// for it; one that begins after asks for no devices. First it removes the scan folders that
// killed runs left (remove_stale_scan_folders).
void list_scanners_worker(const WorkerSender& sender, const RepaintHandlePtr& repaint,
                          std::chrono::milliseconds limit = DEVICE_SEARCH_LIMIT);

}  // namespace tv
