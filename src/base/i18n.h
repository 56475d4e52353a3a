// Run-time translation of the German texts written at their point of use.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

enum class Language : std::uint8_t { German = 0, English = 1, French = 2 };

struct Translation {
    std::string_view de;
    std::string_view en;
    std::string_view fr;
};

extern const std::array<Translation, 142> TRANSLATIONS;

// The current language. Written on the GUI thread only, read by workers too.
extern std::atomic<Language> LANG;

// The text to show for a German key; the key itself when the table lacks it. Never allocates.
std::string_view tr(std::string_view key);

// tr(key) with its "{}" filled left to right by already formatted arguments.
std::string trf(std::string_view key, std::initializer_list<std::string_view> args);

std::optional<Language> parse_language(std::string_view text);

// The program's own words for memory that ran out, in the current language: what a worker or a
// codec reports instead of a library's text. Any thread.
std::string_view memory_text();

}  // namespace tv
