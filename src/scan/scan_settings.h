// What a scan is asked for: resolution, paper, colour mode, source and automatic straightening.
#pragma once

#include <array>
#include <cstdint>

namespace tv {

enum class Paper : std::uint8_t { Automatic = 0, A4 = 1, A5 = 2, UsLetter = 3 };
enum class ColourMode : std::uint8_t { Colour = 0, Grey = 1, BlackWhite = 2 };
enum class ScanSource : std::uint8_t { Flatbed = 0, Feeder = 1 };

inline constexpr std::array<std::uint32_t, 5> DPI_CHOICES = {100, 150, 200, 300, 600};

struct ScanSettings {
    std::uint32_t dpi = 200;
    Paper paper = Paper::A4;
    ColourMode mode = ColourMode::Colour;
    ScanSource source = ScanSource::Flatbed;
    bool autofix = false;
    bool operator==(const ScanSettings&) const = default;
};

}  // namespace tv
