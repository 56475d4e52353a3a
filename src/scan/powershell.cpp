/*
 * Turns a PowerShell script into a command line and starts it. The script text is re-encoded as
 * UTF-16LE, base64-encoded and passed with -EncodedCommand, so no command-line quoting touches it.
 * Separately, quote_ps escapes values before they are placed inside a script's single-quoted
 * strings.
 */
#include "scan/powershell.h"

#include "base/text.h"

namespace tv {
namespace {

// Decodes one scalar of valid UTF-8 (the caller made it valid) and advances i.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    const std::uint8_t c0 = b(0);
    char32_t cp = 0;
    std::size_t len = 1;
    if (c0 < 0x80) {
        cp = c0;
    } else if (c0 < 0xE0) {
        cp = c0 & 0x1F;
        len = 2;
    } else if (c0 < 0xF0) {
        cp = c0 & 0x0F;
        len = 3;
    } else {
        cp = c0 & 0x07;
        len = 4;
    }
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    i += len;
    return cp;
}

}  // namespace

// Doubles the ASCII apostrophe and each of the four typographic single quotes that PowerShell also
// accepts, so each stays literal inside a single-quoted string; for example, it's becomes it''s.
// The surrounding quotes are not added here, and every other byte is copied unchanged.
std::string quote_ps(std::string_view text) {
    static constexpr std::string_view QUOTES[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        bool quoted = false;
        for (std::string_view q : QUOTES) {
            if (text.substr(i, q.size()) == q) {
                out.append(q).append(q);
                i += q.size();
                quoted = true;
                break;
            }
        }
        if (!quoted) {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

std::vector<std::uint8_t> utf16le_bytes(std::string_view utf8) {
    // utf8_lossy replaces invalid sequences first, since next_scalar needs valid input.
    const std::string valid = utf8_lossy(utf8);
    const std::string_view s = valid;
    std::vector<std::uint8_t> out;
    out.reserve(s.size() * 2);
    const auto unit = [&](char32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
    };
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = next_scalar(s, i);
        // A scalar above U+FFFF becomes a surrogate pair. For U+1F600, v = 0xF600, giving the
        // units 0xD83D and 0xDE00, each written low byte first.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        out.push_back(ALPHABET[(v >> 6) & 63]);
        out.push_back(ALPHABET[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One or two leftover bytes are zero-filled and the output is padded with '=': the lone byte
    // 0x4D gives TQ==.
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            v |= std::uint32_t{bytes[i + 1]} << 8;
        }
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        out.push_back(rest == 2 ? ALPHABET[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::vector<std::string> powershell_arguments(std::string_view script) {
    // -EncodedCommand takes base64 of UTF-16LE text. -NoProfile and -NonInteractive keep profiles
    // and prompts out of the run.
    return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
            "Bypass",     "-EncodedCommand", base64_encode(utf16le_bytes(script))};
}

// spawn_child looks the program up on PATH, and not_on_path is passed through to it.
Expected<ChildProcess> start_powershell(std::string_view script, bool* not_on_path) {
    return spawn_child("powershell.exe", powershell_arguments(script), not_on_path);
}

}  // namespace tv
