// The device scans' folders: each made new inside the user's private parent folder and locked for
// its job's life, removed once through the opened folder by the job or by the end of the program,
// whichever comes first; the folders of runs that were killed are removed at a later start.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/unique_fd.h"
#include "scan/scan_output.h"

namespace tv {

// The folder inside the temporary folder that holds the scan folders, where it is the user's own.
// Where another user has it (a temporary folder shared by all), the user's scan folders go to
// one named after it with "-" and the user id, and should that name be taken by another user as
// well, to one made new under that name with "-" and six more characters.
inline constexpr char SCAN_PARENT_NAME[] = "Tevrin Velmora";
// How the name of every scan folder in it begins; the scan's stamp follows.
inline constexpr std::string_view SCAN_FOLDER_PREFIX = "ScanResultsTemp_";
// The file in a scan folder that says who made it (owner_record_text).
inline constexpr char SCAN_FOLDER_RECORD[] = ".owner";

// Who made a scan folder: the machine, its boot and the program, which a later start compares
// with itself to tell whether the folder's job can still run. Empty or 0 where the system does
// not tell.
struct ScanFolderOwner {
    std::string machine;    // /etc/machine-id
    std::string boot;       // the kernel's boot id
    std::string pid_space;  // the process id namespace, as /proc/self/ns/pid names it
    pid_t pid = 0;
    std::uint64_t start = 0;  // the process's start in clock ticks after the boot
    bool operator==(const ScanFolderOwner&) const = default;
};

// This program as a scan folder's record names it.
ScanFolderOwner this_program();
// The start of a running process as /proc/<pid>/stat gives it; nothing for one that has ended
// (also one not yet reaped) or that this process cannot see.
std::optional<std::uint64_t> process_start(pid_t pid);

// The record as its file holds it, and read back; nothing for a record that lacks the machine,
// the boot or the program.
std::string owner_record_text(const ScanFolderOwner& owner);
std::optional<ScanFolderOwner> parse_owner_record(std::string_view text);

// Whether a scan folder belongs to no job that may still run anywhere, so that it may be removed:
// its lock could be taken (lock_free), and its record names this machine and either an earlier
// boot, or this boot and a program of this process id namespace that is gone (start_of gives
// nothing for its process id, or another start: the id was used again). Locks need not reach
// other machines, nor other views of a folder (a FUSE mount of it has locks of its own), so a
// folder of another machine, and one whose program still runs, is never stale; nor is one
// without a readable record, which may be one being made or one of an earlier version of the
// program.
bool scan_folder_is_stale(const std::optional<ScanFolderOwner>& record, const ScanFolderOwner& here,
                          bool lock_free,
                          const std::function<std::optional<std::uint64_t>(pid_t)>& start_of);

// The text for a scan folder that could not be made, in the current language.
std::string scan_folder_error(std::string_view reason);

// One job's scan folder, open and locked by its owner from its making until the owner lets go.
// The pages are found through the folder itself, never through a path the system would resolve
// again. Shared by the job and the registry of running jobs; destroying the last owner removes it.
class OwnedScanFolder {
public:
    OwnedScanFolder(std::filesystem::path path, UniqueFd parent, UniqueFd fd)
        : path_(std::move(path)), parent_(std::move(parent)), fd_(std::move(fd)) {}
    ~OwnedScanFolder() { remove(); }
    OwnedScanFolder(const OwnedScanFolder&) = delete;
    OwnedScanFolder& operator=(const OwnedScanFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Valid for the owner's life, also after the removal (a page file opened through it then
    // no longer exists; one opened before stays readable).
    ScanFolder view() const { return {path_, fd_.get()}; }

    // Removes the folder with everything in it, through the opened folder, links removed and
    // never followed. Only the first call does it, whichever thread makes it; a later one returns
    // once that removal is done and touches nothing, so a newer folder that took the same name
    // meanwhile stays. Failures are ignored: what cannot be removed stays in the user's own
    // parent folder, for the next start to remove.
    void remove() noexcept;

private:
    std::filesystem::path path_;
    UniqueFd parent_;
    UniqueFd fd_;
    std::mutex removal_;
    bool removed_ = false;
};

// Scan thread: "<temp_dir>/Tevrin Velmora/ScanResultsTemp_<stamp>" (the parent as SCAN_PARENT_NAME
// says where that is another user's), made new (a folder that exists already may hold files that
// are not this scan's pages), stamp set to the one it carries, with its record written before
// anything else can use it. The parent folder is made private to the user (mode 0700) and used
// only when it is a real folder of the user's that nobody else can write into; another user's is
// never entered. The error is a text for the user.
Expected<std::shared_ptr<OwnedScanFolder>> make_scan_folder(const std::filesystem::path& temp_dir,
                                                            std::string& stamp);

// Removes the scan folders in the user's parent folders that are stale (scan_folder_is_stale):
// those of runs that were killed or cut off, never one of a job that may still run, in this or
// another instance of the program, on this machine or another. Leaves alone a parent folder that
// is not the user's or is open to others' writes, and in the user's own whatever is not a folder
// (a link among them) and whatever is mounted in or on a scan folder. Any thread; it may take a
// while for large leftovers.
void remove_stale_scan_folders() noexcept;

}  // namespace tv
