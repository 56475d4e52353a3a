#include "imaging/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace tv {

namespace {

// The first read is small: it is enough to recognise the format, so that a large file of no
// known format is refused after a few KiB. Later reads take bigger pieces.
constexpr std::size_t FIRST_READ = 4096;
constexpr std::size_t BUFFER_SIZE = 64 * 1024;
// One pread at most this much, well inside ssize_t on every platform.
constexpr std::size_t MAX_PREAD = std::size_t{1} << 30;

constexpr std::uint64_t MAX_OFFSET = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

std::size_t MemorySource::read(void* out, std::size_t n) {
    if (pos_ >= bytes_.size()) {
        return 0;
    }
    const std::size_t k =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - pos_));
    std::memcpy(out, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
}

Expected<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path,
                                                       bool follow_links) {
    if (path.native().find('\0') != std::string::npos) {
        return Error{"cannot open a file whose name holds a NUL byte"};
    }
    // Without O_NONBLOCK, opening a named pipe waits until someone opens its other end.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                         (follow_links ? 0 : O_NOFOLLOW)));
    if (!fd) {
        return Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
    }
    auto source = adopt(std::move(fd));
    if (!source) {
        return Error{"cannot open " + path.string() + ": " + source.error()};
    }
    return source;
}

Expected<std::unique_ptr<FileSource>> FileSource::adopt(UniqueFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return Error{std::strerror(errno)};
    }
    if (!S_ISREG(st.st_mode)) {
        return Error{"not a regular file"};
    }
    // Reads of regular files ignore the flag on local file systems, but not on every one.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return std::unique_ptr<FileSource>(
        new FileSource(std::move(fd), static_cast<std::uint64_t>(st.st_size)));
}

FileSource::FileSource(UniqueFd fd, std::uint64_t size)
    : fd_(std::move(fd)), size_(size), buffer_(BUFFER_SIZE) {}

bool FileSource::fill() {
    buffered_ = 0;
    buffer_at_ = pos_;
    if (pos_ > MAX_OFFSET) {
        return false;
    }
    const std::size_t want = filled_once_ ? buffer_.size() : FIRST_READ;
    filled_once_ = true;
    for (;;) {
        const ssize_t r = ::pread(fd_.get(), buffer_.data(), want, static_cast<off_t>(pos_));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        buffered_ = static_cast<std::size_t>(r);
        return true;
    }
}

std::size_t FileSource::read(void* out, std::size_t n) {
    auto* dst = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < n) {
        if (pos_ >= buffer_at_ && pos_ - buffer_at_ < buffered_) {
            const auto at = static_cast<std::size_t>(pos_ - buffer_at_);
            const std::size_t k = std::min(n - done, buffered_ - at);
            std::memcpy(dst + done, buffer_.data() + at, k);
            done += k;
            pos_ += k;
            continue;
        }
        if (n - done < buffer_.size() || !filled_once_) {
            if (!fill()) {
                break;
            }
            continue;
        }
        // Large pieces go straight to the caller's memory.
        if (pos_ > MAX_OFFSET) {
            break;
        }
        const ssize_t r =
            ::pread(fd_.get(), dst + done, std::min(n - done, MAX_PREAD), static_cast<off_t>(pos_));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        done += static_cast<std::size_t>(r);
        pos_ += static_cast<std::uint64_t>(r);
    }
    return done;
}

}  // namespace tv
