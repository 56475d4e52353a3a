#include "imaging/convert.h"

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TV_SHUFFLE_WIDEN 1
#endif

namespace tv {

namespace {

// BT.709 weights in ten-thousandths; they sum to 10000, so white stays 255. The quotient is
// truncated, as integer luma conversions conventionally do.
constexpr std::uint32_t LUMA_R = 2126;
constexpr std::uint32_t LUMA_G = 7152;
constexpr std::uint32_t LUMA_B = 722;
constexpr std::uint32_t LUMA_DIV = 10000;

// With AVX2 the compiler turns the interleaved loads into shuffles and the loop runs about twice
// as fast; the dispatch picks the clone once, at load time. Integer arithmetic only, so every
// clone gives the same bytes. Not under ThreadSanitizer: GCC instruments the clone resolver,
// which the loader runs before the sanitizer's runtime is up, and the program crashes at start.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define TV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TV_VECTOR_CLONES
#endif

template <std::size_t C>
TV_VECTOR_CLONES void rgb_rows_to_grey(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* s = src + i * C;
        std::uint32_t l = LUMA_R * s[0] + LUMA_G * s[1] + LUMA_B * s[2];
        dst[i] = static_cast<std::uint8_t>(l / LUMA_DIV);
    }
}

void widen_portable(const std::uint8_t* src, PixelFormat format, std::uint8_t* dst, std::size_t n) {
    if (format == PixelFormat::Grey) {
        for (std::size_t i = 0; i < n; ++i) {
            dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = src[i];
            dst[4 * i + 3] = 255;
        }
    } else if (format == PixelFormat::Rgb) {
        for (std::size_t i = 0; i < n; ++i) {
            dst[4 * i] = src[3 * i];
            dst[4 * i + 1] = src[3 * i + 1];
            dst[4 * i + 2] = src[3 * i + 2];
            dst[4 * i + 3] = 255;
        }
    } else {
        std::memcpy(dst, src, n * 4);
    }
}

#ifdef TV_SHUFFLE_WIDEN
// One byte shuffle places four pixels in their four-byte slots, and an OR sets their alpha: two
// to three times as fast as the byte loop, which the compiler vectorises poorly for three-byte
// pixels. Widening was most of the cost of sending a colour page to the GPU.
__attribute__((target("ssse3"))) void widen_ssse3(const std::uint8_t* src, PixelFormat format,
                                                  std::uint8_t* dst, std::size_t n) {
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    std::size_t i = 0;
    if (format == PixelFormat::Rgb) {
        const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        // Sixteen pixels are 48 bytes; the last four are loaded from byte 32 and shifted, so no
        // load reads past them.
        for (; i + 16 <= n; i += 16) {
            const std::uint8_t* s = src + i * 3;
            const auto load = [s](std::size_t at) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
            };
            const __m128i p[4] = {load(0), load(12), load(24), _mm_srli_si128(load(32), 4)};
            for (int k = 0; k < 4; ++k) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (i + 4 * k) * 4),
                                 _mm_or_si128(_mm_shuffle_epi8(p[k], spread), opaque));
            }
        }
    } else if (format == PixelFormat::Grey) {
        __m128i spread[4];
        for (int k = 0; k < 4; ++k) {
            const auto g = [k](int j) { return static_cast<char>(4 * k + j); };
            spread[k] = _mm_setr_epi8(g(0), g(0), g(0), -1, g(1), g(1), g(1), -1, g(2), g(2), g(2),
                                      -1, g(3), g(3), g(3), -1);
        }
        for (; i + 16 <= n; i += 16) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            for (int k = 0; k < 4; ++k) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (i + 4 * k) * 4),
                                 _mm_or_si128(_mm_shuffle_epi8(g, spread[k]), opaque));
            }
        }
    }
    widen_portable(src + i * static_cast<std::size_t>(format), format, dst + i * 4, n - i);
}
#endif

}  // namespace

void to_rgba_pixels(const std::uint8_t* src, PixelFormat format, std::uint8_t* dst, std::size_t n) {
#ifdef TV_SHUFFLE_WIDEN
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        widen_ssse3(src, format, dst, n);
        return;
    }
#endif
    widen_portable(src, format, dst, n);
}

void to_grey_pixels(const std::uint8_t* src, PixelFormat format, std::uint8_t* dst, std::size_t n) {
    switch (format) {
        case PixelFormat::Grey:
            std::memcpy(dst, src, n);
            break;
        case PixelFormat::Rgb:
            rgb_rows_to_grey<3>(src, dst, n);
            break;
        case PixelFormat::Rgba:
            rgb_rows_to_grey<4>(src, dst, n);
            break;
    }
}

Picture to_grey(const Picture& p) {
    if (p.format == PixelFormat::Grey)
        return p;
    Picture out = make_picture(p.width, p.height, PixelFormat::Grey);
    to_grey_pixels(p.pixels.data(), p.format, out.pixels.data(), std::size_t{p.width} * p.height);
    return out;
}

Picture to_rgb(const Picture& p) {
    if (p.format == PixelFormat::Rgb)
        return p;
    Picture out = make_picture(p.width, p.height, PixelFormat::Rgb);
    std::size_t n = std::size_t{p.width} * p.height;
    const std::uint8_t* s = p.pixels.data();
    std::uint8_t* d = out.pixels.data();
    if (p.format == PixelFormat::Grey) {
        for (std::size_t i = 0; i < n; ++i) d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = s[i];
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            d[3 * i] = s[4 * i];
            d[3 * i + 1] = s[4 * i + 1];
            d[3 * i + 2] = s[4 * i + 2];
        }
    }
    return out;
}

Picture to_rgba(const Picture& p) {
    if (p.format == PixelFormat::Rgba)
        return p;
    Picture out = make_picture(p.width, p.height, PixelFormat::Rgba);
    to_rgba_pixels(p.pixels.data(), p.format, out.pixels.data(), std::size_t{p.width} * p.height);
    return out;
}

}  // namespace tv
