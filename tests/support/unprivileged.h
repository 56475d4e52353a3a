// Test helper for what depends on permissions: a body run without root's privileges in a folder
// of its own.
#pragma once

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

}  // namespace tv::testing
