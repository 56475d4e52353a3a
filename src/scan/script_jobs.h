// The PowerShell jobs under way, device scans and scanner searches alike, so that the end of the
// program can stop them and wait until their processes (and a scan's folder) are gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/expected.h"
#include "base/unique_fd.h"
#include "jobs/channel.h"
#include "scan/child_process.h"

namespace tv {

// How long a job waits on a silent PowerShell before it looks again whether to stop.
inline constexpr std::chrono::milliseconds SCAN_POLL_INTERVAL{150};
// How long PowerShell may stay after its output has ended before its group is killed: a script
// that closed its output is done, and one that never exits must not hold the job.
inline constexpr std::chrono::milliseconds SCRIPT_EXIT_GRACE{3000};
// How long a job gives the processes whose group it killed to let go of the output before it
// tells its reader to give up: one that left the group is beyond reach and may hold it for ever.
inline constexpr std::chrono::milliseconds KILLED_OUTPUT_GRACE{1000};

class OwnedScanFolder;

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

// A job's PowerShell, its process group on record from the start until the child is reaped: the
// end of the program kills the group itself instead of waiting until the job's thread looks,
// which may be busy with a page, and removes a scan's folder as soon as the child has died. The
// child is reaped under the record's lock and leaves the record with it, as its group's number
// may then be given to an unrelated group. When the program has begun to end already, the group
// is killed as it comes.
class RecordedChild {
public:
    // folder: the scan folder the child writes into, if any.
    explicit RecordedChild(ChildProcess child, std::shared_ptr<OwnedScanFolder> folder = {});
    // Killed with its group, reaped and off the record.
    ~RecordedChild();
    RecordedChild(const RecordedChild&) = delete;
    RecordedChild& operator=(const RecordedChild&) = delete;

    UniqueFd take_stdout() { return child_.take_stdout(); }
    // Ends the job (see kill_job); a child reaped already is left alone.
    void kill() { child_.kill(); }
    // For the loop that reads the output, after every line and every poll interval: once the
    // child itself has ended, the script is over, and what it left in its group (a helper that
    // still holds the output) is killed, so that the output ends with what the child wrote.
    // KILLED_OUTPUT_GRACE later, stop_reader is closed, which tells the reader to give up on a
    // process beyond reach that still holds it.
    void release_output_after_end(UniqueFd& stop_reader);
    // Waits for the end without limit, then reaps the child; only after kill().
    void wait();
    // For a child whose output has ended: waits at most SCRIPT_EXIT_GRACE for it to end by itself,
    // looking at stop() and whether the program began to end every poll interval; then, or as
    // soon as either holds, kills its group. Reaped in the end either way; true when it ended by
    // itself. Whatever it left running in its group is killed as it is reaped.
    bool finish(const std::function<bool()>& stop = {});

private:
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    void reap();

    ChildProcess child_;
    // Readable once the child has ended, where the system offers one; else the wait polls.
    UniqueFd pidfd_;
    // The child's number while it is on record.
    pid_t group_ = -1;
    // When the reader is to give up, once the child has been seen ended.
    std::optional<std::chrono::steady_clock::time_point> release_output_by_;
};

// True once the program has begun to end: a running job stops as on a cancel, without waiting
// for PowerShell to fall silent.
bool script_jobs_stopping();

// For the end of the program, on any thread: every job under way stops, its PowerShell's
// process group killed at once, a scan's folder removed as soon as its PowerShell has died, and
// the call waits until each job has cleaned up after itself, at most limit. False when a job was
// still running then. Jobs that begin afterwards start nothing.
bool end_script_jobs(std::chrono::milliseconds limit);

// Test seam: jobs are admitted again after end_script_jobs, as in a program that has not begun
// to end. Only while no job runs.
void reopen_script_jobs();

// The reader of a job's PowerShell output: forward_output_lines on a thread of its own.
struct OutputReader {
    Receiver<std::string> lines;
    // Closing it tells the reader to give up on the output, which a process beyond reach may
    // hold.
    UniqueFd stop;
    // Set when the reader's thread could not start. The output went with its body, so the
    // script is not left blocked on a full pipe that nobody reads, and so did the other end of
    // `lines`, which end at once.
    std::error_code not_started;
};

// The pipe whose closed write end tells a reader to give up, made before PowerShell starts: a
// job without it could wait for ever on a process beyond reach that holds the output, so a job
// that cannot make it starts nothing. The error is the system's text.
Expected<PipeFds> make_reader_stop();

// Starts the reader of `output`, told to give up through `stop` (from make_reader_stop). Throws
// std::bad_alloc without the memory to set it up (and where the test seam says so; see
// fail_reader_setups).
OutputReader start_output_reader(UniqueFd output, PipeFds stop);

// Test seam: the time PowerShell may stay after its output has ended, SCRIPT_EXIT_GRACE unless set.
void set_script_exit_grace(std::chrono::milliseconds grace);

// Test seam: the next `count` jobs run out of memory between PowerShell's start and the start of
// its reader, as an allocation there can; 0 ends the failures.
void fail_reader_setups(std::size_t count);

}  // namespace tv
