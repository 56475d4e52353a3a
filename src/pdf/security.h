// The standard security handler of a protected PDF (revision 4, 128-bit key, AESV2): the /O and
// /U entries, the file key, the document ID, and the encryption of one string or stream.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "crypt/crypt.h"

namespace tv {

struct PdfSecurity {
    std::array<std::uint8_t, 32> o{};
    std::array<std::uint8_t, 32> u{};
    std::array<std::uint8_t, 16> file_key{};
    std::array<std::uint8_t, 16> document_id{};
};

inline constexpr std::int32_t PERMISSIONS = -4;

inline constexpr std::array<std::uint8_t, 32> PASSWORD_PADDING = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// The first 32 characters as Latin-1 bytes (a character above U+00FF becomes '?'), padded.
std::array<std::uint8_t, 32> pad_password(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);

// Draws a fresh owner password and document ID; fails only when the random source does, with
// "random numbers unavailable: ...". The owner password never leaves this call.
Expected<PdfSecurity> compute_security(std::string_view user_password);

// The per-object AES key: MD5 of the file key, the object number's low 3 bytes, generation 0
// and "sAlT".
Aes128Key object_key(const std::array<std::uint8_t, 16>& file_key, std::uint32_t object_number);

// A fresh random IV followed by the PKCS#5-padded data in AES-128-CBC under the object key.
// Output length is 16 + 16 * (data.size() / 16 + 1).
Expected<std::vector<std::uint8_t>> encrypt_object(const std::array<std::uint8_t, 16>& file_key,
                                                   std::uint32_t object_number,
                                                   std::span<const std::uint8_t> data);

}  // namespace tv
