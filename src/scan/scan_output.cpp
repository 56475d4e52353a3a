#include "scan/scan_output.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <new>
#include <vector>

#include "base/i18n.h"
#include "base/text.h"
#include "imaging/codec.h"
#include "imaging/convert.h"
#include "straighten/straighten.h"

namespace tv {

const std::array<WiaErrorMessage, 12> WIA_ERROR_MESSAGES = {{
    {"80210002", "Papierstau im Scanner. Bitte das Papier entfernen und erneut versuchen."},
    {"80210003", "Kein Papier eingelegt. Bitte ein Dokument einlegen und erneut scannen."},
    {"80210004", "Es gibt ein Problem mit dem Papier im Scanner."},
    {"80210005", "Der Scanner ist nicht bereit oder ausgeschaltet."},
    {"80210006",
     "Der Scanner ist gerade beschäftigt. Bitte einen Moment warten und erneut versuchen."},
    {"80210007", "Der Scanner wärmt noch auf. Bitte einen Moment warten."},
    {"80210008", "Am Scanner ist eine Eingabe nötig (Display oder Taste prüfen)."},
    {"8021000A", "Keine Verbindung zum Scanner. Bitte Kabel/WLAN prüfen."},
    {"8021000D", "Der Scanner wird gerade von einem anderen Programm benutzt."},
    {"80210016", "Der Scannerdeckel ist offen."},
    {"80210017", "Die Scannerlampe ist aus."},
    {"80210015", "Es wurde kein Scanner gefunden."},
}};

LineFields split_fields(std::string_view line) {
    LineFields f;
    const std::size_t a = line.find('|');
    if (a == std::string_view::npos) {
        f.first = line;
        return f;
    }
    f.first = line.substr(0, a);
    const std::string_view rest = line.substr(a + 1);
    const std::size_t b = rest.find('|');
    if (b == std::string_view::npos) {
        f.second = rest;
        return f;
    }
    f.second = rest.substr(0, b);
    f.third = rest.substr(b + 1);
    return f;
}

namespace {

std::optional<float> parse_float(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    float v = 0.0f;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

}  // namespace

ScanLine parse_scan_line(std::string_view line, std::uint32_t requested_dpi) {
    const LineFields f = split_fields(line);
    if (f.first == "PAGE") {
        scan_line::Page page;
        page.path = std::string(f.second.value_or(std::string_view{}));
        std::optional<float> dpi;
        if (f.third) {
            dpi = parse_float(trim_unicode_space(*f.third));
        }
        page.dpi = dpi.value_or(static_cast<float>(requested_dpi));
        return page;
    }
    if (f.first == "DONE") {
        return scan_line::Done{};
    }
    if (f.first == "ERROR") {
        return scan_line::Error{std::string(f.second.value_or(std::string_view{})),
                                std::string(f.third.value_or(std::string_view{}))};
    }
    return scan_line::Ignore{};
}

std::string clean_output_line(std::string_view raw) {
    const std::string text = utf8_lossy(raw);
    std::string_view s = text;
    static constexpr std::string_view BOM = "\xEF\xBB\xBF";
    while (s.substr(0, BOM.size()) == BOM) {
        s.remove_prefix(BOM.size());
    }
    return std::string(trim_unicode_space(s));
}

std::string scan_error_text(std::string_view code, std::string_view message) {
    if (code.size() == 8) {
        const std::string upper = ascii_upper(code);
        for (const WiaErrorMessage& row : WIA_ERROR_MESSAGES) {
            if (upper == row.code) {
                return std::string(tr(row.text));
            }
        }
    }
    const std::string_view trimmed = trim_unicode_space(message);
    if (!trimmed.empty()) {
        return trf("Scannen fehlgeschlagen: {}", {trimmed});
    }
    return trf("Scannen fehlgeschlagen (Fehler {}).", {code});
}

namespace {

// Waits until fd has data or its end; false when stop_fd woke us first (or the wait failed).
bool wait_readable(int fd, int stop_fd) {
    if (stop_fd < 0) {
        return true;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || fds[1].revents != 0) {
            return false;
        }
        if (fds[0].revents != 0) {
            return true;
        }
    }
}

void forward_lines(int fd, int stop_fd, const Sender<std::string>& lines) {
    std::vector<char> buffer(8192);
    // The line so far, never longer than SCAN_LINE_LIMIT; past that the rest of the line is
    // skipped up to its line feed.
    std::string pending;
    bool skipping = false;
    bool open = true;
    while (open) {
        if (!wait_readable(fd, stop_fd)) {
            return;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // A read error drops the unfinished line, as if the output had ended before it.
            return;
        }
        if (n == 0) {
            break;
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        while (open) {
            const std::size_t nl = chunk.find('\n');
            const std::string_view part = chunk.substr(0, nl);
            if (!skipping && pending.size() + part.size() > SCAN_LINE_LIMIT) {
                skipping = true;
                std::string().swap(pending);
            }
            if (!skipping) {
                pending.append(part);
            }
            if (nl == std::string_view::npos) {
                break;
            }
            chunk.remove_prefix(nl + 1);
            if (!skipping) {
                open = lines.send(clean_output_line(pending));
            }
            pending.clear();
            skipping = false;
        }
    }
    // A last line without a line feed counts like any other.
    if (open && !skipping && !pending.empty()) {
        lines.send(clean_output_line(pending));
    }
}

}  // namespace

void forward_output_lines(UniqueFd fd, Sender<std::string> lines, UniqueFd stop_fd) {
    try {
        forward_lines(fd.get(), stop_fd.get(), lines);
    } catch (const std::exception&) {
        // Out of memory: the output counts as broken off here, and the job ends as for any
        // output that stops early.
    }
    // The stream is closed before the job can see the channel's end.
    fd.reset();
    stop_fd.reset();
}

namespace {

// The script saves its pages directly into the scan folder and names them by the folder's path
// and the file's name. Any other path can only come from stray output, such as a driver message
// that runs over several lines, and must not make us read or delete a file of the user's. The
// path is compared as text and only its last name is looked up, inside the opened folder: the
// system never resolves a "..", a "." or a link that the line holds.
std::optional<std::string> page_name(const std::string& path, const std::filesystem::path& folder) {
    // A NUL byte would end the name early for the system, which would then open or delete a
    // different file than the line names.
    if (path.empty() || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::filesystem::path p(path);
    const std::filesystem::path name = p.filename();
    if (name.empty() || name == "." || name == ".." || p.parent_path() != folder) {
        return std::nullopt;
    }
    return name.string();
}

// Opens a name directly inside the folder for reading, without following a link and without
// blocking. Where the kernel has openat2, it also makes sure nothing outside the folder is
// reached; the name holds no "/" anyway, so openat with O_NOFOLLOW stands in where it has not
// (ENOSYS) or where a sandbox forbids the call (EPERM).
UniqueFd open_in_folder(int folder_fd, const std::string& name) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, folder_fd, name.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return UniqueFd(static_cast<int>(fd));
    }
#endif
    return UniqueFd(::openat(folder_fd, name.c_str(), flags));
}

void handle_page(const scan_line::Page& page, const ScanRequest& request, const ScanFolder& folder,
                 ScanJobState& state) {
    const std::optional<std::string> name = page_name(page.path, folder.path);
    if (!name) {
        ++state.unreadable;
        return;
    }
    const PixelFormat wanted =
        request.settings.mode == ColourMode::Colour ? PixelFormat::Rgb : PixelFormat::Grey;
    // A symbolic link fails to open: the script saves plain files, and a link would make a page
    // of a file elsewhere. The content alone names the format, never the file name; anything
    // but a regular file (a folder, a named pipe) fails without blocking.
    Expected<Picture> picture = Error{"cannot open the page file"};
    if (UniqueFd file = open_in_folder(folder.fd, *name)) {
        picture = load_picture(std::move(file), /*extension_hint=*/{},
                               DecodeOptions{.rgb = wanted == PixelFormat::Rgb});
    }
    if (!picture && ran_out_of_memory(picture.error())) {
        // Not the page's fault, nor would the next page fare better: the scan stops here as for
        // any lack of memory, and the pages delivered so far stay.
        throw std::bad_alloc();
    }
    if (!picture) {
        ++state.unreadable;
    } else {
        Picture converted = std::move(picture).value();
        if (converted.format != wanted) {
            converted = wanted == PixelFormat::Rgb ? to_rgb(converted) : to_grey(converted);
        }
        if (request.settings.autofix) {
            if (auto straightened = straighten(converted)) {
                converted = std::move(straightened->picture);
            }
        }
        send_to_ui(request.sender, request.ctx, PageScanned{share(std::move(converted)), page.dpi});
        ++state.received;
    }
    // Files only: a name that is a folder inside the scan folder leaves the folder alone, and a
    // link goes without its target.
    ::unlinkat(folder.fd, name->c_str(), 0);
}

}  // namespace

void handle_scan_line(std::string_view line, const ScanRequest& request, const ScanFolder& folder,
                      ScanJobState& state) {
    // DONE ends what the script says. A line after it comes from a process it left behind,
    // perhaps one that left its group and so still holds the output a while after the end.
    if (state.done) {
        return;
    }
    const ScanLine parsed = parse_scan_line(line, request.settings.dpi);
    if (const auto* page = std::get_if<scan_line::Page>(&parsed)) {
        handle_page(*page, request, folder, state);
    } else if (std::holds_alternative<scan_line::Done>(parsed)) {
        state.done = true;
    } else if (const auto* error = std::get_if<scan_line::Error>(&parsed)) {
        send_to_ui(request.sender, request.ctx,
                   ScanError{scan_error_text(error->code, error->message)});
        state.error_reported = true;
        state.done = true;
    }
}

}  // namespace tv
