#include "scan/scan_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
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

// The temporary folder may be shared by every user. The folder that holds the scan folders is
// used only when it is a real folder of our own that nobody else can write into, so no other
// user can place, swap or read anything in it; a folder of ours that others can merely read
// (as an earlier version of the program left it) is closed to them first. Without create, a
// missing folder is an error like any other.
Expected<bool> open_scan_parent(const std::filesystem::path& parent, bool create, UniqueFd& out) {
    if (create && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error{scan_folder_error(std::strerror(errno))};
    }
    struct stat st {};
    if (::lstat(parent.c_str(), &st) != 0) {
        return Error{scan_folder_error(std::strerror(errno))};
    }
    if (S_ISLNK(st.st_mode)) {
        return unsafe_parent(parent);
    }
    // The checks are made on the opened folder, which cannot be swapped after them.
    UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno == ELOOP ? unsafe_parent(parent)
                              : Error{scan_folder_error(std::strerror(errno))};
    }
    if (::fstat(fd.get(), &st) != 0) {
        return Error{scan_folder_error(std::strerror(errno))};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        return unsafe_parent(parent);
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return unsafe_parent(parent);
    }
    out.reset(fd.release());
    return true;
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
    if (auto opened = open_scan_parent(temp_dir / SCAN_PARENT_NAME, /*create=*/true, parent);
        !opened) {
        return Error{opened.error()};
    }
    for (int attempt = 1;; ++attempt) {
        stamp = scan_stamp();
        std::filesystem::path folder = scan_folder(temp_dir, stamp);
        const std::string name = folder.filename().string();
        int made_error = 0;
        UniqueFd fd;
        {
            // Made and locked while a removal of stale folders waits, which would otherwise
            // take the new folder, not yet locked, for one of a killed run.
            const FolderLock creating(parent.get(), LOCK_SH);
            if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) {
                made_error = errno;
            } else {
                fd.reset(::openat(parent.get(), name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!fd) {
                    const int err = errno;
                    ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
                    return Error{scan_folder_error(std::strerror(err))};
                }
                // Held until the descriptor closes with its owner, or with the process however
                // it ends: a folder whose lock can be taken belongs to no running job. Where
                // the file system has no such locks, no removal can take one either.
                ::flock(fd.get(), LOCK_EX | LOCK_NB);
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
        UniqueFd parent;
        if (ec || !open_scan_parent(temp_dir / SCAN_PARENT_NAME, /*create=*/false, parent)) {
            return;
        }
        for (const std::string& name : folder_names(parent.get())) {
            if (name.rfind(SCAN_FOLDER_PREFIX, 0) != 0) {
                continue;
            }
            const FolderLock sweeping(parent.get(), LOCK_EX);
            const UniqueFd fd(::openat(parent.get(), name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
                remove_folder(parent.get(), name, fd.get());
            }
        }
    } catch (const std::exception&) {
        // Out of memory: the rest stays for a later start.
    }
}

}  // namespace tv
