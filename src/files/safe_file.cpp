#include "files/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/i18n.h"
#include "crypt/crypt.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// The write-back of what is written is started in steps of this size while the file grows, so
// that the final flush has little left to wait for.
constexpr std::uint64_t EARLY_FLUSH_STEP = 1u << 20;

std::string errno_text(int err) {
    return std::strerror(err);
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n, int& err) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// A hidden name of the target's length at most, so that a target whose name is as long as the
// file system allows still has a temporary beside it; very short names get 8 bytes, which every
// file system takes.
std::string temporary_name(std::size_t target_length, unsigned attempt) {
    static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t length = std::clamp<std::size_t>(target_length, 8, 16);
    std::array<std::uint8_t, 16> r{};
    if (random_bytes(std::span<std::uint8_t>(r.data(), length))) {
        // Without a random source the name only has to differ between attempts and processes.
        static std::atomic<unsigned> counter{0};
        std::uint64_t x =
            static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
            (static_cast<std::uint64_t>(counter++) << 32) ^ attempt ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < length; ++i) {
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5B9ull;
            r[i] = static_cast<std::uint8_t>(x >> 56);
        }
    }
    std::string name = ".";
    for (std::size_t i = 1; i < length; ++i) {
        name.push_back(DIGITS[r[i] % (sizeof DIGITS - 1)]);
    }
    return name;
}

bool is_permission_error(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

std::atomic<bool> g_force_named{false};

// What stands at the path when it is not a regular file; the user sees it in the save's error.
std::string not_a_file_text(mode_t mode) {
    if (S_ISDIR(mode)) {
        return std::string(tr("Unter diesem Namen gibt es schon einen Ordner."));
    }
    return std::string(
        tr("Unter diesem Namen gibt es schon etwas anderes als eine Datei (etwa ein Gerät oder "
           "eine Pipe); es wird nicht ersetzt."));
}

// The mode a plain create with 0666 gives. The mask is read where the kernel shows it, since
// setting it to learn it would change it for a moment under every other thread.
mode_t create_mode() {
    mode_t mask = 0;
    bool found = false;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (!found && std::fgets(line, sizeof line, f)) {
            unsigned m = 0;
            found = std::sscanf(line, "Umask: %o", &m) == 1;
            mask = static_cast<mode_t>(m);
        }
        std::fclose(f);
    }
    if (!found) {
        mask = ::umask(022);
        ::umask(mask);
    }
    return 0666 & ~mask;
}

}  // namespace

Expected<fs::path> resolve_links(const fs::path& path) {
    fs::path p = path;
    // The kernel's own limit on links followed in one lookup.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return p;
        }
        std::array<char, PATH_MAX> buf{};
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0) {
            return Error{errno_text(errno)};
        }
        if (static_cast<std::size_t>(n) >= buf.size()) {
            return Error{errno_text(ENAMETOOLONG)};
        }
        const fs::path link(std::string(buf.data(), static_cast<std::size_t>(n)));
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return Error{errno_text(ELOOP)};
}

void force_named_temporary_files(bool force) {
    g_force_named = force;
}

ReplacingFile::~ReplacingFile() {
    discard();
}

std::optional<std::string> ReplacingFile::open(const fs::path& path, WhenLocked when_locked) {
    auto resolved = resolve_links(path);
    if (!resolved) {
        return resolved.error();
    }
    target_ = *resolved;
    dir_ = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    const std::string base = target_.filename().string();
    limit_ = file_size_limit();
    new_mode_ = create_mode();

    // An existing file must be writable for us, as an in-place write would require: replacing
    // a write-protected file through the folder would get round its protection. Anything but a
    // regular file was put there by someone for a purpose (a link to /dev/null that swallows
    // what is written, a pipe read by another program) and is never replaced. Its type is
    // checked before the open, so that no device is opened, and again on what was opened.
    UniqueFd existing;
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return not_a_file_text(st.st_mode);
        }
        existing.reset(::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!existing) {
            return errno_text(errno);
        }
        if (::fstat(existing.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return not_a_file_text(st.st_mode);
        }
        replaces_ = true;
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
    }

    int err = 0;
#ifdef O_TMPFILE
    // Unnamed until commit: a killed program leaves nothing behind.
    if (!g_force_named) {
        fd_.reset(::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        err = fd_ ? 0 : errno;
        if (!fd_ && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT)) {
            err = 0;  // not supported by this file system or kernel: a named temporary instead
        }
    }
    if (!fd_ && err == 0)
