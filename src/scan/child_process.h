// Child processes started without a shell: the program looked up on the search path, standard
// input empty, standard output piped to us, error output discarded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/expected.h"

namespace tv {

// Owns the process until it has been waited for; a child still running when this is destroyed
// is killed and reaped, so no zombie outlives its owner.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(pid_t pid, int stdout_fd) : pid_(pid), stdout_fd_(stdout_fd) {}
    ChildProcess(ChildProcess&& o) noexcept { *this = std::move(o); }
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The read end of the child's standard output; the caller owns it afterwards. -1 when the
    // child offers none or it was taken already.
    int take_stdout();
    // SIGKILL; a failure (the child has already ended) is ignored.
    void kill();
    // Waits for the end, repeating the wait when a signal interrupts it.
    void wait();

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
};

// The error text is the operating system's description of the failure.
Expected<ChildProcess> spawn_child(const std::string& program,
                                   const std::vector<std::string>& args);

}  // namespace tv
