/*
 * Portable MD5, RC4 and AES-128 with CBC chaining, plus the random source. Aes128 builds its
 * S-box, four round tables and 44-word key schedule in the constructor. cbc_encrypt then either
 * chains encrypt_block over the data or, on x86 with AES-NI allowed and present, hands the same
 * round keys to aesni_cbc. random_bytes reads getrandom unless a test hook answers instead.
 */
#include "crypt/crypt.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TV_HAVE_AESNI 1
#endif

namespace tv {
namespace {

std::uint32_t rotl32(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
std::uint32_t rotr32(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
std::uint8_t rotl8(std::uint8_t x, int n) {
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// Multiplies by x in GF(2^8): a shift left, reduced by the AES field polynomial when the top bit
// falls out. Example: 0x57 gives 0xAE, and 0x80 gives 0x1B.
std::uint8_t xtime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1B : 0x00));
}

// Big-endian: bytes 01 02 03 04 load as 0x01020304, the column layout of the key schedule and
// round tables.
std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Walks GF(2^8)* with the generator 3 while q steps through the inverses (division by 3), so
// each entry is the affine map of its inverse without a stored table.
std::array<std::uint8_t, 256> make_sbox() {
    std::array<std::uint8_t, 256> sbox{};
    std::uint8_t p = 1;
    std::uint8_t q = 1;
    do {
        p = static_cast<std::uint8_t>(p ^ xtime(p));
        q ^= static_cast<std::uint8_t>(q << 1);
        q ^= static_cast<std::uint8_t>(q << 2);
        q ^= static_cast<std::uint8_t>(q << 4);
        if ((q & 0x80) != 0) {
            q ^= 0x09;
        }
        const std::uint8_t x =
            static_cast<std::uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4));
        sbox[p] = static_cast<std::uint8_t>(x ^ 0x63);
    } while (p != 1);
    // Zero has no inverse, so the walk never reaches it; its entry is the affine map of 0, the
    // bare constant.
    sbox[0] = 0x63;
    return sbox;
}

#ifdef TV_HAVE_AESNI
bool cpu_has_aesni() {
    // A function-local static, so the CPU is queried once, and C++ makes that first initialisation
    // thread-safe.
    static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return has;
}

__attribute__((target("aes,sse2"))) void aesni_cbc(const std::array<std::uint32_t, 44>& rk,
                                                   AesBlock iv, std::span<std::uint8_t> data) {
    // The portable schedule holds big-endian column words; AES-NI wants the state bytes in order.
    alignas(16) std::uint8_t bytes[11][16];
    // Each round key's column words are written big-endian so its 16 bytes match the state order.
    // alignas(16) permits the aligned _mm_load_si128 below.
    for (int r = 0; r < 11; ++r) {
        for (int c = 0; c < 4; ++c) {
            store_be32(&bytes[r][4 * c], rk[static_cast<std::size_t>(4 * r + c)]);
        }
    }
    __m128i k[11];
    for (int r = 0; r < 11; ++r) {
        k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[r]));
    }
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv.data()));
    // The data may be unaligned, hence loadu and storeu. Each block is XOR-ed with the previous
    // ciphertext (the IV first) and whitened with k[0]. It then passes nine full rounds and a last
    // one without MixColumns, and becomes the next chain value.
    for (std::size_t off = 0; off < data.size(); off += 16) {
        auto* p = reinterpret_cast<__m128i*>(data.data() + off);
        __m128i s = _mm_xor_si128(_mm_loadu_si128(p), chain);
        s = _mm_xor_si128(s, k[0]);
        for (int r = 1; r < 10; ++r) {
            s = _mm_aesenc_si128(s, k[r]);
        }
        chain = _mm_aesenclast_si128(s, k[10]);
        _mm_storeu_si128(p, chain);
    }
}
#endif

// Atomic, so a test can swap the hook while random_bytes reads it on another thread.
std::atomic<RandomSourceHook> random_hook{nullptr};

}  // namespace

