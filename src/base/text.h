// Small text helpers shared by the parsers: Unicode white space, UTF-8 checks and counts.
// Layer: base engine, at the very bottom; uses the standard library alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tv {

// Removes white space as Unicode defines it (White_Space property) from both ends.
std::string_view trim_unicode_space(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Number of Unicode scalar values; assumes valid UTF-8.
std::size_t utf8_length(std::string_view s);
// Replaces every invalid byte sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tv
