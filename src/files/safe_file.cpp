#include "files/safe_file.h"

#include <fcntl.h>
#include <sys/resource.h>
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
#include <limits>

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

bool pwrite_all(int fd, const std::uint8_t* p, std::size_t n, int& err) {
    off_t at = 0;
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            return false;
        }
        p += w;
        at += w;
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

std::string unchanged_text(int err) {
    return trf("{}. Die bisherige Datei ist unverändert.", {errno_text(err)});
}

std::string damaged_text(int err) {
    return trf(
        "{}. Der Platz war vorab reserviert, trotzdem schlug das Schreiben fehl; die bisherige "
        "Datei ist beschädigt.",
        {errno_text(err)});
}

// Without it, a write beyond the limit raises SIGXFSZ, which ends the program.
std::uint64_t file_size_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return limit.rlim_cur;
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

// Reserves the disk space of `size` bytes in the file without changing a byte of it: neither its
// content nor its length. Returns 0 or the errno value; after a failure the file is as before
// (`times`, its access and modification times, are put back where undoing changed them).
int reserve_space(int fd, std::uint64_t old_size, std::uint64_t size, const timespec times[2]) {
    if (size == 0) {
        return 0;
    }
    int err = 0;
#ifdef FALLOC_FL_KEEP_SIZE
    while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
        err = errno;
        if (err != EINTR) {
            break;
        }
        err = 0;
    }
    if (err == 0) {
        return 0;
    }
    if (err != EOPNOTSUPP && err != ENOSYS) {
        if (size > old_size) {
            // What a failed reservation took beyond the end goes back to a disk that is full.
            // Some file systems punch no hole past the end but drop such blocks on a
            // truncation to the same length, which stamps the file as modified.
            ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        static_cast<off_t>(old_size), static_cast<off_t>(size - old_size));
            if (::ftruncate(fd, static_cast<off_t>(old_size)) == 0) {
                ::futimens(fd, times);
            }
        }
        return err;
    }
#endif
    // This way the file grows to its new size at once, with zeros past its old end; a failure
    // takes the length back.
    err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (err != 0 && ::ftruncate(fd, static_cast<off_t>(old_size)) == 0) {
        ::futimens(fd, times);
    }
    return err;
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

std::optional<std::string> ReplacingFile::open(const fs::path& path) {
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
    int existing = -1;
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return not_a_file_text(st.st_mode);
        }
        existing = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (existing < 0) {
            return errno_text(errno);
        }
        if (::fstat(existing, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(existing);
            return not_a_file_text(st.st_mode);
        }
        replaces_ = true;
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        old_size_ = static_cast<std::uint64_t>(st.st_size);
        old_times_[0] = st.st_atim;
        old_times_[1] = st.st_mtim;
    }
    const auto use_in_place = [&] {
        in_place_ = true;
        fd_ = existing;
        existing = -1;
        return std::nullopt;
    };

    int err = 0;
#ifdef O_TMPFILE
    // Unnamed until commit: a killed program leaves nothing behind.
    if (!g_force_named) {
        fd_ = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        err = fd_ < 0 ? errno : 0;
        if (fd_ < 0 && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT)) {
            err = 0;  // not supported by this file system or kernel: a named temporary instead
        }
    }
    if (fd_ < 0 && err == 0)
#endif
    {
        // Readable by no one else while it holds content that may be meant for its owner only,
        // and after a crash, when it stays behind.
        for (unsigned attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            tmp_ = dir_ / temporary_name(base.size(), attempt);
            fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            err = fd_ < 0 ? errno : 0;
            if (fd_ < 0 && err != EEXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            tmp_.clear();
        }
    }
    if (fd_ < 0) {
        if (existing >= 0 && is_permission_error(err)) {
            return use_in_place();
        }
        if (existing >= 0) {
            ::close(existing);
        }
        return errno_text(err);
    }
    if (existing >= 0) {
        ::close(existing);
    }
    return std::nullopt;
}

