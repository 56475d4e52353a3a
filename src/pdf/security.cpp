/*
 * Builds the standard security handler values of a protected PDF and encrypts single objects.
 * compute_security draws a random owner password and document ID, derives /O from the padded user
 * password, then the file key from the user password, /O, the permissions and the ID, then /U from
 * the padding and the ID under that key. Each step needs the one before it. encrypt_object turns
 * the file key and an object number into a per-object AES key and encrypts one string or stream
 * under it.
 */
#include "pdf/security.h"

#include <cstring>

#include "pdf/scalars.h"

namespace tv {
namespace {

std::string random_error(const std::string& why) {
    return "random numbers unavailable: " + why;
}

// Joins every part in argument order and hashes the joined bytes once.
Md5Digest md5_of(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return md5(all);
}

template <std::size_t N>
void rc4_rounds(const std::array<std::uint8_t, 16>& key, std::array<std::uint8_t, N>& data) {
    // Revision 3 and later repeat RC4 nineteen times with the key XOR-ed with the round number.
    for (std::uint8_t i = 0; i < 20; ++i) {
        // Round 0 uses the key unchanged, and each round encrypts the previous round's output in
        // place.
        std::array<std::uint8_t, 16> k = key;
        for (auto& b : k) {
            b ^= i;
        }
        const auto out = rc4(k, data);
        std::memcpy(data.data(), out.data(), N);
    }
}

}  // namespace

std::array<std::uint8_t, 32> pad_password(std::string_view text) {
    std::array<std::uint8_t, 32> out{};
    std::size_t n = 0;
    for (const char32_t c : to_scalars(text)) {
        if (n == 32) {
            break;
        }
        out[n++] = c <= 0xFF ? static_cast<std::uint8_t>(c) : std::uint8_t{'?'};
    }
    // The rest comes from the start of the padding: a 5-character password takes padding bytes 0
    // to 26, and an empty one takes all 32.
    for (std::size_t i = 0; n < 32; ++i) {
        out[n++] = PASSWORD_PADDING[i];
    }
    return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High nibble first: 0xA5 becomes "a5".
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0F]);
    }
    return out;
}

Expected<PdfSecurity> compute_security(std::string_view user_password) {
    std::array<std::uint8_t, 16> owner_random{};
    if (auto err = random_bytes(owner_random)) {
        return Error{random_error(*err)};
    }
    PdfSecurity sec;
    if (auto err = random_bytes(sec.document_id)) {
        return Error{random_error(*err)};
    }
    const auto user_padded = pad_password(user_password);

    // /O, Algorithm 3: the owner password is random and forgotten after this block.
    {
        // 16 random bytes give 32 hex characters, so pad_password uses exactly 32 bytes and adds
        // no padding.
        std::string owner = hex_lower(owner_random);
        const auto owner_padded = pad_password(owner);
        Md5Digest h = md5(owner_padded);
        for (int i = 0; i < 50; ++i) {
            h = md5(h);
        }
        sec.o = user_padded;
        rc4_rounds(h, sec.o);
        // The owner password and its random source are wiped before the block ends.
        std::fill(owner.begin(), owner.end(), '\0');
        owner_random.fill(0);
    }

    // File key, Algorithm 2; /P enters low-order byte first.
    const auto p = static_cast<std::uint32_t>(PERMISSIONS);
    // PERMISSIONS is -4, so p is 0xFFFFFFFC and the bytes are FC FF FF FF.
    const std::array<std::uint8_t, 4> p_bytes = {
        static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
        static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)};
    Md5Digest k = md5_of({user_padded, sec.o, p_bytes, sec.document_id});
    for (int i = 0; i < 50; ++i) {
        k = md5(k);
    }
    sec.file_key = k;

    // /U, Algorithm 5.
    const Md5Digest x = md5_of({PASSWORD_PADDING, sec.document_id});
    std::array<std::uint8_t, 16> u16 = x;
    rc4_rounds(sec.file_key, u16);
    // Only the first 16 bytes of /U are set; the other 16 stay zero from its initialiser.
    std::memcpy(sec.u.data(), u16.data(), 16);
    return sec;
}

Aes128Key object_key(const std::array<std::uint8_t, 16>& file_key, std::uint32_t object_number) {
    std::array<std::uint8_t, 25> in{};
    std::memcpy(in.data(), file_key.data(), 16);
    // The object number goes in low byte first, and bytes 19 and 20 hold generation 0.
    in[16] = static_cast<std::uint8_t>(object_number);
    in[17] = static_cast<std::uint8_t>(object_number >> 8);
    in[18] = static_cast<std::uint8_t>(object_number >> 16);
    in[19] = 0;
    in[20] = 0;
    std::memcpy(&in[21], "sAlT", 4);
    return md5(in);
}

Expected<std::vector<std::uint8_t>> encrypt_object(const std::array<std::uint8_t, 16>& file_key,
                                                   std::uint32_t object_number,
                                                   std::span<const std::uint8_t> data) {
    const Aes128 aes(object_key(file_key, object_number));
    AesBlock iv{};
    if (auto err = random_bytes(iv)) {
        return Error{random_error(*err)};
    }
    // pad is always between 1 and 16. Data of 20 bytes gets 12 pad bytes, giving 48 bytes in all,
    // and data of 32 bytes gets a whole block of 16.
    const std::size_t pad = 16 - data.size() % 16;
    std::vector<std::uint8_t> out(16 + data.size() + pad);
    std::memcpy(out.data(), iv.data(), 16);
    // Empty data copies nothing, and its pointer is not used.
    if (!data.empty()) {
        std::memcpy(out.data() + 16, data.data(), data.size());
    }
    std::memset(out.data() + 16 + data.size(), static_cast<int>(pad), pad);
    // Only the bytes after the IV are encrypted, in place.
    aes.cbc_encrypt(iv, std::span<std::uint8_t>(out).subspan(16));
    return out;
}

}  // namespace tv
