// The scan job for real scanners: a folder per scan, the filled scan script run by PowerShell,
// its output read line by line while the cancel flag is watched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "scan/scan.h"

namespace tv {

// Local time as "%H%M%S" followed directly by the process id.
std::string scan_stamp();
// <temporary folder>/Tevrin Velmora/ScanResultsTemp_<stamp>.
std::filesystem::path scan_folder(const std::filesystem::path& temp_dir, std::string_view stamp);

// The paper size in inches as the script reads it: the shortest text that reads back as the
// same 32-bit float, no exponent; "0" for automatic.
std::string paper_width_text(Paper paper);
std::string paper_height_text(Paper paper);

// The template with its nine placeholders filled in the fixed order, each over the whole text.
std::string fill_scan_script(std::string_view script_template, std::string_view device_id,
                             const std::filesystem::path& folder, std::string_view stamp,
                             const ScanSettings& settings);

// The embedded scan script template.
std::string_view scan_script_template();

// Runs on the scan thread; ends with exactly one final report on the request's channel. The scan
// folder (see make_scan_folder) is always made new, and kept open for the job's life: page files
// are opened and deleted through it. PowerShell runs in a process group of its own: a cancel, or
// the end of the program at once, kills the whole group, and the job removes its folder only
// once the group's output has ended (or after a short grace when something outside the group
// still holds it), on every way out. Once the output has ended, PowerShell gets a short while
// (SCRIPT_EXIT_GRACE) to end by itself before its group is killed; once PowerShell itself has
// ended, the rest of its group is killed at once, and the pages it reported are kept. A cancel
// after DONE leaves the scan finished. The end of the program removes the folder itself as soon
// as PowerShell has died, also while this thread is still busy with a page.
void run_device_scan(const ScanRequest& request);

}  // namespace tv