Md5Digest md5(std::span<const std::uint8_t> data) {
    static constexpr int SHIFTS[4][4] = {
        {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    // The RFC defines its constants as floor(|sin(i)| * 2^32); computing them keeps the table
    // out of the source.
    std::uint32_t k[64];
    for (int i = 0; i < 64; ++i) {
        k[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    }

    std::vector<std::uint8_t> msg(data.begin(), data.end());
    const std::uint64_t bit_len = static_cast<std::uint64_t>(data.size()) * 8;
    // Padding: a 0x80 byte, zeros up to 56 mod 64, then the bit length as eight little-endian
    // bytes. An empty input becomes one 64-byte block. A 56-byte input needs two blocks: the 0x80
    // makes 57 bytes and the zeros run to 120.
    msg.push_back(0x80);
    while (msg.size() % 64 != 56) {
        msg.push_back(0);
    }
    for (int i = 0; i < 8; ++i) {
        msg.push_back(static_cast<std::uint8_t>(bit_len >> (8 * i)));
    }

    std::uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    for (std::size_t off = 0; off < msg.size(); off += 64) {
        std::uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t* p = &msg[off + 4 * static_cast<std::size_t>(i)];
            m[i] = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                   (std::uint32_t{p[3]} << 24);
        }
        std::uint32_t a = a0, b = b0, c = c0, d = d0;
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f = 0;
            int g = 0;
            const int round = i / 16;
            // Each round of 16 steps has its own mixing function and message order. For example,
            // in round 1 step i = 16 picks m[(80 + 1) % 16], which is m[1].
            switch (round) {
                case 0:
                    f = (b & c) | (~b & d);
                    g = i;
                    break;
                case 1:
                    f = (d & b) | (~d & c);
                    g = (5 * i + 1) % 16;
                    break;
                case 2:
                    f = b ^ c ^ d;
                    g = (3 * i + 5) % 16;
                    break;
                default:
                    f = c ^ (b | ~d);
                    g = (7 * i) % 16;
                    break;
            }
            // The mixed value becomes the new b, while a, c and d take the old d, b and c.
            const std::uint32_t t = d;
            d = c;
            c = b;
            b = b + rotl32(a + f + k[i] + m[g], SHIFTS[round][i % 4]);
            a = t;
        }
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    Md5Digest out{};
    const std::uint32_t words[4] = {a0, b0, c0, d0};
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 4; ++i) {
            out[static_cast<std::size_t>(4 * w + i)] =
                static_cast<std::uint8_t>(words[w] >> (8 * i));
        }
    }
    return out;
}

std::vector<std::uint8_t> rc4(std::span<const std::uint8_t, 16> key,
                              std::span<const std::uint8_t> data) {
    // s starts as the identity permutation and is shuffled by the key, repeated every 16 bytes. j
    // wraps modulo 256 as a uint8_t.
    std::array<std::uint8_t, 256> s{};
    for (int i = 0; i < 256; ++i) {
        s[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + s[i] + key[i % 16]);
        std::swap(s[i], s[j]);
    }
    std::vector<std::uint8_t> out(data.size());
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    // Each output byte is the input XOR-ed with the next key-stream byte. The swap keeps s a
    // permutation.
    for (std::size_t n = 0; n < data.size(); ++n) {
        x = static_cast<std::uint8_t>(x + 1);
        y = static_cast<std::uint8_t>(y + s[x]);
        std::swap(s[x], s[y]);
        out[n] = data[n] ^ s[static_cast<std::uint8_t>(s[x] + s[y])];
    }
    return out;
}

Aes128::Aes128(const Aes128Key& key, bool allow_hardware) : sbox_(make_sbox()) {
    // Round tables: SubBytes and MixColumns of one byte in column position 0, rotated for the
    // other positions.
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint8_t s = sbox_[i];
        const std::uint8_t s2 = xtime(s);
        const std::uint8_t s3 = static_cast<std::uint8_t>(s2 ^ s);
        // The column (2s, s, s, 3s) for the S-box value s; s3 is 3s, computed as s2 XOR s.
        const std::uint32_t w = (std::uint32_t{s2} << 24) | (std::uint32_t{s} << 16) |
                                (std::uint32_t{s} << 8) | std::uint32_t{s3};
        te_[0][i] = w;
        // Rotating by 8, 16 or 24 bits gives the same column for the byte in positions 1 to 3.
        te_[1][i] = rotr32(w, 8);
        te_[2][i] = rotr32(w, 16);
        te_[3][i] = rotr32(w, 24);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        round_keys_[i] = load_be32(&key[4 * i]);
    }
    std::uint8_t rcon = 0x01;
    for (std::size_t i = 4; i < 44; ++i) {
        std::uint32_t t = round_keys_[i - 1];
        // Every fourth word is rotated, substituted and XOR-ed with rcon. rcon doubles each time
        // from 0x01 to 0x80, then xtime wraps it to 0x1B and 0x36 for the last two of the ten.
        if (i % 4 == 0) {
            t = rotl32(t, 8);
            t = (std::uint32_t{sbox_[t >> 24]} << 24) |
                (std::uint32_t{sbox_[(t >> 16) & 0xFF]} << 16) |
                (std::uint32_t{sbox_[(t >> 8) & 0xFF]} << 8) | std::uint32_t{sbox_[t & 0xFF]};
            t ^= std::uint32_t{rcon} << 24;
            rcon = xtime(rcon);
        }
        // Each word is the word four places back XOR-ed with t, which yields 11 round keys of four
        // words each.
        round_keys_[i] = round_keys_[i - 4] ^ t;
    }
    // True only when the build has the AES-NI path, the caller allows it and the CPU supports it.
    use_aesni_ = false;
