#include "scan/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/inherited_signals.h"

extern char** environ;

namespace tv {

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        this->~ChildProcess();
        pid_ = o.pid_;
        stdout_fd_ = std::move(o.stdout_fd_);
        o.pid_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    stdout_fd_.reset();
    if (pid_ > 0) {
        kill();
        wait();
    }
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

namespace {

// waitid with WNOWAIT: the child's end is seen, its zombie stays. False while it runs.
bool ended(pid_t pid, int flags) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags) == 0) {
            return info.si_pid != 0;
        }
        if (errno != EINTR) {
            // ECHILD: someone else reaped it; there is nothing left to wait for.
            return true;
        }
    }
}

}  // namespace

bool child_has_ended(pid_t pid) {
    return ended(pid, WNOHANG);
}

bool ChildProcess::has_ended() const {
    return pid_ <= 0 || child_has_ended(pid_);
}

void ChildProcess::wait_for_end() const {
    if (pid_ > 0) {
        ended(pid_, 0);
    }
}

namespace {

// The attributes and file actions of one start, released on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The search path when PATH is not set, as the C library's own search takes it.
std::string default_search_path() {
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n == 0) {
        return "/bin:/usr/bin";
    }
    std::string path(n, '\0');
    ::confstr(_CS_PATH, path.data(), n);
    path.resize(n - 1);
    return path;
}

}  // namespace

Expected<std::string> find_program(std::string_view program, std::optional<std::string_view> path,
                                   int& error_number) {
    const auto failed = [&](int err) {
        error_number = err;
        return Error{std::strerror(err)};
    };
    error_number = 0;
    if (program.empty()) {
        return failed(ENOENT);
    }
    if (program.find('/') != std::string_view::npos) {
        return std::string(program);
    }
    const std::string fallback = path ? std::string() : default_search_path();
    std::string_view folders = path ? *path : std::string_view(fallback);
    bool found_unrunnable = false;
    for (;;) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        // An empty entry is the current folder, as for a shell.
        std::string candidate = folder.empty() ? "./" : std::string(folder) + "/";
        candidate += program;
        struct stat st {};
        // A folder that may not be searched, holds no such file or is no folder at all is passed
        // over like any other that does not hold the program.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
                return candidate;
            }
            // As a shell: a later folder may still hold one that may be run.
            found_unrunnable = true;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        folders.remove_prefix(colon + 1);
    }
    return failed(found_unrunnable ? EACCES : ENOENT);
}

Expected<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                   bool* not_on_path) {
    const auto failed = [](int err) { return Error{std::strerror(err)}; };
    if (not_on_path) {
        *not_on_path = false;
    }
    const char* search_path = std::getenv("PATH");
    int not_found = 0;
    const auto found = find_program(
        program, search_path ? std::optional<std::string_view>(search_path) : std::nullopt,
        not_found);
    if (!found) {
        if (not_on_path) {
            *not_on_path = not_found == ENOENT;
        }
        return failed(not_found);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    // Close-on-exec keeps the write end out of every other child that a concurrent thread
    // starts meanwhile; otherwise our reader would not see the end of the output until that
    // unrelated child ended too.
    PipeFds out;
    if (const int err = make_pipe(out, O_CLOEXEC)) {
        return failed(err);
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);

    // A group of its own: a child that starts further processes (PowerShell its helpers, a
    // script its tools) could leave them holding our pipe and writing into our folders after
    // the child itself was killed; killing the group ends them with it.
    //
    // The program ignores some signals (a full disk is an error to report, not a reason to
    // die) and blocks the ones that end it in every thread, so that one thread takes them;
    // ignored signals and the mask would both pass to the child, which then could be neither
    // interrupted nor ended by them. What the program's own parent set to be ignored is passed
    // on ignored, as a shell passes it on.
    sigset_t every_signal;
    sigemptyset(&every_signal);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP && !ignored_at_start(sig)) {
            sigaddset(&every_signal, sig);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attr, &every_signal);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&setup.attr, 0);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, found->c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) {
        // ENOENT here is a missing interpreter or loader of the file found, not a missing program.
        return failed(rc);
    }
    // The child's copy is all it needs; ours would keep the output open after the child's end.
    out.write.reset();
    return ChildProcess(pid, std::move(out.read));
}

}  // namespace tv
