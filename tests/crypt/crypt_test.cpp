/*
 * Checks the hand-written hash and cipher code against known digests and ciphertexts. MD5 is fed
 * strings, RC4 a zero stream and a round trip, AES-128 single blocks and a CBC message through
 * both its code paths. `random_bytes` is checked with its default source and with an injected
 * failing one. The hex helpers turn the expected values into bytes and the results back into
 * comparable text.
 */
#include "crypt/crypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv {
namespace {

// Reads two hex digits per byte; an odd trailing digit is ignored because the loop needs `i + 1 <
// size`. `std::stoi` throws on a pair with no hex digit.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// High nibble first, lowercase: byte 0x3a gives "3a".
std::string to_hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(md5(bytes(c.input))), c.digest) << '"' << c.input << '"';
    }
}

TEST(Md5, LengthsAroundThePaddingBoundary) {
    // 55 bytes fit the length field into one block, 56 do not, 64 fill a block exactly.
    EXPECT_EQ(to_hex(md5(bytes(std::string(55, 'x')))), "04364420e25c512fd958a70738aa8f72");
    EXPECT_EQ(to_hex(md5(bytes(std::string(56, 'x')))), "668a72d5ba17f08e62dabcafad6db14b");
    EXPECT_EQ(to_hex(md5(bytes(std::string(64, 'x')))), "c1bb4f81d892b2d57947682aeb252456");
}

TEST(Rc4, Rfc6229KeyStreamAndRoundTrip) {
    const auto key = from_hex("0102030405060708090a0b0c0d0e0f10");
    const std::vector<std::uint8_t> zeros(32, 0);
    // XOR with zeros leaves the key stream itself, so the output is the raw key stream. The 32 hex
    // digits give exactly the 16 bytes the fixed-extent span requires.
    const auto ks = rc4(std::span<const std::uint8_t, 16>(key.data(), 16), zeros);
    EXPECT_EQ(to_hex(ks), "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c");

    const std::string text = "RC4 is its own inverse";
    const auto enc = rc4(std::span<const std::uint8_t, 16>(key.data(), 16), bytes(text));
    // Each call starts the key schedule afresh, so applying the same key twice restores the text.
    const auto dec = rc4(std::span<const std::uint8_t, 16>(key.data(), 16), enc);
    EXPECT_EQ(std::string(dec.begin(), dec.end()), text);
}

TEST(Aes128, Fips197Examples) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        // Appendix B and Appendix C.1.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    for (const auto& c : cases) {
        Aes128Key key{};
        AesBlock in{};
        const auto k = from_hex(c.key), p = from_hex(c.plain);
        // Copies assume `from_hex` yields exactly 16 bytes for each key and block.
        std::copy(k.begin(), k.end(), key.begin());
        std::copy(p.begin(), p.end(), in.begin());
        EXPECT_EQ(to_hex(Aes128(key).encrypt_block(in)), c.cipher);
    }
}

TEST(Aes128, CbcSp800_38aVectorPortableAndHardwareAgree) {
    Aes128Key key{};
    AesBlock iv{};
    const auto k = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto v = from_hex("000102030405060708090a0b0c0d0e0f");
    std::copy(k.begin(), k.end(), key.begin());
    std::copy(v.begin(), v.end(), iv.begin());
    const auto plain = from_hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const char* expected =
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
    // `cbc_encrypt` works in place, so each run starts from a fresh copy of the four-block
    // plaintext.
    for (const bool hw : {false, true}) {
        auto data = plain;
        Aes128(key, hw).cbc_encrypt(iv, data);
        EXPECT_EQ(to_hex(data), expected) << "hardware allowed: " << hw;
    }
    // A longer random-looking message: both paths must give identical bytes.
    std::vector<std::uint8_t> big(4096);
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The product wraps to a byte: i = 0 gives 7, i = 1 gives 138, i = 2 gives 269 mod 256 =
        // 13.
        big[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    auto a = big, b = big;
    Aes128(key, false).cbc_encrypt(iv, a);
    Aes128(key, true).cbc_encrypt(iv, b);
    EXPECT_EQ(a, b);
}

TEST(RandomBytes, FillsAndReportsHookFailure) {
    std::array<std::uint8_t, 32> a{}, b{};
    // An empty optional means success; a string is the error.
    ASSERT_FALSE(random_bytes(a).has_value());
    ASSERT_FALSE(random_bytes(b).has_value());
    // Two 32-byte draws from a working source match only by negligible chance.
    EXPECT_NE(a, b);
    set_random_source_for_testing(
        [](std::span<std::uint8_t>) -> std::optional<std::string> { return "no entropy"; });
    EXPECT_EQ(random_bytes(a), std::optional<std::string>("no entropy"));
    set_random_source_for_testing(nullptr);
    EXPECT_FALSE(random_bytes(a).has_value());
}

}  // namespace
}  // namespace tv
