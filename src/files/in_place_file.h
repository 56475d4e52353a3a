// Writing over an existing file in place, for a folder that takes no new file: the content is
// collected in memory and written at commit(), under a lock, once it is sure to fit.
// Layer: files engine; ReplacingFile (safe_file.h) chooses it, callers do not use it directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace tv {

// What a write in place does when another writer holds its file.
enum class WhenLocked {
    Wait,    // waits a while (ten seconds) for the other writer to finish, then gives up
    GiveUp,  // gives up at once, for a caller that must never wait (the window's own thread)
};

// One file written over in place. Nothing reaches the file before commit(); commit() then
// - takes an exclusive lock on the file, held until the content is flushed, so that two such
//   writes of one file (two programs, or a second save) follow each other instead of mixing; a
//   file that another program keeps locked (for long, or at all with WhenLocked::GiveUp) is left
//   unchanged;
// - makes sure the new content fits (the disk, also where overwriting a byte takes a new block
//   or may, a quota there, and the file-size limit) before the first byte of the old one changes;
//   a save refused so leaves the file's blocks, length and times and the disk's free space as
//   they were: where the file system's figures tell, nothing touches the file at all, else the
//   blocks that the reservation took go back, those in the old file's holes too;
// - writes only while the path still names the file that was opened, and fails when it no longer
//   does once the content is flushed, so that a file deleted, moved or replaced meanwhile never
//   counts as saved.
// Not thread-safe; one thread at a time may call it.
class InPlaceFile {
public:
    // `fd`: the existing regular file, opened for writing. `path`: the path as the caller named
    // it, which must still lead to that file when it is written. `limit`: the file-size limit.
    InPlaceFile(UniqueFd fd, std::filesystem::path path, std::uint64_t limit,
                WhenLocked when_locked = WhenLocked::Wait);

    // Appends to the content in memory; after the first failure nothing more is taken.
    bool put(std::span<const std::uint8_t> bytes);
    void fail(int err);
    std::uint64_t size() const { return content_.size(); }
    // Says that the old file is unchanged, since nothing reached it before commit().
    std::string error() const;

    // Failure: the file system's text, or that the file was taken away, each saying whether the
    // old file is unchanged (nothing of it was overwritten) or damaged. The descriptor is closed
    // either way.
    std::optional<std::string> commit();

private:
    std::optional<std::string> write_locked();

    UniqueFd fd_;
    std::filesystem::path path_;
    std::uint64_t limit_;
    WhenLocked when_locked_;
    int err_ = 0;
    std::vector<std::uint8_t> content_;
};

// The process's file-size limit now; the largest value when there is none.
std::uint64_t file_size_limit();

// Tests only: where a write in place stands when the hook runs.
enum class InPlaceStep {
    WaitsForLock,  // another writer holds the file and this write waits for it; reported once,
                   // the lock is not held yet
    BeforeWrite,   // the lock is held and the space reserved; the path is checked next, then the
                   // first byte written
    Flushed,       // the lock is held and the content on the disk; the path is checked next
};
// Tests only: called at each step of every write in place, on the committing thread; empty for
// none. Set it while no write in place runs.
void set_in_place_hook(std::function<void(InPlaceStep)> hook);
// Tests only: how long a write in place waits for another writer's lock; none for the usual.
void set_in_place_lock_wait(std::optional<std::chrono::milliseconds> wait);

// Tests only: the file system as a write in place sees it.
struct InPlaceDisk {
    bool copies_on_write = false;  // overwriting the file's bytes takes new blocks
    std::uint64_t available = 0;   // bytes free for a process without privileges
    std::uint64_t block = 4096;    // bytes of the unit that the file system hands out
};
// Tests only: what every write in place takes its file system to be; none for what the system
// says. Set it while no write in place runs.
void set_in_place_disk(std::optional<InPlaceDisk> disk);

}  // namespace tv
