#include "imaging/convert.h"

#include <cstring>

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

}  // namespace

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
    std::size_t n = std::size_t{p.width} * p.height;
    const std::uint8_t* s = p.pixels.data();
    std::uint8_t* d = out.pixels.data();
    if (p.format == PixelFormat::Grey) {
        for (std::size_t i = 0; i < n; ++i) {
            d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = s[i];
            d[4 * i + 3] = 255;
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            d[4 * i] = s[3 * i];
            d[4 * i + 1] = s[3 * i + 1];
            d[4 * i + 2] = s[3 * i + 2];
            d[4 * i + 3] = 255;
        }
    }
    return out;
}

}  // namespace tv
