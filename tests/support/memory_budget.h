// Runs a piece of a test in a forked child whose address space may grow only by a given budget,
// so that code reaching for more memory than it should fails there (or dies) instead of passing.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>

namespace tv::testing {

// AddressSanitizer (and ThreadSanitizer) reserve terabytes of address space up front and abort
// instead of throwing when an allocation fails: budgets mean nothing there.
inline bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

inline std::uint64_t virtual_memory_now() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// body runs in the child after the limit is set; the child's exit status is 0 when body returns
// true, 1 when it returns false. Returns that status, or 128 + the signal that ended the child
// (an uncaught exception ends it with SIGABRT).
inline int run_with_memory_budget(std::uint64_t budget_bytes, const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // One malloc arena: each further arena would reserve 64 MiB of address space.
        ::mallopt(M_ARENA_MAX, 1);
        const rlimit lim{virtual_memory_now() + budget_bytes, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &lim);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

}  // namespace tv::testing
