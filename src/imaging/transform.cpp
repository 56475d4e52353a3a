#include "imaging/transform.h"

#include <algorithm>
#include <cstring>

namespace tv {

Picture crop(const Picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t width,
             std::uint32_t height) {
    x = std::min(x, p.width);
    y = std::min(y, p.height);
    width = std::min(width, p.width - x);
    height = std::min(height, p.height - y);
    Picture out = make_picture(width, height, p.format);
    if (out.pixels.empty())
        return out;
    std::size_t c = p.channels();
    for (std::uint32_t r = 0; r < height; ++r)
        std::memcpy(out.row(r), p.row(y + r) + std::size_t{x} * c, out.stride());
    return out;
}

void crop_in_place(Picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height) {
    x = std::min(x, p.width);
    y = std::min(y, p.height);
    width = std::min(width, p.width - x);
    height = std::min(height, p.height - y);
    const std::size_t c = p.channels();
    const std::size_t in_stride = p.stride();
    const std::size_t out_stride = std::size_t{width} * c;
    std::uint8_t* base = p.pixels.data();
    // Row r lands at or before where it is read from, and after every row still to be read
    // (out_stride <= in_stride), so walking down never overwrites a source row before its turn.
    for (std::uint32_t r = 0; r < height; ++r)
        std::memmove(base + r * out_stride, base + (std::size_t{y} + r) * in_stride + x * c,
                     out_stride);
    p.width = width;
    p.height = height;
    p.pixels.truncate(out_stride * height);
}

namespace {

// Walks the target in square tiles so that both the rows read and the rows written stay in
// cache; a plain row-by-row walk strides across the whole source for every target row.
template <std::size_t C>
void rotate_tiles(const Picture& p, Picture& out, bool clockwise) {
    constexpr std::uint32_t TILE = 64;
    const std::uint32_t W = p.width;
    const std::uint32_t H = p.height;
    const std::size_t in_stride = p.stride();
    const std::size_t out_stride = out.stride();
    const std::uint8_t* in = p.pixels.data();
    std::uint8_t* o = out.pixels.data();
    // Clockwise, (x, y) goes to (H-1-y, x): a source row becomes a target column walked
    // downwards. Counter-clockwise, (x, y) goes to (y, W-1-x): a target column walked upwards.
    const std::ptrdiff_t step = clockwise ? static_cast<std::ptrdiff_t>(out_stride)
                                          : -static_cast<std::ptrdiff_t>(out_stride);
    for (std::uint32_t ty = 0; ty < H; ty += TILE) {
        const std::uint32_t ey = std::min(H, ty + TILE);
        for (std::uint32_t tx = 0; tx < W; tx += TILE) {
            const std::uint32_t ex = std::min(W, tx + TILE);
            for (std::uint32_t y = ty; y < ey; ++y) {
                const std::uint8_t* s = in + y * in_stride + std::size_t{tx} * C;
                const std::size_t nx = clockwise ? H - 1 - y : y;
                const std::size_t ny = clockwise ? tx : W - 1 - tx;
                std::uint8_t* d = o + ny * out_stride + nx * C;
                for (std::uint32_t x = tx; x < ex; ++x, s += C, d += step) std::memcpy(d, s, C);
            }
        }
    }
}

}  // namespace

Picture rotate_quarter(const Picture& p, bool clockwise) {
    Picture out = make_picture(p.height, p.width, p.format);
    switch (p.format) {
        case PixelFormat::Grey:
            rotate_tiles<1>(p, out, clockwise);
            break;
        case PixelFormat::Rgb:
            rotate_tiles<3>(p, out, clockwise);
            break;
        case PixelFormat::Rgba:
            rotate_tiles<4>(p, out, clockwise);
            break;
    }
    return out;
}

}  // namespace tv
