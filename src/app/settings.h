// The ten user settings that survive between runs, their value sets, and the settings file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/i18n.h"
#include "scan/scan_settings.h"

namespace tv {

enum class PdfQuality : std::uint8_t { Small = 0, Standard = 1, High = 2 };
enum class Theme : std::uint8_t { System = 0, Light = 1, Dark = 2 };

inline constexpr std::array<int, 3> JPEG_QUALITIES = {65, 85, 95};
inline constexpr std::array<const char*, 3> LANGUAGE_CODES = {"de", "en", "fr"};
inline constexpr std::array<const char*, 3> THEME_NAMES = {"system", "light", "dark"};

struct SettingsSnapshot {
    PdfQuality quality = PdfQuality::Standard;
    ScanSettings scan_settings;
    Language language = Language::English;
    Theme theme = Theme::System;
    bool details = false;
    bool ocr = false;
    bool operator==(const SettingsSnapshot&) const = default;
};

struct App;

// The settings file's path from APPDATA, else HOME; none when neither is set. Reads the
// environment on every call.
std::optional<std::filesystem::path> settings_path();

// Parses a settings file's content onto `base` (the defaults); never fails.
SettingsSnapshot parse_settings(const std::string& content, const SettingsSnapshot& base);
std::string format_settings(const SettingsSnapshot& s);

// Reads the file into the App's settings and saved_settings (normal runs only). Never fails:
// anything but a regular file of at most 64 KiB gives the defaults, and nothing read can block.
void load_settings(App& app);
// Rewrites the file when a live value differs from saved_settings. Never fails, shows nothing,
// never waits for another program that keeps the file locked (the write is then left out);
// something at the path that is not a regular file (a link to /dev/null, a pipe) stays as it is.
void save_settings(App& app);

}  // namespace tv
