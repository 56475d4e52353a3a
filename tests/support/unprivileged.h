// Test helpers for what depends on permissions and on other processes: a body run without root's
// privileges in a folder of its own, and a file locked by another process as other programs lock
// files.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace tv::testing {

// Runs body in a forked child that cannot bypass permission bits (as nobody when the tests run
// as root, where the bits would not stop a write), in a fresh folder of its own under `under`.
// Returns what the child found wrong, empty when all was well.
inline std::string in_unprivileged_child(
    const std::function<std::string(const std::filesystem::path&)>& body,
    const std::filesystem::path& under = "/tmp") {
    namespace fs = std::filesystem;
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            result = "could not drop root's privileges";
        } else {
            std::string tmpl_text = (under / "tv-unprivileged-XXXXXX").string();
            char* tmpl = tmpl_text.data();
            if (::mkdtemp(tmpl) == nullptr) {
                result = "no folder of its own";
            } else {
                result = body(tmpl);
                std::error_code ec;
                for (const auto& e : fs::recursive_directory_iterator(tmpl, ec)) {
                    ::chmod(e.path().c_str(), 0700);
                }
                ::chmod(tmpl, 0700);
                fs::remove_all(tmpl, ec);
            }
        }
        (void)!::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) {
        return "the child ended abnormally";
    }
    return out;
}

// For the bodies above: `what` when the condition does not hold.
inline std::string expect(bool condition, const std::string& what) {
    return condition ? std::string() : what + "; ";
}

// A classic record lock for writing over the whole file, as other programs take it, held by a
// process of its own for as long as the object lives: the classic locks of one process never
// conflict with each other, so the test's own could not stand for another program's.
class LockedByAnotherProcess {
public:
    explicit LockedByAnotherProcess(const std::filesystem::path& file) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0) {
            return;
        }
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? '1' : '0';
            (void)!::write(ready[1], &held, 1);
            // Held until the other end closes.
            char c = 0;
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char held = '0';
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
        ::close(ready[0]);
    }
    LockedByAnotherProcess(const LockedByAnotherProcess&) = delete;
    LockedByAnotherProcess& operator=(const LockedByAnotherProcess&) = delete;
    ~LockedByAnotherProcess() { release(); }

    bool held() const { return held_; }
    // Ends the lock and the process that held it.
    void release() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        held_ = false;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

}  // namespace tv::testing
