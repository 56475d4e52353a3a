// Fuzzes the settings parser: any bytes give valid settings, and what is written reads back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings.h"

// Parses arbitrary bytes over default settings, checks that each field lies in its allowed range,
// then checks that the written settings parse back equal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tv;
    const std::string content(reinterpret_cast<const char*>(data), size);
    const SettingsSnapshot s = parse_settings(content, SettingsSnapshot{});
    const auto& sc = s.scan_settings;
    // DPI must be one of DPI_CHOICES; each enum is bounded by its highest value taken as an int,
    // e.g. paper at most 3.
    const bool valid =
        std::find(DPI_CHOICES.begin(), DPI_CHOICES.end(), sc.dpi) != DPI_CHOICES.end() &&
        static_cast<int>(sc.paper) <= 3 && static_cast<int>(sc.mode) <= 2 &&
        static_cast<int>(sc.source) <= 1 && static_cast<int>(s.quality) <= 2 &&
        static_cast<int>(s.language) <= 2 && static_cast<int>(s.theme) <= 2;
    if (!valid) {
        std::abort();
    }
    // The round trip through format_settings compares whole snapshots with ==.
    if (!(parse_settings(format_settings(s), SettingsSnapshot{}) == s)) {
        std::abort();
    }
    return 0;
}
