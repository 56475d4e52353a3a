#include "files/in_place_file.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "base/i18n.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

std::function<void(InPlaceStep)> g_hook;
std::optional<InPlaceDisk> g_disk;

void run_hook(InPlaceStep step) {
    if (g_hook) {
        g_hook(step);
    }
}

std::string unchanged_text(int err) {
    return trf("{}. Die bisherige Datei ist unverändert.", {std::strerror(err)});
}

std::string damaged_text(int err) {
    return trf(
        "{}. Der Platz war vorab reserviert, trotzdem schlug das Schreiben fehl; die bisherige "
        "Datei ist beschädigt.",
        {std::strerror(err)});
}

std::string taken_away_text() {
    return std::string(
        tr("Die Datei wurde während des Speicherns gelöscht, verschoben oder ersetzt; unter "
           "ihrem Namen wurde nichts gespeichert."));
}

// `done`: how many bytes reached the file, also when it fails.
bool pwrite_all(int fd, const std::uint8_t* p, std::uint64_t n, std::uint64_t at,
                std::uint64_t& done, int& err) {
    done = 0;
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            return false;
        }
        p += w;
        at += static_cast<std::uint64_t>(w);
        n -= static_cast<std::uint64_t>(w);
        done += static_cast<std::uint64_t>(w);
    }
    return true;
}

struct Range {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
};

// The file as this write found it once it held the lock.
struct OldFile {
    std::uint64_t size = 0;
    timespec times[2] = {};    // access and modification
    std::vector<Range> holes;  // those that the new content reaches into, each whole
};

constexpr unsigned MAP_EXTENTS = 64;
using ExtentMap = std::array<unsigned char, sizeof(fiemap) + MAP_EXTENTS * sizeof(fiemap_extent)>;

// The holes by the file system's map of the file; none when it keeps no such map (tmpfs). Blocks
// taken ahead and not yet written count as the file's here, while SEEK_HOLE takes them for holes.
std::optional<std::vector<Range>> mapped_holes(int fd, std::uint64_t size, std::uint64_t stop) {
    alignas(fiemap) ExtentMap buffer{};
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    std::vector<Range> holes;
    std::uint64_t mapped = 0;  // the end of the extents seen
    for (bool last = false; !last && mapped < stop;) {
        buffer.fill(0);
        map->fm_start = mapped;
        map->fm_length = size - mapped;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = MAP_EXTENTS;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            return std::nullopt;
        }
        last = map->fm_mapped_extents == 0;
        const std::uint64_t seen = mapped;
        for (unsigned i = 0; i < map->fm_mapped_extents && !last && mapped < stop; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_logical > mapped) {
                holes.push_back({mapped, extent.fe_logical - mapped});
            }
            mapped = std::max<std::uint64_t>(mapped, extent.fe_logical + extent.fe_length);
            last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
        }
        if (!last && mapped == seen) {
            return std::nullopt;
        }
    }
    if (mapped < stop) {
        holes.push_back({mapped, size - mapped});
    }
    return holes;
}

// The holes of the file's first `size` bytes that begin before `end`, each whole. A reservation
// fills those that the new content reaches into, and a refused save must make them holes again:
// the disk may be full, and the file would hold blocks it never held. Where the file system keeps
// no map of the file, SEEK_HOLE tells them, taking blocks taken ahead for holes too; where it does
// not say either, the file counts as having none.
std::vector<Range> holes_of(int fd, std::uint64_t size, std::uint64_t end) {
    const std::uint64_t stop = std::min(size, end);
    if (stop == 0) {
        return {};
    }
    if (auto holes = mapped_holes(fd, size, stop)) {
        return *std::move(holes);
    }
    std::vector<Range> holes;
    for (std::uint64_t at = 0; at < stop;) {
        const off_t hole = ::lseek(fd, static_cast<off_t>(at), SEEK_HOLE);
        if (hole < 0 || static_cast<std::uint64_t>(hole) >= stop) {
            break;
        }
        const off_t data = ::lseek(fd, hole, SEEK_DATA);
        if (data < 0 && errno != ENXIO) {
            break;
        }
        // ENXIO: no data after the hole, which runs to the end.
        const std::uint64_t hole_end = data < 0 ? size : static_cast<std::uint64_t>(data);
        holes.push_back(
            {static_cast<std::uint64_t>(hole), hole_end - static_cast<std::uint64_t>(hole)});
        at = hole_end;
    }
    return holes;
}

