#include "scan/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
        kill_job(pid_);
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

// What the program sends the watcher to end the job; see kill_job.
constexpr int END_JOB = SIGTERM;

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

void kill_job(pid_t watcher) {
    if (!child_has_ended(watcher)) {
        // Also stopped, it must take the request.
        ::kill(watcher, END_JOB);
        ::kill(watcher, SIGCONT);
        return;
    }
    // What stayed in its group after it ended.
    ::kill(-watcher, SIGKILL);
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

namespace {

// What the watcher gets when the program may be gone: the parent-death signal, which the system
// sends as each thread that is the watcher's parent ends, the program's last one included; the
// watcher then looks whether its parent is still the program.
constexpr int PARENT_GONE = SIGHUP;

// Everything the processes between fork and exec need, made beforehand: after a fork in a
// program with threads, only calls that are safe in a signal handler may be made.
struct StartPlan {
    pid_t program = -1;
    const char* path = nullptr;
    char** argv = nullptr;
    // The same run through the shell, for a file without an interpreter line.
    char** shell_argv = nullptr;
    char** envp = nullptr;
    // The signals whose disposition PowerShell must be given, as they would be wrong after the
    // exec otherwise: a positive number to its default action, a negative one to be ignored.
    int signal_changes[NSIG] = {};
    int signal_change_count = 0;
    int open_max = 1024;
};

// Tells the program why PowerShell could not be started; the pipe closes unseen on success.
void report_errno(int fd, int err) {
    while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
}

// Closes every descriptor but keep_a and keep_b (-1: none).
void close_all_but(int keep_a, int keep_b, int open_max) {
    int keep[2] = {std::min(keep_a, keep_b), std::max(keep_a, keep_b)};
    unsigned from = 0;
    for (const int k : keep) {
        if (k < 0) {
            continue;
        }
        if (static_cast<unsigned>(k) > from) {
#ifdef SYS_close_range
            if (::syscall(SYS_close_range, from, static_cast<unsigned>(k) - 1, 0) == 0) {
                from = static_cast<unsigned>(k) + 1;
                continue;
            }
#endif
            for (unsigned fd = from; fd < static_cast<unsigned>(k); ++fd) {
                ::close(static_cast<int>(fd));
            }
        }
        from = static_cast<unsigned>(k) + 1;
    }
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, from, ~0U, 0) == 0) {
        return;
    }
#endif
    for (int fd = static_cast<int>(from); fd < open_max; ++fd) {
        ::close(fd);
    }
}

