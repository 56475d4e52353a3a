// Synthetic scanned pages for the straightening tests and benchmark: a sheet with lines of
// letter-like dark strokes, drawn directly at a known skew on a bed of a chosen grey.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/picture.h"

namespace tv::testing {

struct TextPage {
    std::uint32_t width = 1240;
    std::uint32_t height = 1754;
    PixelFormat format = PixelFormat::Rgb;
    // Positive: text lines descend to the right (rows counted downward).
    float skew_degrees = 0.0f;
    // Sheet size as a fraction of the picture; above 1 the sheet covers the whole picture.
    float sheet_fraction = 0.86f;
    std::uint8_t bed = 252;
    std::uint8_t paper = 238;
    std::uint8_t ink = 35;
    std::uint32_t seed = 1;
};

inline std::uint32_t page_hash(std::uint32_t a, std::uint32_t b, std::uint32_t seed) {
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// The sheet and where its corners land in the picture.
struct SheetGeometry {
    float centre_x = 0.0f;
    float centre_y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float radians = 0.0f;

    // Picture position of sheet point (u, v), measured from the sheet's top left corner.
    void to_picture(float u, float v, float& x, float& y) const {
        const float du = u - width * 0.5f;
        const float dv = v - height * 0.5f;
        x = centre_x + du * std::cos(radians) - dv * std::sin(radians);
        y = centre_y + du * std::sin(radians) + dv * std::cos(radians);
    }
};

inline SheetGeometry sheet_geometry(const TextPage& scene) {
    SheetGeometry g;
    g.centre_x = static_cast<float>(scene.width) * 0.5f;
    g.centre_y = static_cast<float>(scene.height) * 0.5f;
    g.width = static_cast<float>(scene.width) * scene.sheet_fraction;
    g.height = static_cast<float>(scene.height) * scene.sheet_fraction;
    g.radians = scene.skew_degrees * 3.14159265f / 180.0f;
    return g;
}

// Ink or paper at sheet point (u, v): lines of words made of letter cells, each letter one or
// two stems with an optional bar, ragged line ends and the odd empty line.
inline bool is_ink(const TextPage& scene, const SheetGeometry& g, float u, float v) {
    const float pitch = std::max(12.0f, static_cast<float>(scene.height) / 60.0f);
    const float x_height = pitch * 0.5f;
    const float cell = pitch * 0.42f;
    const float stem = std::max(1.5f, cell * 0.22f);
    const float margin_x = g.width * 0.08f;
    const float margin_y = g.height * 0.07f;
    if (u < margin_x || u > g.width - margin_x || v < margin_y || v > g.height - margin_y) {
        return false;
    }
    const auto line = static_cast<std::uint32_t>((v - margin_y) / pitch);
    const float in_line = (v - margin_y) - static_cast<float>(line) * pitch;
    if (in_line > x_height || page_hash(line, 0xFFFF, scene.seed) % 11 == 0) {
        return false;
    }
    const float line_end =
        g.width - margin_x - static_cast<float>(page_hash(line, 0xFFFE, scene.seed) % 6) * cell * 5;
    if (u > line_end) {
        return false;
    }
    const auto index = static_cast<std::uint32_t>((u - margin_x) / cell);
    const float in_cell = (u - margin_x) - static_cast<float>(index) * cell;
    const std::uint32_t h = page_hash(line, index, scene.seed);
    if (h % 6 == 0) {
        return false;  // space between words
    }
    if (in_cell < stem) {
        return true;
    }
    if ((h & 8) != 0 && in_cell >= cell * 0.55f && in_cell < cell * 0.55f + stem) {
        return true;
    }
    return (h & 16) != 0 && in_line < stem && in_cell < cell * 0.55f + stem;
}

// Four samples per pixel give the anti-aliased edges a scanner would; a little noise keeps the
// greys from being a handful of exact values.
inline Picture render_text_page(const TextPage& scene) {
    const SheetGeometry g = sheet_geometry(scene);
    const float c = std::cos(g.radians);
    const float s = std::sin(g.radians);
    Picture p = make_picture(scene.width, scene.height, scene.format);
    const std::size_t channels = p.channels();
    static constexpr float OFFSETS[2] = {0.25f, 0.75f};
    for (std::uint32_t y = 0; y < scene.height; ++y) {
        std::uint8_t* row = p.row(y);
        for (std::uint32_t x = 0; x < scene.width; ++x) {
            float sum = 0.0f;
            for (float oy : OFFSETS) {
                for (float ox : OFFSETS) {
                    const float dx = static_cast<float>(x) + ox - g.centre_x;
                    const float dy = static_cast<float>(y) + oy - g.centre_y;
                    const float u = c * dx + s * dy + g.width * 0.5f;
                    const float v = -s * dx + c * dy + g.height * 0.5f;
                    if (u < 0 || v < 0 || u >= g.width || v >= g.height) {
                        sum += scene.bed;
                    } else {
                        sum += is_ink(scene, g, u, v) ? scene.ink : scene.paper;
                    }
                }
            }
            const int noise = static_cast<int>(page_hash(x, y, scene.seed) % 5) - 2;
            const auto value = static_cast<std::uint8_t>(
                std::clamp(static_cast<int>(sum / 4.0f + 0.5f) + noise, 0, 255));
            for (std::size_t k = 0; k < channels; ++k) {
                row[x * channels + k] = value;
            }
        }
    }
    return p;
}

}  // namespace tv::testing
