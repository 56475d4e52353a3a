#include "scan/scan_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "base/i18n.h"
#include "base/text.h"
#include "scan/device_scan.h"

namespace tv {
namespace {

// Folder names taken by jobs of the same second: tries before the job gives up.
constexpr int FOLDER_ATTEMPTS = 3;
// Nesting of folders inside a scan folder that a removal follows; the script makes none.
constexpr int REMOVAL_DEPTH = 16;
// A process of the job that was killed may still finish the call it was in and leave a file
// behind the emptying; the removal tries again that often, after that pause.
constexpr int REMOVAL_ATTEMPTS = 5;
constexpr std::chrono::milliseconds REMOVAL_PAUSE{10};

// A flock held for a scope; a failure to take it is ignored, as the folders work without.
class FolderLock {
public:
    FolderLock(int fd, int operation) : fd_(fd) {
        while (::flock(fd_, operation) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() { ::flock(fd_, LOCK_UN); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

Error unsafe_parent(const std::filesystem::path& parent) {
    return Error{
        trf("Der Ordner {} wird nicht benutzt: Er gehört einem anderen Benutzer, ist "
            "kein echter Ordner oder andere dürfen darin schreiben.",
            {utf8_lossy(parent.string())})};
}

// The temporary folder may be shared by every user. A folder for the scan folders is used only
// when it is a real folder of our own that nobody else can write into, so no other user can
// place, swap or read anything in it; a folder of ours that others can merely read (as an earlier
// version of the program left it) is closed to them first. Whatever of another user's has the
// name is passed by without a look inside: false, and the caller goes on to another name.
// Without create, a missing folder is an error like any other.
Expected<bool> open_scan_parent(const std::filesystem::path& parent, bool create, UniqueFd& out) {
    if (create && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error{scan_folder_error(std::strerror(errno))};
    }
    struct stat st {};
    if (::lstat(parent.c_str(), &st) != 0) {
        return Error{scan_folder_error(std::strerror(errno))};
    }
    if (st.st_uid != ::geteuid()) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return unsafe_parent(parent);
    }
    // The checks are made on the opened folder, which cannot be swapped after them.
    UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 && errno == EACCES && S_ISDIR(st.st_mode)) {
        // A start under a umask that takes the owner's rights (0777) made it without them; it is
        // ours, so it gets them back instead of keeping every later scan out. Never through a
        // link put in its place since the look above.
        if (::fchmodat(AT_FDCWD, parent.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0) {
            fd.reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        } else {
            errno = EACCES;
        }
    }
    if (fd.get() < 0) {
        return errno == ELOOP ? unsafe_parent(parent)
                              : Error{scan_folder_error(std::strerror(errno))};
    }
    if (::fstat(fd.get(), &st) != 0) {
        return Error{scan_folder_error(std::strerror(errno))};
    }
    if (st.st_uid != ::geteuid()) {
        return false;
    }
    if (!S_ISDIR(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        return unsafe_parent(parent);
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return unsafe_parent(parent);
    }
    out.reset(fd.release());
    return true;
}

// The name of the user's own folder beside one of another user's, and how the names of those
// made new begin.
std::string users_parent_name() {
    return std::string(SCAN_PARENT_NAME) + "-" + std::to_string(::geteuid());
}
std::string made_parent_prefix() {
    return users_parent_name() + "-";
}

// The names in the folder open as fd, "." and ".." left out. May throw std::bad_alloc.
std::vector<std::string> folder_names(int fd) {
    std::vector<std::string> names;
    UniqueFd own(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = own ? ::fdopendir(own.get()) : nullptr;
    if (!dir) {
        return names;
    }
    own.release();
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

// The names in the folder at path, none where it cannot be opened. May throw std::bad_alloc.
std::vector<std::string> folder_names(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? folder_names(fd.get()) : std::vector<std::string>{};
}

// The folder for the scan folders, opened, and its path. Names that another user has are passed
// by, so that nobody can keep the user from scanning by making a folder, and nothing of theirs is
// entered; the last resort is a folder made new under a name nobody can foresee, used again by
// later scans while it is there.
Expected<std::filesystem::path> open_users_scan_parent(const std::filesystem::path& temp_dir,
                                                       UniqueFd& out) {
    for (const std::string& name : {std::string(SCAN_PARENT_NAME), users_parent_name()}) {
        auto opened = open_scan_parent(temp_dir / name, /*create=*/true, out);
        if (!opened) {
            return Error{opened.error()};
        }
        if (*opened) {
            return temp_dir / name;
        }
    }
    for (const std::string& name : folder_names(temp_dir)) {
        if (name.rfind(made_parent_prefix(), 0) == 0) {
            if (auto opened = open_scan_parent(temp_dir / name, /*create=*/false, out);
                opened && *opened) {
                return temp_dir / name;
            }
        }
    }
    std::string made = (temp_dir / (made_parent_prefix() + "XXXXXX")).string();
    if (::mkdtemp(made.data()) == nullptr) {
        return Error{scan_folder_error(std::strerror(errno))};
    }
    auto opened = open_scan_parent(made, /*create=*/false, out);
    if (!opened) {
        return Error{opened.error()};
    }
    if (!*opened) {
        return unsafe_parent(made);
    }
    return std::filesystem::path(made);
}

// The first line of a small file of the system, without its line end; empty where unreadable.
std::string system_value(const char* path) {
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    char buf[128];
    ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf) : -1;
    if (n <= 0) {
        return {};
    }
    const std::string_view text(buf, static_cast<std::size_t>(n));
    return std::string(text.substr(0, text.find_first_of("\r\n")));
}

// Writes this program's record into the scan folder open as fd; the error number of a failure.
int write_owner_record(int fd) {
    const UniqueFd file(::openat(fd, SCAN_FOLDER_RECORD,
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        return errno;
    }
    const std::string text = owner_record_text(this_program());
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : ENOSPC;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The record of the scan folder open as fd; nothing where it is missing, not a plain file or
// not a record. A record is a few short lines.
std::optional<ScanFolderOwner> read_owner_record(int fd) {
    const UniqueFd file(::openat(fd, SCAN_FOLDER_RECORD,
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    char buf[1024];
    std::size_t size = 0;
    while (size < sizeof buf) {
        const ssize_t n = ::read(file.get(), buf + size, sizeof buf - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    return parse_owner_record(std::string_view(buf, size));
}

// The mount an opened file lies in. Two files on the same device may still lie in different
// mounts (a bind mount of a folder of the same file system), so the mount's own number is
// compared where the system tells it, the device where it does not.
struct MountOf {
    dev_t dev = 0;
    std::uint64_t mount_id = 0;
    bool has_mount_id = false;
    bool known = false;
    bool operator==(const MountOf& o) const {
        return known && o.known && dev == o.dev &&
               (!has_mount_id || !o.has_mount_id || mount_id == o.mount_id);
    }
};

MountOf mount_of(int fd) {
    MountOf m;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0) {
        m.dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
        m.has_mount_id = (sx.stx_mask & STATX_MNT_ID) != 0;
        m.mount_id = sx.stx_mnt_id;
        m.known = true;
        return m;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        m.dev = st.st_dev;
        m.known = true;
    }
    return m;
}

// Empties the folder open as fd through descriptors alone: a link is removed as a name, never
// followed, and every folder inside is opened without following a link. A folder that is
// another mount (or whose mount cannot be told) is left alone with what it holds, as a removal
// that stays on one file system does: whatever was mounted there lies outside the scan folder.
// May throw std::bad_alloc.
void empty_folder(int fd, const MountOf& mount, int depth) {
    for (const std::string& name : folder_names(fd)) {
        if (::unlinkat(fd, name.c_str(), 0) == 0 || errno != EISDIR || depth >= REMOVAL_DEPTH) {
            continue;
        }
        if (const UniqueFd inner(
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            inner && mount_of(inner.get()) == mount) {
            empty_folder(inner.get(), mount, depth + 1);
            ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        }
    }
}

// Removes the folder open as fd, found in parent under name, with what it holds. The name is
// removed only while it still names that very folder, and only as far as it lies in the mount
// of parent: a scan folder that something was mounted on is left alone. May throw
// std::bad_alloc.
void remove_folder(int parent, const std::string& name, int fd) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
        return;
    }
    const MountOf mount = mount_of(fd);
    if (!(mount == mount_of(parent))) {
        return;
    }
    for (int attempt = 0; attempt < REMOVAL_ATTEMPTS; ++attempt) {
        // By its name first: listing the folder takes a descriptor, which a low limit may refuse
        // right when a failed scan start removes its folder, which holds only the record then.
        ::unlinkat(fd, SCAN_FOLDER_RECORD, 0);
        empty_folder(fd, mount, 0);
        struct stat named {};
        if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != own.st_dev || named.st_ino != own.st_ino) {
            return;
        }
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ||
            (errno != ENOTEMPTY && errno != EEXIST)) {
            return;
        }
        std::this_thread::sleep_for(REMOVAL_PAUSE);
    }
}

}  // namespace

ScanFolderOwner this_program() {
    ScanFolderOwner here;
    here.machine = system_value("/etc/machine-id");
    if (here.machine.empty()) {
        here.machine = system_value("/var/lib/dbus/machine-id");
    }
    here.boot = system_value("/proc/sys/kernel/random/boot_id");
    char space[128];
    if (const ssize_t n = ::readlink("/proc/self/ns/pid", space, sizeof space);
        n > 0 && static_cast<std::size_t>(n) < sizeof space) {
        here.pid_space.assign(space, static_cast<std::size_t>(n));
    }
    here.pid = ::getpid();
    here.start = process_start(here.pid).value_or(0);
    return here;
}

std::optional<std::uint64_t> process_start(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char buf[1024];
    const ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf) : -1;
    if (n <= 0) {
        return std::nullopt;
    }
    // The name in parentheses may hold anything; the fields after it are numbers and a state.
    std::string_view rest(buf, static_cast<std::size_t>(n));
    const std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    rest.remove_prefix(close + 1);
    // The state is the third field, the start time the twenty-second.
    for (int field = 3;; ++field) {
        const std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(begin);
        const std::string_view value = rest.substr(0, rest.find(' '));
        if (field == 3 && (value == "Z" || value == "X")) {
            return std::nullopt;
        }
        if (field == 22) {
            std::uint64_t start = 0;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), start);
            return r.ec == std::errc{} ? std::optional(start) : std::nullopt;
        }
        rest.remove_prefix(value.size());
    }
}

std::string owner_record_text(const ScanFolderOwner& owner) {
    return "machine=" + owner.machine + "\nboot=" + owner.boot +
           "\npid-namespace=" + owner.pid_space + "\npid=" + std::to_string(owner.pid) +
           "\nstart=" + std::to_string(owner.start) + "\n";
}

std::optional<ScanFolderOwner> parse_owner_record(std::string_view text) {
    ScanFolderOwner owner;
    bool has_pid = false;
    bool has_start = false;
    const auto number = [](std::string_view value, auto& out) {
        const auto r = std::from_chars(value.data(), value.data() + value.size(), out);
        return r.ec == std::errc{} && r.ptr == value.data() + value.size();
    };
    // Only whole lines count: a record read while it is written may end in the middle of a
    // number.
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key == "machine") {
            owner.machine = value;
        } else if (key == "boot") {
            owner.boot = value;
        } else if (key == "pid-namespace") {
            owner.pid_space = value;
        } else if (key == "pid") {
            has_pid = number(value, owner.pid) && owner.pid > 0;
        } else if (key == "start") {
            has_start = number(value, owner.start);
        }
    }
    if (owner.machine.empty() || owner.boot.empty() || !has_pid || !has_start) {
        return std::nullopt;
    }
    return owner;
}

bool scan_folder_is_stale(const std::optional<ScanFolderOwner>& record, const ScanFolderOwner& here,
                          bool lock_free,
                          const std::function<std::optional<std::uint64_t>(pid_t)>& start_of) {
    if (!lock_free || !record || here.machine.empty() || here.boot.empty() ||
        record->machine != here.machine) {
        return false;
    }
    if (record->boot != here.boot) {
        // Every process of an earlier boot has ended.
        return true;
    }
    // Process ids of another namespace say nothing here.
    if (here.pid_space.empty() || record->pid_space != here.pid_space) {
        return false;
    }
    const std::optional<std::uint64_t> start = start_of(record->pid);
    return !start || *start != record->start;
}

std::string scan_folder_error(std::string_view reason) {
    return trf("Der Ordner für Scan-Ergebnisse konnte nicht angelegt werden: {}", {reason});
}

void OwnedScanFolder::remove() noexcept {
    const std::lock_guard lock(removal_);
    if (removed_) {
        return;
    }
    removed_ = true;
    try {
        remove_folder(parent_.get(), path_.filename().string(), fd_.get());
    } catch (const std::exception&) {
        // Out of memory on the way: the folder stays, for the next start to remove.
    }
}

// The stamp names the folder, so a name taken by a job of the same second is tried again with
// the next second's stamp.
Expected<std::shared_ptr<OwnedScanFolder>> make_scan_folder(const std::filesystem::path& temp_dir,
                                                            std::string& stamp) {
    UniqueFd parent;
    auto parent_path = open_users_scan_parent(temp_dir, parent);
    if (!parent_path) {
        return Error{parent_path.error()};
    }
    for (int attempt = 1;; ++attempt) {
        stamp = scan_stamp();
        const std::string name = std::string(SCAN_FOLDER_PREFIX) + stamp;
        std::filesystem::path folder = parent_path.value() / name;
        int made_error = 0;
        UniqueFd fd;
        {
            // Made and locked while a removal of stale folders waits, which would otherwise
            // take the new folder, not yet locked, for one of a killed run.
            const FolderLock creating(parent.get(), LOCK_SH);
            if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) {
                made_error = errno;
            } else {
                // Whatever the umask took, PowerShell must write into it and we read from it.
                // Nobody else can reach into the parent to swap it.
                ::fchmodat(parent.get(), name.c_str(), 0700, 0);
                fd.reset(::openat(parent.get(), name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!fd) {
                    const int err = errno;
                    ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
                    return Error{scan_folder_error(std::strerror(err))};
                }
                // Held until the descriptor closes with its owner, or with the process however
                // it ends: a folder whose lock can be taken belongs to no job of a process that
                // shares the lock. Where the file system has no such locks, no removal can take
                // one either. The record tells the rest.
                ::flock(fd.get(), LOCK_EX | LOCK_NB);
                if (const int err = write_owner_record(fd.get()); err != 0) {
                    remove_folder(parent.get(), name, fd.get());
                    return Error{scan_folder_error(std::strerror(err))};
                }
            }
        }
        if (fd) {
            return std::make_shared<OwnedScanFolder>(std::move(folder), std::move(parent),
                                                     std::move(fd));
        }
        if (made_error != EEXIST || attempt == FOLDER_ATTEMPTS) {
            return Error{scan_folder_error(std::strerror(made_error))};
        }
        const auto now = std::chrono::system_clock::now();
        std::this_thread::sleep_until(std::chrono::floor<std::chrono::seconds>(now) +
                                      std::chrono::seconds(1));
    }
}

void remove_stale_scan_folders() noexcept {
    try {
        std::error_code ec;
        const std::filesystem::path temp_dir = std::filesystem::temp_directory_path(ec);
        if (ec) {
            return;
        }
        std::vector<std::filesystem::path> parents = {temp_dir / SCAN_PARENT_NAME,
                                                      temp_dir / users_parent_name()};
        for (const std::string& name : folder_names(temp_dir)) {
            if (name.rfind(made_parent_prefix(), 0) == 0) {
                parents.push_back(temp_dir / name);
            }
        }
        const ScanFolderOwner here = this_program();
        for (const std::filesystem::path& path : parents) {
            UniqueFd parent;
            if (auto opened = open_scan_parent(path, /*create=*/false, parent);
                !opened || !*opened) {
                continue;
            }
            for (const std::string& name : folder_names(parent.get())) {
                if (name.rfind(SCAN_FOLDER_PREFIX, 0) != 0) {
                    continue;
                }
                const FolderLock sweeping(parent.get(), LOCK_EX);
                const UniqueFd fd(::openat(parent.get(), name.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!fd) {
                    continue;
                }
                const bool lock_free = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
                if (scan_folder_is_stale(lock_free ? read_owner_record(fd.get()) : std::nullopt,
                                         here, lock_free, process_start)) {
                    remove_folder(parent.get(), name, fd.get());
                }
            }
        }
    } catch (const std::exception&) {
        // Out of memory: the rest stays for a later start.
    }
}

}  // namespace tv
