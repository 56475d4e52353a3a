#include "imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/convert.h"

namespace tv {

namespace {

// Sums that can pass 64 bits: only for enormous sizes on both axes.
__extension__ typedef unsigned __int128 WideSum;

// ---- triangle filter ------------------------------------------------------------------------

// The weights of one pass, per output sample: the first input index and its run of weights.
struct FloatTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::uint32_t> offset;
    std::vector<float> weight;
};

// Everything in single precision and in index order, so that the sums come out bit for bit the
// same on every run and every machine.
FloatTaps triangle_taps(std::uint32_t in, std::uint32_t out) {
    FloatTaps t;
    t.first.resize(out);
    t.count.resize(out);
    t.offset.resize(out);
    const float ratio = static_cast<float>(in) / static_cast<float>(out);
    const float support = std::max(ratio, 1.0f);
    for (std::uint32_t i = 0; i < out; ++i) {
        const float centre = (static_cast<float>(i) + 0.5f) * ratio - 0.5f;
        const double lo = std::floor(static_cast<double>(centre) - support);
        const double hi = std::ceil(static_cast<double>(centre) + support);
        const auto a = static_cast<std::int64_t>(std::max(lo, 0.0));
        const auto b = static_cast<std::int64_t>(std::min(hi, static_cast<double>(in) - 1.0));
        std::size_t start = t.weight.size();
        float sum = 0.0f;
        std::int64_t firstj = -1;
        for (std::int64_t j = a; j <= b; ++j) {
            float w = 1.0f - std::fabs((static_cast<float>(j) - centre) / support);
            if (w <= 0.0f) {
                if (firstj < 0)
                    continue;
                break;
            }
            if (firstj < 0)
                firstj = j;
            t.weight.push_back(w);
            sum += w;
        }
        if (firstj < 0) {
            // Only reachable for degenerate inputs; the nearest sample stands in.
            firstj = std::clamp<std::int64_t>(std::lround(centre), 0, in - 1);
            t.weight.push_back(1.0f);
            sum = 1.0f;
        }
        for (std::size_t k = start; k < t.weight.size(); ++k) t.weight[k] /= sum;
        t.first[i] = static_cast<std::uint32_t>(firstj);
        t.count[i] = static_cast<std::uint32_t>(t.weight.size() - start);
        t.offset[i] = static_cast<std::uint32_t>(start);
    }
    return t;
}

std::uint8_t round_to_byte(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    // Halves away from zero; v + 0.5f would round 0.49999997 up.
    auto r = static_cast<std::uint32_t>(v);
    if (v - static_cast<float>(r) >= 0.5f)
        ++r;
    return static_cast<std::uint8_t>(r);
}

// The row pass of one row; the channel count is a constant so that the per-sample loop has a
// fixed stride. Each channel sums its samples in index order, exactly as a plain loop would.
template <std::size_t C>
void triangle_row(const float* src, const FloatTaps& tx, std::uint8_t* dst, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const float* w = tx.weight.data() + tx.offset[x];
        const float* s = src + std::size_t{tx.first[x]} * C;
        const std::uint32_t n = tx.count[x];
        float t[C] = {};
        for (std::uint32_t k = 0; k < n; ++k)
            for (std::size_t ch = 0; ch < C; ++ch) t[ch] += s[k * C + ch] * w[k];
        for (std::size_t ch = 0; ch < C; ++ch) dst[x * C + ch] = round_to_byte(t[ch]);
    }
}

