// A file descriptor with one owner, closed when the owner goes: on every way out of a function,
// exceptions included, no descriptor is leaked and none is closed twice.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tv {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset(o.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // The caller owns the descriptor afterwards.
    int release() { return std::exchange(fd_, -1); }

    // Closes the one held (its error is lost; see close()) and takes fd.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

    // For a descriptor whose close may report a failed write-back: 0 or the errno value. The
    // descriptor is gone either way, as POSIX leaves it on Linux after an error.
    int close() {
        if (fd_ < 0) {
            return 0;
        }
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

// Both ends of a pipe, each owned.
struct PipeFds {
    UniqueFd read;
    UniqueFd write;
};

// pipe2 with flags (O_CLOEXEC as a rule): 0 or the errno value; out is left as it was on failure.
inline int make_pipe(PipeFds& out, int flags) {
    int fds[2];
    if (::pipe2(fds, flags) != 0) {
        return errno;
    }
    out.read.reset(fds[0]);
    out.write.reset(fds[1]);
    return 0;
}

}  // namespace tv