// How long a write in place waits for another writer of the file. One of ours holds it for as
// long as writing the file takes; a program that keeps it locked while it has the file open
// (an office suite may) would otherwise hold the save, and the end of the program with it, for
// as long as that program runs.
constexpr std::chrono::milliseconds LOCK_WAIT{10'000};
constexpr std::chrono::milliseconds LOCK_RETRY{20};
std::atomic<std::chrono::milliseconds> g_lock_wait{LOCK_WAIT};

enum class LockTry { Held, Busy, Unsupported };

// The lock belongs to the open file description, not to the process as a classic fcntl lock
// would, so two saves within one process exclude each other too; closing the descriptor ends it.
// It conflicts with the classic locks of other programs as well.
LockTry try_lock(int fd) {
#ifdef F_OFD_SETLK
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) {
        return LockTry::Held;
    }
    if (errno == EAGAIN || errno == EACCES) {
        return LockTry::Busy;
    }
    if (errno == ENOLCK) {
        return LockTry::Unsupported;
    }
#endif
    // A kernel without such locks has flock(), which also belongs to the open file description.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return LockTry::Held;
    }
    return errno == EWOULDBLOCK ? LockTry::Busy : LockTry::Unsupported;
}

// Waits until no other writer holds the file, at most LOCK_WAIT (or what a test set) and not at all
// with WhenLocked::GiveUp; false when one still does. Where the file system keeps no locks (NFS
// without its lock service, for one) the write goes ahead unlocked: refusing every save there
// would be worse than the mix the lock prevents between two saves at the same moment.
bool lock_whole_file(int fd, WhenLocked when_locked) {
    const auto deadline = std::chrono::steady_clock::now() + g_lock_wait.load();
    for (bool waited = false;; waited = true) {
        if (try_lock(fd) != LockTry::Busy) {
            return true;
        }
        if (when_locked == WhenLocked::GiveUp) {
            return false;
        }
        if (!waited) {
            run_hook(InPlaceStep::WaitsForLock);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(LOCK_RETRY);
    }
}

// True while `path` still leads to the file open at `fd`, and that file is still in a folder: a
// file deleted, moved aside or replaced by something else no longer counts as the one to save.
bool still_named(int fd, const fs::path& path) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && open_file.st_nlink > 0 &&
           ::stat(path.c_str(), &named) == 0 && named.st_dev == open_file.st_dev &&
           named.st_ino == open_file.st_ino;
}

// Gives the blocks that a reservation or a write took from `from` to `end` back to the disk,
// which may be full: the old file's holes there become holes again, and the file goes back to its
// old length. Some file systems punch no hole past the end but drop such blocks on a truncation
// to the same length. A reservation, even a failed one, the punching and the truncation stamp
// the file as modified on most file systems, so its old times are put back; only the file's
// owner may do that, which is why a refusal that can be known is decided before any of them.
void give_back(int fd, const OldFile& old, std::uint64_t from, std::uint64_t end) {
#ifdef FALLOC_FL_KEEP_SIZE
    for (const Range& hole : old.holes) {
        if (hole.at < end && hole.at + hole.length > from) {
            ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(hole.at),
                        static_cast<off_t>(hole.length));
        }
    }
#endif
    if (end > old.size) {
#ifdef FALLOC_FL_KEEP_SIZE
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(old.size),
                    static_cast<off_t>(end - old.size));
#endif
        ::ftruncate(fd, static_cast<off_t>(old.size));
    }
    ::futimens(fd, old.times);
}

// Returned where the file system reserves no space ahead (NFSv3, ramfs, many FUSE mounts).
constexpr int NO_RESERVATION = -1;

// Reserves the disk space of the `size` bytes from `at` in the file, its holes included, without
// changing a byte of it or its length: the blocks past the end stay beyond it until they are
// written. Returns 0, NO_RESERVATION or the errno value; after a failure the blocks that were
// taken are given back.
int reserve_space(int fd, const OldFile& old, std::uint64_t at, std::uint64_t size) {
    if (size == 0) {
        return 0;
    }
#ifdef FALLOC_FL_KEEP_SIZE
    int err = 0;
    do {
        err = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                          static_cast<off_t>(size)) == 0
                  ? 0
                  : errno;
    } while (err == EINTR);
    if (err == EOPNOTSUPP || err == ENOSYS) {
        return NO_RESERVATION;
    }
    if (err != 0) {
        give_back(fd, old, at, at + size);
    }
    return err;