// The resize proper, into `out` (already sized, in the output layout). row_bytes(j) gives input
// row j in the output layout, valid until its next call.
template <class RowBytes>
void triangle_resize_into(std::uint32_t in_width, std::uint32_t in_height,
                          const RowBytes& row_bytes, Picture& out) {
    const std::uint32_t width = out.width;
    const std::uint32_t height = out.height;
    const std::size_t in_stride = std::size_t{in_width} * out.channels();
    const FloatTaps ty = triangle_taps(in_height, height);
    const FloatTaps tx = triangle_taps(in_width, width);

    // The windows of successive output rows only move down, so each input row is turned into
    // floats once and kept in a ring as long as a window may still use it.
    const std::uint32_t ring_rows = *std::max_element(ty.count.begin(), ty.count.end());
    std::vector<float> ring(std::size_t{ring_rows} * in_stride);
    std::uint32_t converted = 0;  // input rows [0, converted) have been through the ring
    auto ring_row = [&](std::uint32_t j) {
        return ring.data() + std::size_t{j % ring_rows} * in_stride;
    };
    // One row of the column pass at a time: the intermediate stays in floating point and is
    // taken by the row pass at once, while it is still in cache.
    std::vector<float> column(in_stride);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (const std::uint32_t end = ty.first[y] + ty.count[y]; converted < end; ++converted) {
            const std::uint8_t* src = row_bytes(converted);
            float* dst = ring_row(converted);
            for (std::size_t x = 0; x < in_stride; ++x) dst[x] = static_cast<float>(src[x]);
        }
        float* acc = column.data();
        // The first product stands for 0 + product, which it equals exactly.
        const float w0 = ty.weight[ty.offset[y]];
        const float* src0 = ring_row(ty.first[y]);
        for (std::size_t x = 0; x < in_stride; ++x) acc[x] = src0[x] * w0;
        for (std::uint32_t k = 1; k < ty.count[y]; ++k) {
            const float w = ty.weight[ty.offset[y] + k];
            const float* src = ring_row(ty.first[y] + k);
            for (std::size_t x = 0; x < in_stride; ++x) acc[x] += src[x] * w;
        }
        std::uint8_t* dst = out.row(y);
        switch (out.format) {
            case PixelFormat::Grey:
                triangle_row<1>(acc, tx, dst, width);
                break;
            case PixelFormat::Rgb:
                triangle_row<3>(acc, tx, dst, width);
                break;
            case PixelFormat::Rgba:
                triangle_row<4>(acc, tx, dst, width);
                break;
        }
    }
}

}  // namespace

Picture resize_triangle(const Picture& p, std::uint32_t width, std::uint32_t height) {
    if (width == p.width && height == p.height)
        return p;
    Picture out = make_picture(width, height, p.format);
    if (out.pixels.empty() || p.empty())
        return out;
    triangle_resize_into(
        p.width, p.height, [&p](std::uint32_t j) { return p.row(j); }, out);
    return out;
}

Picture resize_triangle_grey(const Picture& p, std::uint32_t width, std::uint32_t height) {
    if (p.format == PixelFormat::Grey || (width == p.width && height == p.height))
        return resize_triangle(to_grey(p), width, height);
    Picture out = make_picture(width, height, PixelFormat::Grey);
    if (out.pixels.empty() || p.empty())
        return out;
    std::vector<std::uint8_t> grey(p.width);
    triangle_resize_into(
        p.width, p.height,
        [&](std::uint32_t j) {
            to_grey_pixels(p.row(j), p.format, grey.data(), p.width);
            return static_cast<const std::uint8_t*>(grey.data());
        },
        out);
    return out;
}

namespace {

// ---- thumbnail resampling -------------------------------------------------------------------

// Integer weights of one axis: every output sample's weights sum to `denominator`, so the
// result is an exact rational that is rounded once at the end.
struct IntTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::uint32_t> offset;
    std::vector<std::uint64_t> weight;
    std::uint64_t denominator = 1;
    std::uint64_t full = 0;  // weight of a source sample wholly inside one target sample
};

// Shrinking (or keeping) an axis: source sample j spans [j*out, (j+1)*out) and target sample i
// spans [i*in, (i+1)*in) on a common grid; the weight is the length of the overlap.
IntTaps area_taps(std::uint32_t in, std::uint32_t out) {
    IntTaps t;
    t.first.resize(out);
    t.count.resize(out);
    t.offset.resize(out);
    t.denominator = in;
    t.full = out;
    for (std::uint32_t i = 0; i < out; ++i) {
        const std::uint64_t lo = std::uint64_t{i} * in;
        const std::uint64_t hi = lo + in;
        const std::uint64_t j0 = lo / out;
        const std::uint64_t j1 = (hi + out - 1) / out;  // exclusive
        t.first[i] = static_cast<std::uint32_t>(j0);
        t.offset[i] = static_cast<std::uint32_t>(t.weight.size());
        for (std::uint64_t j = j0; j < j1; ++j) {
            const std::uint64_t a = std::max(lo, j * out);
            const std::uint64_t b = std::min(hi, (j + 1) * out);
            t.weight.push_back(b - a);
        }
        t.count[i] = static_cast<std::uint32_t>(j1 - j0);
    }
    return t;
}

