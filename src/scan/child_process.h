// Child processes started without a shell: the program looked up on the search path, standard
// input empty, standard output piped to us, error output discarded, in a process group of its
// own so that whatever it starts in turn can be ended with it, however the program itself ends.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/unique_fd.h"

namespace tv {

// Owns the process until it has been waited for; a child still running when this is destroyed
// is killed with its group and reaped, so no zombie outlives its owner.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(pid_t pid, UniqueFd stdout_fd) : pid_(pid), stdout_fd_(std::move(stdout_fd)) {}
    ChildProcess(ChildProcess&& o) noexcept { *this = std::move(o); }
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The child's process id, which is also its group's; -1 once it has been waited for.
    pid_t pid() const { return pid_; }
    // The read end of the child's standard output; the caller owns it afterwards. Empty when
    // the child offers none or it was taken already.
    UniqueFd take_stdout() { return std::move(stdout_fd_); }
    // Ends the job: see kill_job. Only before wait(): the group's number stays ours while the
    // child is unreaped.
    void kill();
    // Waits for the end, repeating the wait when a signal interrupts it.
    void wait();
    // Whether the child has ended, without reaping it: until wait() it stays a zombie and its
    // number (its group's) stays ours. Also true once it is no child of ours any more.
    bool has_ended() const;
    // Waits until has_ended(), without reaping.
    void wait_for_end() const;

private:
    pid_t pid_ = -1;
    UniqueFd stdout_fd_;
};

// Ends the job that the unreaped watcher leads: a running watcher is asked to kill every process
// of the job, also those that left its group, and then its group with itself, which takes a few
// milliseconds; once it has ended, what stayed in its group is killed at once. A failure (the
// group has already ended) is ignored. Any thread of the parent.
void kill_job(pid_t watcher);

// Whether the unreaped child pid has ended, without reaping it (it stays a zombie, its number
// ours); also true when it is no child of ours (any more). Any thread of the parent.
bool child_has_ended(pid_t pid);

// Where a shell would find `program`: a name holding "/" as it is; else the first regular file
// of that name that may be run, in the folders of `path` (a colon-separated list as in PATH; an
// empty entry is the current folder; none: the system's default search path). Folders that may
// not be searched are passed over. Failure: error_number ENOENT when no folder holds the program,
// EACCES when only files that may not be run were found, with the system's text.
Expected<std::string> find_program(std::string_view program, std::optional<std::string_view> path,
                                   int& error_number);

// The program is found as find_program finds it on PATH; a file without an interpreter line is
// run by /bin/sh, as a shell runs it. The error text is the operating system's description of
// the failure; not_on_path, when given, is set when no such program is on the search path, and
// only then: a program that was found but cannot be started (it may not be run, its interpreter
// or loader is missing, no descriptors are left) is a failure of its own, whatever its errno.
// The program starts with the default action for every signal and no signal blocked, whatever
// the calling thread ignores or blocks, but for what the program's parent set to be ignored.
//
// The ChildProcess is a small watcher that leads the group, runs the program as its child and
// ends as the program ends. Should this process end without ending the job (any signal, SIGKILL
// and crashes included), the watcher ends it.
Expected<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                   bool* not_on_path = nullptr);

}  // namespace tv