#endif
    {
        // Readable by no one else while it holds content that may be meant for its owner only,
        // and after a crash, when it stays behind.
        for (unsigned attempt = 0; attempt < 100 && !fd_; ++attempt) {
            tmp_ = dir_ / temporary_name(base.size(), attempt);
            fd_.reset(::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            err = fd_ ? 0 : errno;
            if (!fd_ && err != EEXIST) {
                break;
            }
        }
        if (!fd_) {
            tmp_.clear();
        }
    }
    if (!fd_) {
        if (existing && is_permission_error(err)) {
            // The path as the caller named it: that is what must still lead to the file when
            // it is written.
            in_place_.emplace(std::move(existing), path, limit_, when_locked);
            return std::nullopt;
        }
        return errno_text(err);
    }
    return std::nullopt;
}

bool ReplacingFile::put(std::span<const std::uint8_t> bytes) {
    if (in_place_) {
        return in_place_->put(bytes);
    }
    if (err_ != 0) {
        return false;
    }
    // Checked, not left to the write: a process that does not ignore SIGXFSZ would be ended by
    // a write past the limit, and the program's own (which ignores it) gets EFBIG either way.
    if (bytes.size() > limit_ - size_) {
        err_ = EFBIG;
        return false;
    }
    if (!write_all(fd_.get(), bytes.data(), bytes.size(), err_)) {
        return false;
    }
    size_ += bytes.size();
#ifdef SYNC_FILE_RANGE_WRITE
    if (size_ - flushed_ >= EARLY_FLUSH_STEP) {
        // Only starts the write-back; errors show up again at the final fsync.
        ::sync_file_range(fd_.get(), static_cast<off_t>(flushed_),
                          static_cast<off_t>(size_ - flushed_), SYNC_FILE_RANGE_WRITE);
        flushed_ = size_;
    }
#endif
    return true;
}

bool ReplacingFile::put(std::string_view text) {
    return put(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size()));
}

void ReplacingFile::fail(int err) {
    if (in_place_) {
        in_place_->fail(err);
    } else if (err_ == 0) {
        err_ = err;
    }
}

std::string ReplacingFile::error() const {
    return in_place_ ? in_place_->error() : errno_text(err_);
}

std::optional<std::string> ReplacingFile::commit() {
    if (in_place_) {
        return in_place_->commit();
    }
    if (!fd_) {
        return std::string(tr("Die Datei ist nicht zum Schreiben geöffnet."));
    }
    if (err_ != 0) {
        discard();
        return error();
    }
    int err = 0;
    bool ok = true;
    if (::fsync(fd_.get()) != 0) {
        ok = false;
        err = errno;
    }
    // The final mode comes last, just before the file gets its name or its place.
    if (replaces_) {
        // The owner first: changing it may clear the set-id bits that the mode then restores.
        // Only a privileged process can give the file to another owner; that failure is fine.
        (void)::fchown(fd_.get(), uid_, gid_);
        ::fchmod(fd_.get(), mode_);
    } else if (!tmp_.empty()) {
        // An unnamed file was made with the mode a plain create gives; a named one with 0600.
        ::fchmod(fd_.get(), new_mode_);
    }
#ifdef O_TMPFILE
    if (ok && tmp_.empty()) {
        // A name for the unnamed file, beside the target; rename() then replaces the target in
        // one step, which linking cannot do.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        const std::string base = target_.filename().string();
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = dir_ / temporary_name(base.size(), attempt);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                    0 ||
                ::linkat(fd_.get(), "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) {
                tmp_ = std::move(candidate);
                break;
            }
            err = errno;
            if (err != EEXIST) {
                break;
            }
        }
        ok = !tmp_.empty();
    }
#endif
    if (const int closed = fd_.close(); closed != 0 && ok) {
        ok = false;
        err = closed;
    }
    // What was put at the path since open() is not replaced either.
    std::optional<std::string> taken;
    struct stat st {};
    if (ok && ::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        ok = false;
        taken = not_a_file_text(st.st_mode);
    }
    if (ok && ::rename(tmp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (!tmp_.empty()) {
            ::unlink(tmp_.c_str());
        }
        return taken ? *taken : errno_text(err);
    }
    tmp_.clear();
    const UniqueFd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.get());
    }
    return std::nullopt;
}

void ReplacingFile::discard() {
    if (fd_) {
        fd_.reset();
        if (!tmp_.empty()) {
            ::unlink(tmp_.c_str());
        }
    }
    tmp_.clear();
}

std::optional<std::string> write_file_safely(const fs::path& path, std::string_view content,
                                             WhenLocked when_locked) {
    ReplacingFile file;
    if (auto err = file.open(path, when_locked)) {
        return err;
    }
    if (!file.put(content)) {
        return file.error();
    }
    return file.commit();
}

}  // namespace tv
