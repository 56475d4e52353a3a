// The PowerShell jobs under way, device scans and scanner searches alike, so that the end of the
// program can stop them and wait until their processes (and a scan's folder) are gone.
#pragma once

#include <chrono>

namespace tv {

// How long a job waits on a silent PowerShell before it looks again whether to stop.
inline constexpr std::chrono::milliseconds SCAN_POLL_INTERVAL{150};

// One job's place among the running ones, from its start to the end of its clean-up. A job
// that comes after the program began to end is not admitted and starts nothing.
class ScriptJob {
public:
    ScriptJob();
    ~ScriptJob();
    ScriptJob(const ScriptJob&) = delete;
    ScriptJob& operator=(const ScriptJob&) = delete;
    bool admitted() const { return admitted_; }

private:
    bool admitted_ = false;
};

// True once the program has begun to end: a running job stops as on a cancel, without waiting
// for PowerShell to fall silent.
bool script_jobs_stopping();

// For the end of the program, on any thread: every job under way stops, and the call waits
// until each one has killed its processes and cleaned up after itself, at most limit. False
// when a job was still running then. Jobs that begin afterwards start nothing.
bool end_script_jobs(std::chrono::milliseconds limit);

}  // namespace tv