// Puts fd on `target` (taken over if open) and closes the original.
bool move_fd(int fd, int target) {
    if (fd == target) {
        return true;
    }
    if (::dup2(fd, target) < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// The descriptor above 2, close-on-exec, that stands for fd; fd itself is closed.
int above_standard(int fd) {
    if (fd > 2) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

[[noreturn]] void run_powershell(const StartPlan& plan, int out_fd, int report_fd) {
    int err = 0;
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in < 0 || !move_fd(null_in, 0) || ::dup2(out_fd, 1) < 0) {
        err = errno;
    }
    const int null_out = err == 0 ? ::open("/dev/null", O_WRONLY) : -1;
    if (err == 0 && (null_out < 0 || !move_fd(null_out, 2))) {
        err = errno;
    }
    if (err == 0) {
        // The program ignores some signals (a full disk is an error to report, not a reason to
        // die) and blocks those that end it; PowerShell must be one that they interrupt and end.
        // What the program's own parent set to be ignored stays ignored, as a shell passes it on.
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < plan.signal_change_count; ++i) {
            const int change = plan.signal_changes[i];
            action.sa_handler = change > 0 ? SIG_DFL : SIG_IGN;
            ::sigaction(change > 0 ? change : -change, &action, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The pages it saves must be readable to the program whatever umask the user has; what
        // the umask keeps from others stays kept.
        ::umask(::umask(0) & 077);
        ::execve(plan.path, plan.argv, plan.envp);
        err = errno;
        if (err == ENOEXEC) {
            // A file without an interpreter line is a shell script, as for a shell.
            ::execve(plan.shell_argv[0], plan.shell_argv, plan.envp);
            err = errno;
        }
    }
    report_errno(report_fd, err);
    ::_exit(127);
}

// Writes the decimal digits of n > 0 at `at`; returns the end. Plain code, as all that follows:
// the watcher is a fork of a program with threads.
char* put_decimal(char* at, long n) {
    char digits[24];
    int count = 0;
    for (; n > 0; n /= 10) {
        digits[count++] = static_cast<char>('0' + n % 10);
    }
    while (count > 0) {
        *at++ = digits[--count];
    }
    return at;
}

// SIGKILL to each process in a children list of /proc (numbers between spaces); false when the
// list cannot be read.
bool kill_listed(const char* list) {
    const int fd = ::open(list, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[512];
    pid_t pid = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                pid = pid * 10 + (buffer[i] - '0');
            } else {
                if (pid > 0) {
                    ::kill(pid, SIGKILL);
                }
                pid = 0;
            }
        }
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
    }
    ::close(fd);
    return true;
}

// The end of the job: every process it started, also one that has left the group (setsid), then
// the group with the watcher. The watcher is the job's subreaper: a process killed hands its
// children to it, so its children are killed round after round until none is left. One that does
// not die at once (in a call on a hung file system) is waited for about a second at most.
[[noreturn]] void end_job() {
    char list[64] = "/proc/self/task/";
    char* end = put_decimal(list + std::strlen(list), ::getpid());
    std::memcpy(end, "/children", sizeof "/children");
    constexpr timespec PAUSE{0, 2'000'000};
    constexpr int MOST_ROUNDS = 500;
    for (int round = 0; round < MOST_ROUNDS && kill_listed(list); ++round) {
        pid_t reaped = 0;
        while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (reaped < 0 && errno == ECHILD) {
            break;
        }
        ::nanosleep(&PAUSE, nullptr);
    }
    ::kill(0, SIGKILL);
    ::_exit(127);
}

// The first process of the job's group. It outlives the program only as long as it takes to
// notice: whatever ends the program (SIGKILL and crashes included), the system tells the watcher,
// which ends the job. So it does when the program asks. Otherwise it waits for PowerShell and
// ends as it ends, so that the job sees PowerShell's end as the watcher's.
[[noreturn]] void run_watcher(const StartPlan& plan, int out_fd, int report_fd) {
    // Signals were blocked before the fork; the ones waited for below stay so.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, PARENT_GONE);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (::getppid() != plan.program) {
        // The program ended before the watch was set.
        ::_exit(127);
    }
    // Nothing of the program's stays open here: a scan folder's lock would otherwise outlive it,
    // and the next start would take the folder for one in use.
    close_all_but(out_fd, report_fd, plan.open_max);
    out_fd = above_standard(out_fd);
    report_fd = above_standard(report_fd);
    if (out_fd < 0 || report_fd < 0) {
        if (report_fd >= 0) {
            report_errno(report_fd, errno);
        }
        ::_exit(127);
    }
    // Inherited as ignored, SIGCHLD would have PowerShell reaped unseen.
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &deflt, nullptr);
    const pid_t powershell = ::fork();
    if (powershell == 0) {
        run_powershell(plan, out_fd, report_fd);
    }
    if (powershell < 0) {
        report_errno(report_fd, errno);
        ::_exit(127);
    }
    ::close(out_fd);
    ::close(report_fd);

    sigset_t awaited;
    sigemptyset(&awaited);
    sigaddset(&awaited, SIGCHLD);
    sigaddset(&awaited, PARENT_GONE);
    sigaddset(&awaited, END_JOB);
    for (;;) {
        siginfo_t info{};
        if (::sigwaitinfo(&awaited, &info) == END_JOB || ::getppid() != plan.program) {
            end_job();
        }
        int status = 0;
        if (::waitpid(powershell, &status, WNOHANG) == powershell) {
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
}

// Waits for the watcher's report: 0 once PowerShell runs, else why it could not be started.
int read_report(int fd) {
    int err = 0;
    std::size_t got = 0;
    while (got < sizeof err) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof err ? err : 0;
}

}  // namespace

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
    static char shell[] = "/bin/sh";
    std::vector<char*> shell_argv{shell, const_cast<char*>(found->c_str())};
    shell_argv.insert(shell_argv.end(), argv.begin() + 1, argv.end());

    StartPlan plan;
    plan.program = ::getpid();
    plan.path = found->c_str();
    plan.argv = argv.data();
    plan.shell_argv = shell_argv.data();
    plan.envp = environ;
    // Worked out here, so that the new process makes as few calls as it can: after a fork in a
    // program with threads, a checking build's wrappers of them may wait on a lock for ever. An
    // exec leaves an ignored signal ignored and gives a handled one its default action.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &now) != 0) {
            continue;
        }
        const bool ignored = now.sa_handler == SIG_IGN;
        const bool keep_ignored = ignored_at_start(sig);
        if (ignored && !keep_ignored) {
            plan.signal_changes[plan.signal_change_count++] = sig;
        } else if (!ignored && keep_ignored) {
            plan.signal_changes[plan.signal_change_count++] = -sig;
        }
    }
    if (const long max = ::sysconf(_SC_OPEN_MAX); max > 0 && max < INT_MAX) {
        plan.open_max = static_cast<int>(max);
    }

    // Close-on-exec keeps the write ends out of every child that a concurrent thread starts
    // meanwhile; otherwise our reader would not see the end of the output until that unrelated
    // child ended too.
    PipeFds out;
    PipeFds report;
    if (const int err = make_pipe(out, O_CLOEXEC)) {
        return failed(err);
    }
    if (const int err = make_pipe(report, O_CLOEXEC)) {
        return failed(err);
    }
    // No handler of the program's may run in the new process before it has set its own.
    sigset_t all;
    sigset_t old_mask;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
    const pid_t pid = ::fork();
    if (pid == 0) {
        run_watcher(plan, out.write.get(), report.write.get());
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (pid < 0) {
        return failed(fork_error);
    }
    // The children's copies are all they need; ours would keep the pipes open after their end.
    out.write.reset();
    report.write.reset();
    ChildProcess child(pid, std::move(out.read));
    if (const int err = read_report(report.read.get())) {
        // ENOENT here is a missing interpreter or loader of the file found, not a missing
        // program. The watcher has ended by itself.
        child.wait();
        return failed(err);
    }
    return child;
}

}  // namespace tv