#ifdef TV_HAVE_AESNI
    use_aesni_ = allow_hardware && cpu_has_aesni();
#else
    static_cast<void>(allow_hardware);
#endif
}

AesBlock Aes128::encrypt_block(const AesBlock& in) const {
    const auto& rk = round_keys_;
    std::uint32_t s0 = load_be32(&in[0]) ^ rk[0];
    std::uint32_t s1 = load_be32(&in[4]) ^ rk[1];
    std::uint32_t s2 = load_be32(&in[8]) ^ rk[2];
    std::uint32_t s3 = load_be32(&in[12]) ^ rk[3];
    const auto& t0 = te_[0];
    const auto& t1 = te_[1];
    const auto& t2 = te_[2];
    const auto& t3 = te_[3];
    for (std::size_t r = 1; r < 10; ++r) {
        // Each new column takes one byte from each old column, offset by one per row, which
        // performs ShiftRows in the indexing. The table lookups do SubBytes and MixColumns, and rk
        // adds the round key.
        const std::uint32_t n0 =
            t0[s0 >> 24] ^ t1[(s1 >> 16) & 0xFF] ^ t2[(s2 >> 8) & 0xFF] ^ t3[s3 & 0xFF] ^ rk[4 * r];
        const std::uint32_t n1 = t0[s1 >> 24] ^ t1[(s2 >> 16) & 0xFF] ^ t2[(s3 >> 8) & 0xFF] ^
                                 t3[s0 & 0xFF] ^ rk[4 * r + 1];
        const std::uint32_t n2 = t0[s2 >> 24] ^ t1[(s3 >> 16) & 0xFF] ^ t2[(s0 >> 8) & 0xFF] ^
                                 t3[s1 & 0xFF] ^ rk[4 * r + 2];
        const std::uint32_t n3 = t0[s3 >> 24] ^ t1[(s0 >> 16) & 0xFF] ^ t2[(s1 >> 8) & 0xFF] ^
                                 t3[s2 & 0xFF] ^ rk[4 * r + 3];
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
    }
    const auto& sb = sbox_;
    // The last round has no MixColumns, so bytes pass through the S-box alone, with the same row
    // shift in the argument order.
    const auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                          std::uint32_t k) {
        return ((std::uint32_t{sb[a >> 24]} << 24) | (std::uint32_t{sb[(b >> 16) & 0xFF]} << 16) |
                (std::uint32_t{sb[(c >> 8) & 0xFF]} << 8) | std::uint32_t{sb[d & 0xFF]}) ^
               k;
    };
    AesBlock out{};
    store_be32(&out[0], last(s0, s1, s2, s3, rk[40]));
    store_be32(&out[4], last(s1, s2, s3, s0, rk[41]));
    store_be32(&out[8], last(s2, s3, s0, s1, rk[42]));
    store_be32(&out[12], last(s3, s0, s1, s2, rk[43]));
    return out;
}

void Aes128::cbc_encrypt(AesBlock iv, std::span<std::uint8_t> data) const {
#ifdef TV_HAVE_AESNI
    if (use_aesni_) {
        aesni_cbc(round_keys_, iv, data);
        return;
    }
#endif
    AesBlock chain = iv;
    // Each plaintext block is XOR-ed with the previous ciphertext block (the IV first), encrypted,
    // and written back in place. The loop covers whole 16-byte blocks only.
    for (std::size_t off = 0; off + 16 <= data.size(); off += 16) {
        AesBlock block;
        for (std::size_t i = 0; i < 16; ++i) {
            block[i] = data[off + i] ^ chain[i];
        }
        chain = encrypt_block(block);
        std::memcpy(data.data() + off, chain.data(), 16);
    }
}

std::optional<std::string> random_bytes(std::span<std::uint8_t> out) {
    // A set hook answers in place of getrandom, its error text included.
    if (const RandomSourceHook hook = random_hook.load(); hook != nullptr) {
        return hook(out);
    }
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may return fewer bytes than asked, so the loop resumes at done. EINTR is
        // retried; any other error returns strerror's text.
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::string(std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

void set_random_source_for_testing(RandomSourceHook hook) {
    random_hook.store(hook);
}

}  // namespace tv
