// UTF-8 text as Unicode scalar values, for the encodings a PDF needs (Latin-1, WinAnsi).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace tv {

// Invalid byte sequences become U+FFFD first, so the result is always well-formed.
inline std::u32string to_scalars(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto c0 = static_cast<std::uint8_t>(valid[i]);
        std::size_t len = 1;
        char32_t cp = c0;
        if (c0 >= 0xF0) {
            len = 4;
            cp = c0 & 0x07;
        } else if (c0 >= 0xE0) {
            len = 3;
            cp = c0 & 0x0F;
        } else if (c0 >= 0xC0) {
            len = 2;
            cp = c0 & 0x1F;
        }
        for (std::size_t k = 1; k < len && i + k < valid.size(); ++k) {
            cp = (cp << 6) | (static_cast<std::uint8_t>(valid[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace tv
