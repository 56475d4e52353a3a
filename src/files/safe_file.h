// Replacing a file whole or not at all: the saved PDF and the settings file are written to an
// unnamed (else hidden) temporary file beside their target, flushed and renamed over it, or,
// where the folder takes no new file, written over the old one in place.
// Layer: files engine; uses crypt/ for temporary names, never the application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/unique_fd.h"
#include "files/in_place_file.h"

namespace tv {

// One file being written. Until commit() succeeds the target is untouched, and dropping the
// object removes what was written. Rules that a plain "create or truncate" write would follow
// are kept: a symbolic link is followed and stays a link, a file the process may not write is
// refused, and a replaced file keeps its permission bits. Only a regular file is ever replaced:
// a folder, device, pipe or socket at the path (after links) is an error and stays as it is.
// The temporary file is readable by its owner alone until commit() gives it its final mode.
// When the folder refuses a new file but the existing file may be written, open() hands the
// whole write to an InPlaceFile (in_place_file.h), which writes over the file at commit().
// Writes stop at the process's file-size limit with EFBIG instead of raising SIGXFSZ. Not
// thread-safe; one thread at a time may call it.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    // Prepares to write `path`; `when_locked` tells what a write in place does when another writer
    // holds the file. Failure: the file system's text; nothing has changed then.
    std::optional<std::string> open(const std::filesystem::path& path,
                                    WhenLocked when_locked = WhenLocked::Wait);

    // Appends; after the first failure nothing more is written and error() tells why.
    bool put(std::span<const std::uint8_t> bytes);
    bool put(std::string_view text);
    // Records a failure of the caller's own (errno value), so that error() reports it.
    void fail(int err);
    std::uint64_t size() const { return in_place_ ? in_place_->size() : size_; }
    std::string error() const;

    // Makes the content durable and puts it in place of the target. Failure: the file system's
    // text; the target is then unchanged. A write in place says in its text whether the old file
    // is unchanged, damaged (a failure after its space was reserved) or was taken away meanwhile.
    std::optional<std::string> commit();

    // True when open() chose to write over the existing file in place.
    bool in_place() const { return in_place_.has_value(); }

private:
    void discard();

    std::filesystem::path target_;
    std::filesystem::path dir_;
    std::filesystem::path tmp_;  // empty while the temporary file has no name
    UniqueFd fd_;
    std::optional<InPlaceFile> in_place_;
    int err_ = 0;
    bool replaces_ = false;  // an existing regular file is replaced
    unsigned mode_ = 0;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
    unsigned new_mode_ = 0;             // what a new file would get from a plain create
    std::uint64_t limit_ = UINT64_MAX;  // the process's file-size limit when open() ran
    std::uint64_t size_ = 0;
    std::uint64_t flushed_ = 0;  // bytes whose write-back has been started
};

// Tests only: true makes open() take a named temporary file even where the file system offers
// unnamed ones, so that the way taken on other file systems can be checked everywhere.
void force_named_temporary_files(bool force);

// Writes `content` as the whole new content of `path` by the rules of ReplacingFile.
// Failure: the file system's text.
std::optional<std::string> write_file_safely(const std::filesystem::path& path,
                                             std::string_view content,
                                             WhenLocked when_locked = WhenLocked::Wait);

// The file a write to `path` reaches: symbolic links followed, also when the last one points to a
// file that does not exist yet. Failure: the file system's text (a loop of links, for example).
Expected<std::filesystem::path> resolve_links(const std::filesystem::path& path);

}  // namespace tv
