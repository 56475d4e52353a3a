// The hash and cipher primitives of protected PDFs (MD5, RC4, AES-128 in CBC mode) and the
// operating system's random source. Our own small code: no tables are stored as data.
// Layer: engine; uses the standard library and the system's random source alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tv {

using Md5Digest = std::array<std::uint8_t, 16>;
using Aes128Key = std::array<std::uint8_t, 16>;
using AesBlock = std::array<std::uint8_t, 16>;

// RFC 1321.
Md5Digest md5(std::span<const std::uint8_t> data);

// The input XOR-ed with the RC4 key stream of a 16-byte key; a fresh cipher state per call, so
// the same call encrypts and decrypts.
std::vector<std::uint8_t> rc4(std::span<const std::uint8_t, 16> key,
                              std::span<const std::uint8_t> data);

// AES-128 (FIPS 197) with its key schedule. The S-box and round tables are built by the
// constructor, so every object pays for them once and nothing is shared between threads.
class Aes128 {
public:
    // allow_hardware = false keeps to the portable code (tests compare the two).
    explicit Aes128(const Aes128Key& key, bool allow_hardware = true);
    AesBlock encrypt_block(const AesBlock& in) const;
    // CBC over whole blocks: data.size() must be a multiple of 16; encrypts in place.
    void cbc_encrypt(AesBlock iv, std::span<std::uint8_t> data) const;

private:
    std::array<std::uint32_t, 44> round_keys_{};
    std::array<std::uint8_t, 256> sbox_{};
    std::array<std::array<std::uint32_t, 256>, 4> te_{};
    bool use_aesni_ = false;
};

// Fills `out` from getrandom(2). On failure returns the system's description of the error.
std::optional<std::string> random_bytes(std::span<std::uint8_t> out);

// Tests put a failing source here to exercise the error paths; nullptr restores getrandom.
using RandomSourceHook = std::optional<std::string> (*)(std::span<std::uint8_t> out);
void set_random_source_for_testing(RandomSourceHook hook);

}  // namespace tv
