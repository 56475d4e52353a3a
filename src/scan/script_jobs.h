// The PowerShell jobs under way, device scans and scanner searches alike, so that the end of the
// program can stop them and wait until their processes (and a scan's folder) are gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

#include "base/unique_fd.h"
#include "scan/child_process.h"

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

// A job's PowerShell, its process group on record from the start until just before the child
// is reaped: the end of the program kills the group itself instead of waiting until the job's
// thread looks, which may be busy with a page. Once reaped, the group's number may be given to
// an unrelated group, so it leaves the record first. When the program has begun to end already,
// the group is killed as it comes.
class RecordedChild {
public:
    explicit RecordedChild(ChildProcess child);
    // Off the record, then killed and reaped with the child.
    ~RecordedChild();
    RecordedChild(const RecordedChild&) = delete;
    RecordedChild& operator=(const RecordedChild&) = delete;

    UniqueFd take_stdout() { return child_.take_stdout(); }
    void kill() { child_.kill(); }
    // Off the record, then waits for the end.
    void wait();

private:
    void forget();

    ChildProcess child_;
    pid_t group_ = -1;
};

// True once the program has begun to end: a running job stops as on a cancel, without waiting
// for PowerShell to fall silent.
bool script_jobs_stopping();

// For the end of the program, on any thread: every job under way stops, its PowerShell's
// process group killed at once, and the call waits until each job has cleaned up after itself,
// at most limit. False when a job was still running then. Jobs that begin afterwards start
// nothing.
bool end_script_jobs(std::chrono::milliseconds limit);

// Test seam: jobs are admitted again after end_script_jobs, as in a program that has not begun
// to end. Only while no job runs.
void reopen_script_jobs();

namespace script_job_detail {
// Throws std::bad_alloc where the test seam says so; see fail_reader_setups.
void check_reader_setup_seam();
}  // namespace script_job_detail

// Test seam: the next `count` jobs run out of memory between PowerShell's start and the start of
// its reader, as an allocation there can; 0 ends the failures.
void fail_reader_setups(std::size_t count);

}  // namespace tv
