// The scan script's output lines: the reader thread that turns PowerShell's standard output into
// clean text lines, the parsing of a line, and its handling inside the device scan job.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/unique_fd.h"
#include "jobs/channel.h"
#include "scan/scan.h"

namespace tv {

// Counters and marks of one device scan, kept on the scan thread.
struct ScanJobState {
    std::size_t received = 0;
    std::size_t unreadable = 0;
    bool done = false;            // DONE seen, or an ERROR line handled
    bool error_reported = false;  // an ERROR line's ScanError was sent
    bool cancelled = false;       // the job killed PowerShell on the cancel flag
};

struct WiaErrorMessage {
    std::string_view code;  // eight upper-case hexadecimal digits
    std::string_view text;  // German key of the translation table
};
extern const std::array<WiaErrorMessage, 12> WIA_ERROR_MESSAGES;

// A line split at the first "|" and the next one after it; the third field keeps further "|".
struct LineFields {
    std::string_view first;
    std::optional<std::string_view> second;
    std::optional<std::string_view> third;
};
LineFields split_fields(std::string_view line);

namespace scan_line {
struct Page {
    std::string path;
    float dpi = 0.0f;
};
struct Done {};
struct Error {
    std::string code;
    std::string message;
};
struct Ignore {};
}  // namespace scan_line
using ScanLine =
    std::variant<scan_line::Page, scan_line::Done, scan_line::Error, scan_line::Ignore>;

// requested_dpi stands in when a PAGE line carries no readable resolution.
ScanLine parse_scan_line(std::string_view line, std::uint32_t requested_dpi);

// Removes byte-order marks at the start, then Unicode white space at both ends. Invalid UTF-8
// becomes U+FFFD first.
std::string clean_output_line(std::string_view raw);

// The text shown for an ERROR line, translated in the current language.
std::string scan_error_text(std::string_view code, std::string_view message);

// The longest output line the reader passes on, line feed not counted. The script's lines are
// short; a longer one is stray output and is dropped whole, so that a line that never ends
// cannot take the memory.
inline constexpr std::size_t SCAN_LINE_LIMIT = 64 * 1024;

// Reader thread body: owns fd and the sender. Sends every line, also empty ones, except lines
// longer than SCAN_LINE_LIMIT, which are skipped; ends at the end of the stream, on a read error
// or when the receiver is gone. When stop_fd is given, the reader also ends, dropping an
// unfinished line, as soon as it becomes readable or its other end is closed: that frees the
// reader when some process outside our reach keeps the stream open. Throws nothing: running
// out of memory ends it like a read error. Taken by value, so that the descriptors close with
// the thread's body also when the thread never starts.
void forward_output_lines(UniqueFd fd, Sender<std::string> lines, UniqueFd stop_fd = {});

// The scan folder of one job: its path as the script names it, and the folder itself, opened,
// through which every page file is opened and deleted. The job owns the descriptor.
struct ScanFolder {
    std::filesystem::path path;
    int fd = -1;
};

// Scan thread: sends PageScanned or ScanError, deletes the page file named by a PAGE line,
// updates the job state; after DONE or an ERROR line it ignores every line. A PAGE line must name a
// plain file directly inside the folder: the folder's path, then one name. Any other path (one
// through "." or "..", into a folder inside, through a link anywhere, or with a NUL byte) counts as
// unreadable and touches nothing. A name that is a folder, a named pipe, a symbolic link or
// anything else but a regular file counts as unreadable without blocking (a link is removed, its
// target left alone), and a folder is never deleted. May throw std::bad_alloc when a page within
// the decoding limit does not fit into memory; the job turns that into its error.
void handle_scan_line(std::string_view line, const ScanRequest& request, const ScanFolder& folder,
                      ScanJobState& state);

}  // namespace tv