#else
    (void)fd;
    (void)old;
    (void)at;
    return NO_RESERVATION;
#endif
}

// f_type of the file systems that never overwrite a block where it is: every byte written over
// goes to a new block, and the old one is freed only once the new content is on the disk (or
// later, while a snapshot holds it).
constexpr std::uint32_t BTRFS_MAGIC = 0x9123683E;
constexpr std::uint32_t ZFS_MAGIC = 0x2FC12FC1;
constexpr std::uint32_t BCACHEFS_MAGIC = 0xCA451A4E;
constexpr std::uint32_t NILFS_MAGIC = 0x3434;
// f_type of the file systems that overwrite in place, except blocks that a file shares with
// another one since a reflink copy (cp --reflink), which are copied on their first write.
constexpr std::uint32_t XFS_MAGIC = 0x58465342;
constexpr std::uint32_t OCFS2_MAGIC = 0x7461636F;
// f_type of the local file systems that write a byte over where it is, whatever the file.
constexpr std::uint32_t EXT_MAGIC = 0xEF53;  // ext2, ext3 and ext4
constexpr std::uint32_t TMPFS_MAGIC = 0x01021994;
constexpr std::uint32_t RAMFS_MAGIC = 0x858458F6;
constexpr std::uint32_t MSDOS_MAGIC = 0x4D44;
constexpr std::uint32_t EXFAT_MAGIC = 0x2011BAB0;
constexpr std::uint32_t NTFS3_MAGIC = 0x7366746E;
constexpr std::uint32_t HFSPLUS_MAGIC = 0x482B;
constexpr std::uint32_t JFS_MAGIC = 0x3153464A;
constexpr std::uint32_t REISERFS_MAGIC = 0x52654973;
constexpr std::uint32_t UDF_MAGIC = 0x15013346;

// True when a block of the file's first `length` bytes is shared with another file. Where the
// file system cannot tell, the blocks count as the file's own, as they are everywhere else.
bool shares_blocks(int fd, std::uint64_t length) {
    alignas(fiemap) ExtentMap buffer{};
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    for (std::uint64_t start = 0; start < length;) {
        buffer.fill(0);
        map->fm_start = start;
        map->fm_length = length - start;
        map->fm_extent_count = MAP_EXTENTS;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) {
            return false;
        }
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
                return true;
            }
            if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_LAST) != 0) {
                return false;
            }
        }
        const fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
        if (last.fe_logical + last.fe_length <= start) {
            return false;
        }
        start = last.fe_logical + last.fe_length;
    }
    return false;
}

// The file system of the open file as a write in place of `size` bytes over `old_size` meets it;
// none when it does not say. Where the type copies on write, it alone decides: the rare file that
// btrfs would overwrite where it is (one marked nodatacow that no snapshot shares) is not worth
// telling apart, as a save refused on a nearly full disk is the lesser harm. On XFS and OCFS2 a
// file copies on write only where a reflink made it share blocks, which few files do; counting
// every file there would refuse saves that need no new block at all. Every other type counts as
// copying on write: an overlay mount (a container's root, a live system) names itself, not the
// file system under it that holds the bytes, and that one may be btrfs; a network or FUSE mount
// may store them on a server's ZFS. Counting them so costs only the room for a copy.
std::optional<InPlaceDisk> disk_of(int fd, std::uint64_t old_size, std::uint64_t size) {
    if (g_disk) {
        return g_disk;
    }
    struct statfs fs_type {};
    struct statvfs space {};
    if (::fstatfs(fd, &fs_type) != 0 || ::fstatvfs(fd, &space) != 0) {
        return std::nullopt;
    }
    InPlaceDisk disk;
    switch (static_cast<std::uint32_t>(fs_type.f_type)) {
        case XFS_MAGIC:
        case OCFS2_MAGIC:
            disk.copies_on_write = shares_blocks(fd, std::min(old_size, size));
            break;
        case EXT_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case MSDOS_MAGIC:
        case EXFAT_MAGIC:
        case NTFS3_MAGIC:
        case HFSPLUS_MAGIC:
        case JFS_MAGIC:
        case REISERFS_MAGIC:
        case UDF_MAGIC:
            break;
        case BTRFS_MAGIC:
        case ZFS_MAGIC:
        case BCACHEFS_MAGIC:
        case NILFS_MAGIC:
        default:
            disk.copies_on_write = true;
            break;
    }
    // f_bavail: what a process without privileges may take, as the user's program is one. A
    // file system that gives no size at all (some FUSE mounts) gives no figure to check either;
    // the trial write (try_room_for_copies) still meets its real limit.
    disk.block = space.f_frsize != 0 ? space.f_frsize : 4096;
    if (space.f_blocks == 0 ||
        __builtin_mul_overflow(static_cast<std::uint64_t>(space.f_bavail),
                               static_cast<std::uint64_t>(space.f_frsize), &disk.available)) {
        disk.available = std::numeric_limits<std::uint64_t>::max();
    }
    return disk;
}

