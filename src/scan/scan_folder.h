// The device scans' folders: each made new inside the user's private parent folder and locked for
// its job's life, removed once through the opened folder by the job or by the end of the program,
// whichever comes first; the folders of runs that were killed are removed at a later start.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/unique_fd.h"
#include "scan/scan_output.h"

namespace tv {

// The folder inside the temporary folder that holds the scan folders.
inline constexpr char SCAN_PARENT_NAME[] = "Tevrin Velmora";
// How the name of every scan folder in it begins; the scan's stamp follows.
inline constexpr std::string_view SCAN_FOLDER_PREFIX = "ScanResultsTemp_";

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

// Scan thread: "<temp_dir>/Tevrin Velmora/ScanResultsTemp_<stamp>", made new (a folder that exists
// already may hold files that are not this scan's pages), stamp set to the one it carries. The
// parent folder is made private to the user (mode 0700) and used only when it is a real folder of
// the user's that nobody else can write into. The error is a text for the user.
Expected<std::shared_ptr<OwnedScanFolder>> make_scan_folder(const std::filesystem::path& temp_dir,
                                                            std::string& stamp);

// Removes the scan folders beside the ones make_scan_folder makes that no running job holds, in
// this or another running instance of the program: those of runs that were killed or cut off.
// Leaves everything alone when that parent folder is missing, not the user's or open to others'
// writes, and leaves alone whatever is not a folder (a link among them) and whatever is mounted in
// or on a scan folder. Any thread; it may take a while for large leftovers.
void remove_stale_scan_folders() noexcept;

}  // namespace tv
