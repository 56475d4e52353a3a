/*
 * Tests the security helpers: password padding to 32 bytes, lowercase hex, fresh values from
 * compute_security, per-object keys, and AES encryption of one object behind a random IV.
 * RandomFailure swaps in a failing random source for one scope. openssl decrypts each result as an
 * independent check.
 */
#include "pdf/security.h"

#include <gtest/gtest.h>

#include "pdf/pdf_test_util.h"

namespace tv {
namespace {

using testing::run_command;

std::optional<std::string> failing_source(std::span<std::uint8_t>) {
    return "no entropy";
}

// Restores the normal random source on destruction, even when an assertion ends the test early.
struct RandomFailure {
    RandomFailure() { set_random_source_for_testing(failing_source); }
    ~RandomFailure() { set_random_source_for_testing(nullptr); }
};

// Each character becomes one Latin-1 byte, and "?" stands for characters above U+00FF. The result
// is cut to 32 bytes and then filled from PASSWORD_PADDING. "Mä12", for example, gives 4 bytes
// plus the first 28 padding bytes.
TEST(PadPassword, Latin1BytesThenPadding) {
    struct Case {
        std::string text;
        std::vector<std::uint8_t> head;  // the bytes before the padding
    };
    const Case cases[] = {
        {"", {}},
        {"a", {'a'}},
        {"Mä12", {'M', 0xE4, '1', '2'}},      // one byte per character, not UTF-8
        {"x\xE2\x82\xACy", {'x', '?', 'y'}},  // euro sign is above U+00FF
        {std::string(32, 'k'), std::vector<std::uint8_t>(32, 'k')},
        {std::string(40, 'k'), std::vector<std::uint8_t>(32, 'k')},
    };
    for (const auto& c : cases) {
        const auto out = pad_password(c.text);
        std::vector<std::uint8_t> expected = c.head;
        for (std::size_t i = 0; expected.size() < 32; ++i) {
            expected.push_back(PASSWORD_PADDING[i]);
        }
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), expected) << c.text;
    }
    // 32 two-byte UTF-8 characters give 32 bytes of 0xE4, so the cut counts characters, not UTF-8
    // bytes.
    std::string thirty_two_umlauts;
    for (int i = 0; i < 32; ++i) {
        thirty_two_umlauts += "\xC3\xA4";
    }
    const auto out = pad_password(thirty_two_umlauts);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xE4; }));
}

TEST(HexLower, Bytes) {
    const std::uint8_t b[] = {0x00, 0xAB, 0x0F};
    EXPECT_EQ(hex_lower(b), "00ab0f");
    EXPECT_EQ(hex_lower({}), "");
}

// Bytes 16 to 31 of /U must be zero. Two calls with one password must differ in every
// random-derived value.
TEST(ComputeSecurity, FreshValuesEveryCallAndZeroTailOfU) {
    const auto a = compute_security("geheim");
    const auto b = compute_security("geheim");
    ASSERT_TRUE(a.ok() && b.ok());
    for (std::size_t i = 16; i < 32; ++i) {
        EXPECT_EQ(a->u[i], 0);
    }
    EXPECT_NE(a->o, b->o);
    EXPECT_NE(a->u, b->u);
    EXPECT_NE(a->file_key, b->file_key);
    EXPECT_NE(a->document_id, b->document_id);
}

TEST(ComputeSecurity, RandomSourceFailure) {
    RandomFailure fail;
    const auto r = compute_security("geheim");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "random numbers unavailable: no entropy");
}

// Object numbers 5 and 2^24 + 5 give the same key, so only the low three bytes of the number are
// used.
TEST(ObjectKey, OnlyLowThreeBytesOfTheNumberCount) {
    std::array<std::uint8_t, 16> fk{};
    fk[3] = 9;
    EXPECT_EQ(object_key(fk, 5), object_key(fk, (1u << 24) + 5));
    EXPECT_NE(object_key(fk, 5), object_key(fk, 6));
}

TEST(EncryptObject, LengthsAndDecryption) {
    std::array<std::uint8_t, 16> fk{};
    for (std::size_t i = 0; i < 16; ++i) {
        fk[i] = static_cast<std::uint8_t>(i * 17);
    }
    const struct {
        std::size_t in;
        std::size_t out;
    } cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 48}, {17, 48}, {31, 48}, {32, 64}};
    testing::TempDir dir;
    const std::string key_hex = hex_lower(object_key(fk, 7));
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data(c.in);
        for (std::size_t i = 0; i < c.in; ++i) {
            data[i] = static_cast<std::uint8_t>('a' + i % 26);
        }
        const auto enc = encrypt_object(fk, 7, data);
        ASSERT_TRUE(enc.ok());
        ASSERT_EQ(enc->size(), c.out) << c.in;
        const auto again = encrypt_object(fk, 7, data);
        EXPECT_NE(enc.value(), again.value()) << "fresh initialisation vector";

        // An independent AES implementation must undo it under the object key, padding included.
        const std::string iv = hex_lower(std::span(enc->data(), 16));
        testing::write_text(dir / "ct", std::string(enc->begin() + 16, enc->end()));
        // -nopad keeps openssl from stripping the padding. For 15 input bytes, pad is 1 and one
        // byte of value 1 follows; for 16, sixteen bytes of value 16 follow.
        const auto r = run_command("openssl enc -d -aes-128-cbc -nopad -K " + key_hex + " -iv " +
                                   iv + " -in " + testing::shell_quote(dir / "ct"));
        ASSERT_EQ(r.status, 0) << r.output;
        std::string expected(data.begin(), data.end());
        const std::size_t pad = 16 - c.in % 16;
        expected.append(pad, static_cast<char>(pad));
        EXPECT_EQ(r.output, expected) << c.in;
    }
}

TEST(EncryptObject, RandomSourceFailure) {
    RandomFailure fail;
    // Even empty data needs an IV, so the failing source surfaces as an error.
    const auto r = encrypt_object({}, 3, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "random numbers unavailable: no entropy");
}

}  // namespace
}  // namespace tv
