// Starting Windows PowerShell with one of our embedded scripts: the quoting of texts placed into
// a script, the encoded command (UTF-16LE, then Base64) and the fixed command line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "scan/child_process.h"

namespace tv {

// The text prepared to stand between single quotes: each of PowerShell's five single-quote
// characters (' U+2018 U+2019 U+201A U+201B) is written twice.
std::string quote_ps(std::string_view text);

// UTF-16 little-endian code units of UTF-8 text, no byte-order mark; invalid sequences become
// U+FFFD.
std::vector<std::uint8_t> utf16le_bytes(std::string_view utf8);
// Standard alphabet, padded with "=", one line.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The six arguments after "powershell.exe" that run the script as an encoded command.
std::vector<std::string> powershell_arguments(std::string_view script);

// Starts "powershell.exe" from the search path with the script. The error is the system's text;
// not_on_path as for spawn_child.
Expected<ChildProcess> start_powershell(std::string_view script, bool* not_on_path = nullptr);

}  // namespace tv
