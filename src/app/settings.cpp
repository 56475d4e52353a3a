#include "app/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

#include "app/app.h"
#include "app/locale.h"
#include "base/i18n.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "files/safe_file.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Decimal digits with at most one leading "+"; nothing else. Overflow of `max` is invalid.
std::optional<std::uint64_t> parse_unsigned(std::string_view v, std::uint64_t max) {
    if (!v.empty() && v.front() == '+') {
        v.remove_prefix(1);
    }
    if (v.empty()) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (max - digit) / 10) {
            return std::nullopt;
        }
        n = n * 10 + digit;
    }
    return n;
}

template <class E>
void set_enum(E& target, std::string_view value, std::uint64_t highest) {
    const auto n = parse_unsigned(value, std::numeric_limits<std::uint64_t>::max());
    if (n && *n <= highest) {
        target = static_cast<E>(*n);
    }
}

void apply_line(SettingsSnapshot& s, std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        return;
    }
    const std::string_view key = trim_unicode_space(line.substr(0, eq));
    const std::string_view value = trim_unicode_space(line.substr(eq + 1));
    if (key == "details") {
        s.details = value == "1";
    } else if (key == "source") {
        set_enum(s.scan_settings.source, value, 1);
    } else if (key == "mode") {
        set_enum(s.scan_settings.mode, value, 2);
    } else if (key == "dpi") {
        const auto n = parse_unsigned(value, std::numeric_limits<std::uint32_t>::max());
        if (n) {
            for (std::uint32_t choice : DPI_CHOICES) {
                if (*n == choice) {
                    s.scan_settings.dpi = choice;
                }
            }
        }
    } else if (key == "paper") {
        set_enum(s.scan_settings.paper, value, 3);
    } else if (key == "lang") {
        if (const auto lang = parse_language(value)) {
            s.language = *lang;
        }
    } else if (key == "theme") {
        s.theme = value == "dark" ? Theme::Dark : value == "light" ? Theme::Light : Theme::System;
    } else if (key == "quality") {
        set_enum(s.quality, value, 2);
    } else if (key == "autofix") {
        s.scan_settings.autofix = value == "1";
    } else if (key == "ocr") {
        s.ocr = value == "1";
    }
}

std::string number(std::uint64_t n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, res.ptr);
}

const char* flag(bool b) {
    return b ? "1" : "0";
}

// Far above any file the program writes (about 100 bytes); a bigger one is not read at all, so
// that a huge file cannot hold up the window at start or fill the memory.
constexpr std::size_t SETTINGS_READ_LIMIT = 64 * 1024;

// Only a regular file is read: a pipe or a device could block the window or never end. The type
// is checked before the open, so that no device is opened, and again on what was opened.
std::optional<std::string> read_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return std::nullopt;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > SETTINGS_READ_LIMIT) {
        return std::nullopt;
    }
    // One byte more than the limit tells a file that grew since fstat.
    std::string content(SETTINGS_READ_LIMIT + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > SETTINGS_READ_LIMIT) {
        return std::nullopt;
    }
    content.resize(got);
    return content;
}

SettingsSnapshot live_settings(const App& app) {
    SettingsSnapshot s;
    s.quality = app.pdf_quality;
    s.scan_settings = app.scan_settings;
    s.language = app.language;
    s.theme = app.appearance;
    s.details = app.details_visible;
    s.ocr = app.ocr_enabled;
    return s;
}

}  // namespace

std::optional<fs::path> settings_path() {
    // APPDATA counts when set at all, even empty: the file is then relative to the working folder.
    if (const char* appdata = std::getenv("APPDATA")) {
        return fs::path(appdata) / "Tevrin Velmora" / "settings.txt";
    }
    if (const char* home = std::getenv("HOME")) {
        return fs::path(home) / ".config" / "Tevrin Velmora" / "settings.txt";
    }
    return std::nullopt;
}

SettingsSnapshot parse_settings(const std::string& content, const SettingsSnapshot& base) {
    SettingsSnapshot s = base;
    // One bad byte makes the whole file suspect, so none of it is taken.
    if (!is_valid_utf8(content)) {
        return s;
    }
    std::string_view rest(content);
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        apply_line(s, line);
    }
    return s;
}

std::string format_settings(const SettingsSnapshot& s) {
    std::string out;
    out += "details=";
    out += flag(s.details);
    out += "\nsource=" + number(static_cast<std::uint64_t>(s.scan_settings.source));
    out += "\nmode=" + number(static_cast<std::uint64_t>(s.scan_settings.mode));
    out += "\ndpi=" + number(s.scan_settings.dpi);
    out += "\npaper=" + number(static_cast<std::uint64_t>(s.scan_settings.paper));
    out += "\nlang=";
    out += LANGUAGE_CODES.at(static_cast<std::size_t>(s.language));
    out += "\ntheme=";
    out += THEME_NAMES.at(static_cast<std::size_t>(s.theme));
    out += "\nquality=" + number(static_cast<std::uint64_t>(s.quality));
    out += "\nautofix=";
    out += flag(s.scan_settings.autofix);
    out += "\nocr=";
    out += flag(s.ocr);
    out += "\n";
    return out;
}

void load_settings(App& app) {
    SettingsSnapshot s;
    const auto tag = system_locale_tag();
    s.language = (tag ? parse_language(*tag) : std::nullopt).value_or(Language::English);
    if (const auto path = settings_path()) {
        if (const auto content = read_file(*path)) {
            s = parse_settings(*content, s);
        }
    }
    app.pdf_quality = s.quality;
    app.scan_settings = s.scan_settings;
    app.language = s.language;
    app.appearance = s.theme;
    app.details_visible = s.details;
    app.ocr_enabled = s.ocr;
    app.saved_settings = s;
}

void save_settings(App& app) {
    const SettingsSnapshot live = live_settings(app);
    if (live == app.saved_settings) {
        return;
    }
    if (const auto path = settings_path()) {
        std::error_code ec;
        if (path->has_parent_path()) {
            fs::create_directories(path->parent_path(), ec);
        }
        // Errors are not shown: the settings in memory stay and are written at the next change.
        // This runs on the window's thread after every frame, so a file that another program
        // keeps locked is not waited for either: it counts as a failed write.
        (void)write_file_safely(*path, format_settings(live), WhenLocked::GiveUp);
    }
    // Also after a failed write, so that a broken disk is not retried every frame.
    app.saved_settings = live;
}

}  // namespace tv
