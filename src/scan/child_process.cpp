#include "scan/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tv {

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        this->~ChildProcess();
        pid_ = o.pid_;
        stdout_fd_ = o.stdout_fd_;
        o.pid_ = -1;
        o.stdout_fd_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
    }
    if (pid_ > 0) {
        kill();
        wait();
    }
}

int ChildProcess::take_stdout() {
    const int fd = stdout_fd_;
    stdout_fd_ = -1;
    return fd;
}

void ChildProcess::kill() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        // Should the group have gone another way, the child itself still ends.
        ::kill(pid_, SIGKILL);
    }
}

void ChildProcess::wait() {
    if (pid_ <= 0) {
        return;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

Expected<ChildProcess> spawn_child(const std::string& program,
                                   const std::vector<std::string>& args) {
    // Close-on-exec keeps the write end out of every other child that a concurrent thread
    // starts meanwhile; otherwise our reader would not see the end of the output until that
    // unrelated child ended too.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return Error{std::strerror(errno)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    // A group of its own: a child that starts further processes (PowerShell its helpers, a
    // script its tools) could leave them holding our pipe and writing into our folders after
    // the child itself was killed; killing the group ends them with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return Error{std::strerror(rc)};
    }
    return ChildProcess(pid, fds[0]);
}

}  // namespace tv
