/*
 * UTF-8 helpers built on one decoder: decode_one reads a single scalar value or returns 0 for an
 * invalid sequence. Trimming, validation and lossy repair all walk the text through it. An invalid
 * byte stops trimming there, fails validation, and becomes U+FFFD in the lossy copy.
 */
#include "base/text.h"

#include <cstdint>
#include <optional>

namespace tv {
namespace {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes one scalar value at s[i]; returns its length, or 0 for an invalid sequence.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    const std::uint8_t c0 = b(0);
    std::size_t len = 0;
    char32_t cp = 0;
    if (c0 < 0x80) {
        out = c0;
        return 1;
    } else if (c0 >= 0xC2 && c0 <= 0xDF) {
        len = 2;
        cp = c0 & 0x1F;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        len = 3;
        cp = c0 & 0x0F;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        len = 4;
        cp = c0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    out = cp;
    return len;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    // Forward: decode scalars and stop at the first non-space.
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t c = 0;
        const std::size_t n = decode_one(s, begin, c);
        if (n == 0 || !is_white_space(c)) {
            break;
        }
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last scalar.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) {
            --start;
        }
        char32_t c = 0;
        const std::size_t n = decode_one(s, start, c);
        // Continuation bytes are skipped back to a lead byte, never past begin. If the bytes from
        // start to end are not exactly one valid scalar, the tail is not valid UTF-8 and trimming
        // stops there.
        if (n != end - start || !is_white_space(c)) {
            break;
        }
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const std::size_t n = decode_one(s, i, c);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// Counts each byte not of the form 10xxxxxx, so only the lead byte of each scalar: "é" (C3 A9)
// counts 1.
std::size_t utf8_length(std::string_view s) {
    std::size_t count = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t n = decode_one(bytes, i, c);
        if (n == 0) {
            // The invalid byte becomes the three bytes of U+FFFD, and only that one byte is
            // skipped, so a valid sequence right after it is kept.
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace tv