bool ReplacingFile::put(std::span<const std::uint8_t> bytes) {
    if (err_ != 0) {
        return false;
    }
    if (bytes.size() > limit_ - size_) {
        err_ = EFBIG;
        return false;
    }
    if (in_place_) {
        try {
            in_memory_.insert(in_memory_.end(), bytes.begin(), bytes.end());
        } catch (const std::bad_alloc&) {
            err_ = ENOMEM;
            return false;
        }
        size_ += bytes.size();
        return true;
    }
    if (!write_all(fd_, bytes.data(), bytes.size(), err_)) {
        return false;
    }
    size_ += bytes.size();
#ifdef SYNC_FILE_RANGE_WRITE
    if (size_ - flushed_ >= EARLY_FLUSH_STEP) {
        // Only starts the write-back; errors show up again at the final fsync.
        ::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(size_ - flushed_),
                          SYNC_FILE_RANGE_WRITE);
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
    if (err_ == 0) {
        err_ = err;
    }
}

std::string ReplacingFile::error() const {
    // In place, nothing reaches the file before commit(), and the user should know that.
    return in_place_ ? unchanged_text(err_) : errno_text(err_);
}

std::optional<std::string> ReplacingFile::commit_in_place() {
    // The old content is overwritten only once the new one is sure to fit, so that a full disk
    // or the file-size limit fails the save before anything has changed.
    const std::uint64_t n = in_memory_.size();
    int err = n > std::min(limit_, file_size_limit())
                  ? EFBIG
                  : reserve_space(fd_, old_size_, n, old_times_);
    if (err != 0) {
        ::close(fd_);
        fd_ = -1;
        std::vector<std::uint8_t>().swap(in_memory_);
        return unchanged_text(err);
    }
    bool ok = pwrite_all(fd_, in_memory_.data(), in_memory_.size(), err);
    if (ok && ::ftruncate(fd_, static_cast<off_t>(n)) != 0) {
        ok = false;
        err = errno;
    }
    if (ok && ::fsync(fd_) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    fd_ = -1;
    std::vector<std::uint8_t>().swap(in_memory_);
    return ok ? std::nullopt : std::optional<std::string>(damaged_text(err));
}

std::optional<std::string> ReplacingFile::commit() {
    if (fd_ < 0) {
        return errno_text(EBADF);
    }
    if (err_ != 0) {
        discard();
        return error();
    }
    if (in_place_) {
        return commit_in_place();
    }
    int err = 0;
    bool ok = true;
    if (::fsync(fd_) != 0) {
        ok = false;
        err = errno;
    }
    // The final mode comes last, just before the file gets its name or its place.
    if (replaces_) {
        // The owner first: changing it may clear the set-id bits that the mode then restores.
        // Only a privileged process can give the file to another owner; that failure is fine.
        (void)::fchown(fd_, uid_, gid_);
        ::fchmod(fd_, mode_);
    } else if (!tmp_.empty()) {
        // An unnamed file was made with the mode a plain create gives; a named one with 0600.
        ::fchmod(fd_, new_mode_);
    }
#ifdef O_TMPFILE
    if (ok && tmp_.empty()) {
        // A name for the unnamed file, beside the target; rename() then replaces the target in
        // one step, which linking cannot do.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        const std::string base = target_.filename().string();
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = dir_ / temporary_name(base.size(), attempt);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                    0 ||
                ::linkat(fd_, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) {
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
    if (::close(fd_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    fd_ = -1;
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
    const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return std::nullopt;
}

void ReplacingFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        if (!tmp_.empty() && !in_place_) {
            ::unlink(tmp_.c_str());
        }
    }
    tmp_.clear();
    std::vector<std::uint8_t>().swap(in_memory_);
}

std::optional<std::string> write_file_safely(const fs::path& path, std::string_view content) {
    ReplacingFile file;
    if (auto err = file.open(path)) {
        return err;
    }
    if (!file.put(content)) {
        return file.error();
    }
    return file.commit();
}

}  // namespace tv