// What a copy-on-write file system needs beside the new blocks themselves: the checksums and
// extent records of every piece of the content, which btrfs keeps twice on a single disk and
// which run to a few percent where a nearly full disk hands the content out in small pieces, and
// the slack of a free-space figure that these file systems can only estimate (btrfs keeps data
// and its records in separately allocated chunks). Too little damages the old file; too much
// only refuses a save on a disk that is nearly full anyway, so the figure errs on the large side.
std::uint64_t copy_on_write_margin(std::uint64_t size) {
    return (std::uint64_t{1} << 20) + size / 32;
}

// The bytes of the blocks that `size` bytes of new content take where the file system writes a
// byte over where it is: those of the old file's holes that the content reaches into, and those
// past the old end. The file system's records of them come on top (ext4 keeps an entry for each
// piece, a block of entries for every few hundred); too small a figure for them only leaves the
// refusal to the reservation.
std::uint64_t room_to_fill(const OldFile& old, std::uint64_t size, std::uint64_t block) {
    const auto blocks = [block](std::uint64_t bytes) {
        return bytes / block + (bytes % block != 0);
    };
    std::uint64_t needed = 0;
    for (const Range& hole : old.holes) {
        needed += blocks(std::min(hole.at + hole.length, size)) - hole.at / block;
    }
    if (size > old.size) {
        needed += blocks(size) - blocks(old.size);
    }
    return needed == 0 ? 0 : (needed + old.holes.size() / 128 + 4) * block;
}

// 0, or ENOSPC when the file system's figure has no room for what the new content takes. Decided
// before anything touches the file: a reservation stamps the file as modified even when it fails
// (ext4, btrfs), and a file of another user that the saving user may write keeps that stamp, as
// only its owner may put its times back. `copies` says whether overwriting takes new blocks, or
// may where the file system does not say: the reservation ahead reserves nothing for bytes that
// already have a block, so only this check and the trial keep such a file system from filling up
// halfway through the old content; the old blocks are freed only once the new ones are written,
// so they count for nothing there.
int check_room(int fd, const OldFile& old, std::uint64_t size, bool& copies) {
    copies = false;
    if (size == 0) {
        return 0;
    }
    const std::optional<InPlaceDisk> disk = disk_of(fd, old.size, size);
    copies = old.size > 0 && (!disk || disk->copies_on_write);
    if (!disk) {
        return 0;
    }
    const std::uint64_t needed =
        copies ? size + copy_on_write_margin(size) : room_to_fill(old, size, disk->block);
    return disk->available >= needed ? 0 : ENOSPC;
}

// 0 or the errno value of a trial: as many new blocks as the new content needs, taken past the
// old end (the file's length and bytes stay as they are) and given back. Where overwriting takes
// new blocks, no figure says for sure that they may be had: a quota (a btrfs quota group, a
// server's quota behind a network mount) allows far fewer than the free space that the file
// system reports, and btrfs can only estimate that. The trial takes them beside the old blocks,
// as the overwrite will until its end, so a save that cannot have them fails while the old
// content is whole; the blocks it gives back serve the overwrite, as btrfs frees them once it
// runs short. Not a byte is written for it: btrfs refuses even to shorten a file whose quota
// group is full, so written bytes past the end might stay there. Where the file system reserves
// nothing ahead, there is no trial.
int try_room_for_copies(int fd, const OldFile& old, std::uint64_t n) {
    const int err = reserve_space(fd, old, old.size, n);
    if (err == 0) {
        give_back(fd, old, old.size, old.size + n);
    }
    return err == NO_RESERVATION ? 0 : err;
}

}  // namespace

// The program ignores SIGXFSZ (main.cpp), so a write past this limit fails with EFBIG, but only
// once the old content may be partly overwritten; the size is checked first so that the save
// fails before that. A process that does not ignore the signal would be ended by such a write.
std::uint64_t file_size_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return limit.rlim_cur;
}