// Enlarging an axis: bilinear between the two nearest source samples, centres at half pixels,
// edges held. Positions are counted in units of 1 / (2 * out) source pixels, where they are exact.
IntTaps bilinear_taps(std::uint32_t in, std::uint32_t out) {
    IntTaps t;
    t.first.resize(out);
    t.count.resize(out);
    t.offset.resize(out);
    const std::int64_t unit = 2 * std::int64_t{out};
    t.denominator = static_cast<std::uint64_t>(unit);
    for (std::uint32_t i = 0; i < out; ++i) {
        const std::int64_t pos = (2 * std::int64_t{i} + 1) * in - out;
        t.offset[i] = static_cast<std::uint32_t>(t.weight.size());
        if (pos <= 0 || pos >= (std::int64_t{in} - 1) * unit) {
            t.first[i] = pos <= 0 ? 0 : in - 1;
            t.count[i] = 1;
            t.weight.push_back(t.denominator);
            continue;
        }
        const std::int64_t j = pos / unit;
        const std::int64_t f = pos % unit;
        t.first[i] = static_cast<std::uint32_t>(j);
        t.count[i] = 2;
        t.weight.push_back(static_cast<std::uint64_t>(unit - f));
        t.weight.push_back(static_cast<std::uint64_t>(f));
    }
    return t;
}

IntTaps thumbnail_taps(std::uint32_t in, std::uint32_t out) {
    return out <= in ? area_taps(in, out) : bilinear_taps(in, out);
}

// Acc holds a column sum: at most 255 * the vertical denominator. Sum holds a whole weighted
// sum: at most 255 * both denominators.
template <class Acc, class Sum>
void thumbnail_pass(const Picture& p, Picture& out, const IntTaps& ty, const IntTaps& tx) {
    const std::size_t c = p.channels();
    const std::size_t in_stride = p.stride();
    std::vector<Acc> acc(in_stride);
    std::vector<Acc> full(in_stride);
    const Sum denom = static_cast<Sum>(ty.denominator) * static_cast<Sum>(tx.denominator);
    const Sum half = denom / 2;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        std::fill(acc.begin(), acc.end(), Acc{0});
        bool any_full = false;
        for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
            const auto w = static_cast<Acc>(ty.weight[ty.offset[y] + k]);
            const std::uint8_t* src = p.row(ty.first[y] + k);
            // Rows wholly inside the target row share one weight: add them plainly and multiply
            // once, which keeps the inner loop to additions.
            if (ty.full != 0 && w == static_cast<Acc>(ty.full)) {
                if (!any_full)
                    std::fill(full.begin(), full.end(), Acc{0});
                any_full = true;
                for (std::size_t x = 0; x < in_stride; ++x) full[x] += src[x];
            } else {
                for (std::size_t x = 0; x < in_stride; ++x) acc[x] += w * src[x];
            }
        }
        if (any_full) {
            const auto w = static_cast<Acc>(ty.full);
            for (std::size_t x = 0; x < in_stride; ++x) acc[x] += w * full[x];
        }
        std::uint8_t* dst = out.row(y);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const std::uint64_t* w = tx.weight.data() + tx.offset[x];
            const Acc* s = acc.data() + std::size_t{tx.first[x]} * c;
            const std::uint32_t n = tx.count[x];
            for (std::size_t ch = 0; ch < c; ++ch) {
                Sum t = 0;
                for (std::uint32_t k = 0; k < n; ++k)
                    t += static_cast<Sum>(s[k * c + ch]) * static_cast<Sum>(w[k]);
                dst[x * c + ch] = static_cast<std::uint8_t>((t + half) / denom);
            }
        }
    }
}

}  // namespace

Picture resize_thumbnail(const Picture& p, std::uint32_t width, std::uint32_t height) {
    if (width == p.width && height == p.height)
        return p;
    Picture out = make_picture(width, height, p.format);
    if (out.pixels.empty())
        return out;
    if (p.empty()) {
        std::fill(out.pixels.begin(), out.pixels.end(), std::uint8_t{0});
        return out;
    }
    const IntTaps ty = thumbnail_taps(p.height, height);
    const IntTaps tx = thumbnail_taps(p.width, width);
    constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
    const bool acc32 = ty.denominator <= U32_MAX / 255;
    const bool sum64 = tx.denominator <= U64_MAX / 255 / ty.denominator;
    if (acc32 && sum64)
        thumbnail_pass<std::uint32_t, std::uint64_t>(p, out, ty, tx);
    else if (sum64)
        thumbnail_pass<std::uint64_t, std::uint64_t>(p, out, ty, tx);
    else
        thumbnail_pass<std::uint64_t, WideSum>(p, out, ty, tx);
    return out;
}

}  // namespace tv
