// Test helpers: small page pictures with a pattern that tells every pixel apart.
#pragma once

#include <cstdint>

#include "imaging/picture.h"

namespace tv::testing {

inline Picture pattern_picture(std::uint32_t w, std::uint32_t h,
                               PixelFormat format = PixelFormat::Rgb) {
    Picture p = make_picture(w, h, format);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        p.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 251) & 0xFF);
    }
    return p;
}

inline PicturePtr shared_pattern(std::uint32_t w, std::uint32_t h,
                                 PixelFormat format = PixelFormat::Rgb) {
    return share(pattern_picture(w, h, format));
}

}  // namespace tv::testing