void set_in_place_hook(std::function<void(InPlaceStep)> hook) {
    g_hook = std::move(hook);
}

void set_in_place_lock_wait(std::optional<std::chrono::milliseconds> wait) {
    g_lock_wait = wait.value_or(LOCK_WAIT);
}

void set_in_place_disk(std::optional<InPlaceDisk> disk) {
    g_disk = disk;
}

InPlaceFile::InPlaceFile(UniqueFd fd, fs::path path, std::uint64_t limit, WhenLocked when_locked)
    : fd_(std::move(fd)), path_(std::move(path)), limit_(limit), when_locked_(when_locked) {}

bool InPlaceFile::put(std::span<const std::uint8_t> bytes) {
    if (err_ != 0) {
        return false;
    }
    if (bytes.size() > limit_ - content_.size()) {
        err_ = EFBIG;
        return false;
    }
    try {
        content_.insert(content_.end(), bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        err_ = ENOMEM;
        return false;
    }
    return true;
}

void InPlaceFile::fail(int err) {
    if (err_ == 0) {
        err_ = err;
    }
}

std::string InPlaceFile::error() const {
    return unchanged_text(err_);
}

std::optional<std::string> InPlaceFile::commit() {
    if (!fd_) {
        return std::string(tr("Die Datei ist nicht zum Schreiben geöffnet."));
    }
    std::optional<std::string> result;
    if (err_ != 0) {
        result = error();
    } else if (content_.size() > std::min(limit_, file_size_limit())) {
        result = unchanged_text(EFBIG);
    } else {
        result = lock_whole_file(fd_.get(), when_locked_)
                     ? write_locked()
                     : std::string(tr("Ein anderes Programm hält die Datei gesperrt. Die bisherige "
                                      "Datei ist unverändert."));
    }
    // Closing ends the lock. A network file system may report a failed write-back only here.
    const int closed = fd_.close();
    if (!result && closed != 0) {
        result = damaged_text(closed);
    }
    std::vector<std::uint8_t>().swap(content_);
    return result;
}

std::optional<std::string> InPlaceFile::write_locked() {
    const int fd = fd_.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return unchanged_text(errno);
    }
    const std::uint64_t n = content_.size();
    // Read under the lock: a write in place that held it before may have changed all of it.
    const auto old_size = static_cast<std::uint64_t>(st.st_size);
    const OldFile old{old_size, {st.st_atim, st.st_mtim}, holes_of(fd, old_size, n)};
    bool copies = false;
    if (const int err = check_room(fd, old, n, copies); err != 0) {
        return unchanged_text(err);
    }
    if (copies) {
        if (const int err = try_room_for_copies(fd, old, n); err != 0) {
            return unchanged_text(err);
        }
    }
    const int reserved = reserve_space(fd, old, 0, n);
    if (reserved > 0) {
        return unchanged_text(reserved);
    }
    run_hook(InPlaceStep::BeforeWrite);
    if (!still_named(fd, path_)) {
        if (reserved == 0) {
            give_back(fd, old, 0, n);
        }
        return taken_away_text();
    }
    int err = 0;
    std::uint64_t written = 0;
    std::uint64_t head = n;
    if (reserved == NO_RESERVATION && n > old.size) {
        // Nothing can be reserved ahead, so the growth past the old end is written first, with
        // the new bytes themselves, and flushed (a network file system may report a full disk
        // only then): a save that cannot fit fails while the old content is still whole.
        head = old.size;
        bool ok = pwrite_all(fd, content_.data() + head, n - head, head, written, err);
        if (ok && ::fdatasync(fd) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            give_back(fd, old, old.size, n);
            return unchanged_text(err);
        }
    }
    bool ok = pwrite_all(fd, content_.data(), head, 0, written, err);
    if (!ok && std::min(written, old.size) == 0) {
        // Not a byte of the old content was overwritten: a file system that writes every byte to
        // a new block can refuse the very first one.
        give_back(fd, old, 0, n);
        return unchanged_text(err);
    }
    if (ok && ::ftruncate(fd, static_cast<off_t>(n)) != 0) {
        ok = false;
        err = errno;
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        return damaged_text(err);
    }
    run_hook(InPlaceStep::Flushed);
    // The content went into a file that is no longer at the path; the path itself is left alone.
    if (!still_named(fd, path_)) {
        return taken_away_text();
    }
    return std::nullopt;
}

}  // namespace tv
