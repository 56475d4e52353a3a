#include "imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "imaging/convert.h"

namespace tv {

namespace {

// Sums that can pass 64 bits: only for enormous sizes on both axes.
__extension__ typedef unsigned __int128 WideSum;

// The intermediate rows of both resizes hold one piece of an input row at a time, this many
// samples (pixels times channels) at most, so that a very wide picture needs no buffer of its
// own width.
constexpr std::size_t PIECE_SAMPLES = std::size_t{1} << 16;

std::uint32_t piece_pixels(const Picture& p) {
    return static_cast<std::uint32_t>(
        std::clamp<std::size_t>(PIECE_SAMPLES / p.channels(), 1, p.width));
}

// ---- triangle filter ------------------------------------------------------------------------

// One axis of the filter: per output sample its window (first input index and length) and what
// its weights are made of. Weights are computed where they are used, so nothing here grows
// with the input: a table of all weights would be as long as the input axis twice over.
struct TriangleAxis {
    float support = 1.0f;
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> centre;
    std::vector<float> sum;  // 0 marks a window of the nearest sample alone, at full weight

    std::uint64_t end(std::uint32_t i) const { return std::uint64_t{first[i]} + count[i]; }
    // Everything in single precision and in the same order of operations every time, so that
    // the results come out bit for bit the same on every run and every machine.
    float weight(std::uint32_t i, std::uint64_t j) const {
        if (sum[i] == 0.0f)
            return 1.0f;
        return (1.0f - std::fabs((static_cast<float>(j) - centre[i]) / support)) / sum[i];
    }
};

TriangleAxis triangle_axis(std::uint32_t in, std::uint32_t out) {
    TriangleAxis t;
    t.first.resize(out);
    t.count.resize(out);
    t.centre.resize(out);
    t.sum.resize(out);
    const float ratio = static_cast<float>(in) / static_cast<float>(out);
    t.support = std::max(ratio, 1.0f);
    for (std::uint32_t i = 0; i < out; ++i) {
        const float centre = (static_cast<float>(i) + 0.5f) * ratio - 0.5f;
        const double lo = std::floor(static_cast<double>(centre) - t.support);
        const double hi = std::ceil(static_cast<double>(centre) + t.support);
        const auto a = static_cast<std::int64_t>(std::max(lo, 0.0));
        const auto b = static_cast<std::int64_t>(std::min(hi, static_cast<double>(in) - 1.0));
        float sum = 0.0f;
        std::int64_t firstj = -1;
        std::int64_t n = 0;
        for (std::int64_t j = a; j <= b; ++j) {
            const float w = 1.0f - std::fabs((static_cast<float>(j) - centre) / t.support);
            if (w <= 0.0f) {
                if (firstj < 0)
                    continue;
                break;
            }
            if (firstj < 0)
                firstj = j;
            sum += w;
            ++n;
        }
        if (firstj < 0) {
            // Only reachable for degenerate inputs; the nearest sample stands in.
            firstj = std::clamp<std::int64_t>(std::lround(centre), 0, in - 1);
            n = 1;
            sum = 0.0f;
        }
        t.first[i] = static_cast<std::uint32_t>(firstj);
        t.count[i] = static_cast<std::uint32_t>(n);
        t.centre[i] = centre;
        t.sum[i] = sum;
    }
    return t;
}

// The weights of the row pass are used again for every output row, so they are kept in a table
// as long as it stays small; beyond that they are computed piece by piece.
constexpr std::size_t ROW_WEIGHT_TABLE_MAX = std::size_t{1} << 20;

std::uint8_t round_to_byte(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    // Halves away from zero; v + 0.5f would round 0.49999997 up.
    auto r = static_cast<std::uint32_t>(v);
    if (v - static_cast<float>(r) >= 0.5f)
        ++r;
    return static_cast<std::uint8_t>(r);
}

// Adds n input pixels (src) times their weights to one output pixel's running sums; the channel
// count is a constant so that the per-sample loop has a fixed stride. Each channel sums its
// samples in index order, exactly as a plain loop over the whole window would.
template <std::size_t C>
void triangle_add(const float* src, const float* w, std::size_t n, float* sums) {
    float t[C];
    for (std::size_t ch = 0; ch < C; ++ch) t[ch] = sums[ch];
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t ch = 0; ch < C; ++ch) t[ch] += src[k * C + ch] * w[k];
    for (std::size_t ch = 0; ch < C; ++ch) sums[ch] = t[ch];
}

void triangle_add(std::size_t c, const float* src, const float* w, std::size_t n, float* sums) {
    switch (c) {
        case 1:
            triangle_add<1>(src, w, n, sums);
            break;
        case 3:
            triangle_add<3>(src, w, n, sums);
            break;
        default:
            triangle_add<4>(src, w, n, sums);
            break;
    }
}

// Input rows as the picture holds them.
struct PictureRows {
    const Picture& p;
    void reach(std::uint64_t) {}
    const std::uint8_t* row(std::uint32_t y) const { return p.row(y); }
};

// Input rows made grey as the filter first reaches them. A row serves every output row whose
// window holds it, so the rows of the widest reach are kept in a ring instead of being converted
// again; the ring is a few rows where a grey copy of the picture would be all of them.
class GreyRows {
public:
    GreyRows(const Picture& p, const TriangleAxis& ty) : p_(p) {
        // Windows only move down, but a window may end before an earlier one did; a row must
        // stay until every window that holds it is done.
        std::uint64_t reached = 0;
        std::uint64_t span = 1;
        for (std::uint32_t y = 0; y < ty.first.size(); ++y) {
            reached = std::max(reached, ty.end(y));
            span = std::max(span, reached - ty.first[y]);
        }
        slots_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(span, p.height));
        ring_.resize(std::size_t{slots_} * p.width);
    }
    void reach(std::uint64_t end) {
        for (; loaded_ < end; ++loaded_) {
            const auto y = static_cast<std::uint32_t>(loaded_);
            to_grey_pixels(p_.row(y), p_.format, slot(y), p_.width);
        }
    }
    const std::uint8_t* row(std::uint32_t y) { return slot(y); }

private:
    std::uint8_t* slot(std::uint32_t y) {
        return ring_.data() + std::size_t{y % slots_} * p_.width;
    }

    const Picture& p_;
    std::uint32_t slots_ = 1;
    std::uint64_t loaded_ = 0;
    std::vector<std::uint8_t> ring_;
};

// The filter over rows of `format` that `rows` hands out; p gives the input's size only.
template <class Rows>
Picture triangle_pass(const Picture& p, PixelFormat format, const TriangleAxis& ty,
                      std::uint32_t width, std::uint32_t height, Rows& rows) {
    Picture out = make_picture(width, height, format);
    if (out.pixels.empty())
        return out;
    const std::size_t c = out.channels();
    const TriangleAxis tx = triangle_axis(p.width, width);

    std::vector<std::size_t> row_offset;
    std::vector<float> row_weight;
    const std::uint64_t row_taps =
        std::accumulate(tx.count.begin(), tx.count.end(), std::uint64_t{0});
    if (row_taps <= ROW_WEIGHT_TABLE_MAX) {
        row_offset.resize(width);
        row_weight.reserve(static_cast<std::size_t>(row_taps));
        for (std::uint32_t x = 0; x < width; ++x) {
            row_offset[x] = row_weight.size();
            for (std::uint64_t j = tx.first[x]; j < tx.end(x); ++j)
                row_weight.push_back(tx.weight(x, j));
        }
    }

    const std::uint32_t piece = piece_pixels(out);
    // One piece of the column pass at a time: the intermediate stays in floating point and is
    // taken by the row pass at once, while it is still in cache.
    std::vector<float> column(std::size_t{piece} * c);
    std::vector<float> sums(std::size_t{width} * c);
    std::vector<float> scratch(row_weight.empty() ? piece : 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.reach(ty.end(y));
        std::fill(sums.begin(), sums.end(), 0.0f);
        std::uint32_t x_begin = 0;
        for (std::uint32_t c0 = 0; c0 < p.width; c0 += piece) {
            const std::uint32_t n = std::min(piece, p.width - c0);
            const std::size_t len = std::size_t{n} * c;
            const std::size_t at = std::size_t{c0} * c;
            // The first product stands for 0 + product, which it equals exactly.
            {
                const float w = ty.weight(y, ty.first[y]);
                const std::uint8_t* src = rows.row(ty.first[y]) + at;
                for (std::size_t i = 0; i < len; ++i) column[i] = static_cast<float>(src[i]) * w;
            }
            for (std::uint32_t k = 1; k < ty.count[y]; ++k) {
                const float w = ty.weight(y, std::uint64_t{ty.first[y]} + k);
                const std::uint8_t* src = rows.row(ty.first[y] + k) + at;
                for (std::size_t i = 0; i < len; ++i) column[i] += static_cast<float>(src[i]) * w;
            }
            // The windows of successive outputs only move right.
            while (x_begin < width && tx.end(x_begin) <= c0) ++x_begin;
            for (std::uint32_t x = x_begin; x < width && tx.first[x] < c0 + n; ++x) {
                const std::uint64_t j0 = std::max<std::uint64_t>(tx.first[x], c0);
                const std::uint64_t j1 = std::min<std::uint64_t>(tx.end(x), c0 + n);
                if (j0 >= j1)
                    continue;
                const float* w = nullptr;
                if (!row_weight.empty()) {
                    w = row_weight.data() + row_offset[x] + (j0 - tx.first[x]);
                } else {
                    for (std::uint64_t j = j0; j < j1; ++j) scratch[j - j0] = tx.weight(x, j);
                    w = scratch.data();
                }
                triangle_add(c, column.data() + (j0 - c0) * c, w, j1 - j0,
                             sums.data() + std::size_t{x} * c);
            }
        }
        std::uint8_t* dst = out.row(y);
        for (std::size_t i = 0; i < sums.size(); ++i) dst[i] = round_to_byte(sums[i]);
    }
    return out;
}

}  // namespace

Picture resize_triangle(const Picture& p, std::uint32_t width, std::uint32_t height) {
    if (width == p.width && height == p.height)
        return p;
    if (p.empty() || width == 0 || height == 0) {
        // All zeros: make_picture's bytes.
        return make_picture(width, height, p.format);
    }
    const TriangleAxis ty = triangle_axis(p.height, height);
    PictureRows rows{p};
    return triangle_pass(p, p.format, ty, width, height, rows);
}

Picture resize_triangle_grey(const Picture& p, std::uint32_t width, std::uint32_t height) {
    if (p.format == PixelFormat::Grey)
        return resize_triangle(p, width, height);
    if (width == p.width && height == p.height)
        return to_grey(p);
    if (p.empty() || width == 0 || height == 0)
        return make_picture(width, height, PixelFormat::Grey);
    const TriangleAxis ty = triangle_axis(p.height, height);
    GreyRows rows(p, ty);
    return triangle_pass(p, PixelFormat::Grey, ty, width, height, rows);
}

namespace {

// ---- thumbnail resampling -------------------------------------------------------------------

// Integer weights of one axis: every output sample's weights sum to `denominator`, so the
// result is an exact rational that is rounded once at the end. Only the first and the last
// sample of a window can have weights of their own; every sample between them weighs `mid`.
// So the axis keeps four numbers per output sample and none per input sample.
struct IntAxis {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::uint64_t> lo;  // weight of the first sample
    std::vector<std::uint64_t> hi;  // weight of the last sample
    std::uint64_t mid = 0;
    std::uint64_t denominator = 1;

    std::uint64_t end(std::uint32_t i) const { return std::uint64_t{first[i]} + count[i]; }
    void resize(std::uint32_t out) {
        first.resize(out);
        count.resize(out);
        lo.resize(out);
        hi.resize(out);
    }
};

// Shrinking (or keeping) an axis: source sample j spans [j*out, (j+1)*out) and target sample i
// spans [i*in, (i+1)*in) on a common grid; the weight is the length of the overlap, which is
// `out` for every source sample wholly inside.
IntAxis area_axis(std::uint32_t in, std::uint32_t out) {
    IntAxis t;
    t.resize(out);
    t.denominator = in;
    t.mid = out;
    for (std::uint32_t i = 0; i < out; ++i) {
        const std::uint64_t lo = std::uint64_t{i} * in;
        const std::uint64_t hi = lo + in;
        const std::uint64_t j0 = lo / out;
        const std::uint64_t j1 = (hi + out - 1) / out;  // exclusive
        t.first[i] = static_cast<std::uint32_t>(j0);
        t.count[i] = static_cast<std::uint32_t>(j1 - j0);
        t.lo[i] = std::min(hi, (j0 + 1) * out) - lo;
        t.hi[i] = hi - std::max(lo, (j1 - 1) * out);
    }
    return t;
}

// Enlarging an axis: bilinear between the two nearest source samples, centres at half pixels,
// edges held. Positions are counted in units of 1 / (2 * out) source pixels, where they are exact.
IntAxis bilinear_axis(std::uint32_t in, std::uint32_t out) {
    IntAxis t;
    t.resize(out);
    const std::int64_t unit = 2 * std::int64_t{out};
    t.denominator = static_cast<std::uint64_t>(unit);
    for (std::uint32_t i = 0; i < out; ++i) {
        const std::int64_t pos = (2 * std::int64_t{i} + 1) * in - out;
        if (pos <= 0 || pos >= (std::int64_t{in} - 1) * unit) {
            t.first[i] = pos <= 0 ? 0 : in - 1;
            t.count[i] = 1;
            t.lo[i] = t.hi[i] = t.denominator;
            continue;
        }
        const std::int64_t f = pos % unit;
        t.first[i] = static_cast<std::uint32_t>(pos / unit);
        t.count[i] = 2;
        t.lo[i] = static_cast<std::uint64_t>(unit - f);
        t.hi[i] = static_cast<std::uint64_t>(f);
    }
    return t;
}

IntAxis thumbnail_axis(std::uint32_t in, std::uint32_t out) {
    return out <= in ? area_axis(in, out) : bilinear_axis(in, out);
}

// Acc holds a column sum: at most 255 * the vertical denominator. Sum holds a whole weighted
// sum: at most 255 * both denominators.
// Output rows y0 to y1 (excluded).
template <class Acc, class Sum>
void thumbnail_pass(const Picture& p, Picture& out, const IntAxis& ty, const IntAxis& tx,
                    std::uint32_t y0, std::uint32_t y1) {
    const std::size_t c = p.channels();
    const std::uint32_t piece = piece_pixels(p);
    std::vector<Acc> acc(std::size_t{piece} * c);
    std::vector<Acc> inner(std::size_t{piece} * c);
    std::vector<Sum> sums(std::size_t{out.width} * c);
    const Sum denom = static_cast<Sum>(ty.denominator) * static_cast<Sum>(tx.denominator);
    const Sum half = denom / 2;
    for (std::uint32_t y = y0; y < y1; ++y) {
        std::fill(sums.begin(), sums.end(), Sum{0});
        const std::uint32_t fy = ty.first[y];
        const std::uint32_t ny = ty.count[y];
        std::uint32_t x_begin = 0;
        for (std::uint32_t c0 = 0; c0 < p.width; c0 += piece) {
            const std::uint32_t n = std::min(piece, p.width - c0);
            const std::size_t len = std::size_t{n} * c;
            const std::size_t at = std::size_t{c0} * c;
            // The first and the last row with their own weights; the rows between share one
            // weight, so they are added plainly and multiplied once, which keeps the inner loop
            // to additions.
            {
                const auto w = static_cast<Acc>(ty.lo[y]);
                const std::uint8_t* src = p.row(fy) + at;
                for (std::size_t i = 0; i < len; ++i) acc[i] = w * src[i];
            }
            if (ny > 1) {
                const auto w = static_cast<Acc>(ty.hi[y]);
                const std::uint8_t* src = p.row(fy + ny - 1) + at;
                for (std::size_t i = 0; i < len; ++i) acc[i] += w * src[i];
            }
            if (ny > 2) {
                std::fill(inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(len), Acc{0});
                for (std::uint32_t k = 1; k + 1 < ny; ++k) {
                    const std::uint8_t* src = p.row(fy + k) + at;
                    for (std::size_t i = 0; i < len; ++i) inner[i] += src[i];
                }
                const auto w = static_cast<Acc>(ty.mid);
                for (std::size_t i = 0; i < len; ++i) acc[i] += w * inner[i];
            }
            while (x_begin < out.width && tx.end(x_begin) <= c0) ++x_begin;
            for (std::uint32_t x = x_begin; x < out.width && tx.first[x] < c0 + n; ++x) {
                const std::uint64_t f = tx.first[x];
                const std::uint64_t e = tx.end(x);
                const std::uint64_t j0 = std::max<std::uint64_t>(f, c0);
                const std::uint64_t j1 = std::min<std::uint64_t>(e, c0 + n);
                Sum* t = sums.data() + std::size_t{x} * c;
                for (std::uint64_t j = j0; j < j1; ++j) {
                    const Acc* s = acc.data() + (j - c0) * c;
                    const std::uint64_t w = j == f ? tx.lo[x] : j + 1 == e ? tx.hi[x] : tx.mid;
                    for (std::size_t ch = 0; ch < c; ++ch)
                        t[ch] += static_cast<Sum>(s[ch]) * static_cast<Sum>(w);
                }
            }
        }
        std::uint8_t* dst = out.row(y);
        for (std::size_t i = 0; i < sums.size(); ++i)
            dst[i] = static_cast<std::uint8_t>((sums[i] + half) / denom);
    }
}

// ---- bands and power-of-two reduction ------------------------------------------------------

// Runs pass(y0, y1) over the output rows [0, rows) in bands, which share nothing. Such pictures
// are made while the window waits for them, so the bands go to a few threads when the input is
// large enough to repay starting them; without a thread to be had, the rest is done here.
template <class Pass>
void in_bands(std::uint32_t rows, std::size_t input_bytes, const Pass& pass) {
    constexpr std::size_t BAND_MIN_BYTES = 4u << 20;
    const std::size_t wanted = std::min<std::size_t>(
        {4, std::max(1u, std::thread::hardware_concurrency()), input_bytes / BAND_MIN_BYTES, rows});
    const auto bands = static_cast<std::uint32_t>(std::max<std::size_t>(1, wanted));
    std::vector<std::thread> helpers;
    std::uint32_t own_end = rows;
    for (std::uint32_t b = bands - 1; b > 0; --b) {
        const auto y0 = static_cast<std::uint32_t>(std::uint64_t{rows} * b / bands);
        try {
            helpers.emplace_back(pass, y0, own_end);
            own_end = y0;
        } catch (const std::system_error&) {
            break;
        }
    }
    pass(0, own_end);
    for (std::thread& t : helpers) t.join();
}

// Calls f with the channel count c (1, 3 or 4) as a constant, so that per-sample loops have a
// fixed stride.
template <class F>
void with_channels(std::size_t c, const F& f) {
    switch (c) {
        case 1:
            f(std::integral_constant<std::size_t, 1>{});
            break;
        case 3:
            f(std::integral_constant<std::size_t, 3>{});
            break;
        default:
            f(std::integral_constant<std::size_t, 4>{});
            break;
    }
}

// Adds the block row sums of pixels [c0, c0 + n) (acc, C channels each) to the sums of the
// output pixels whose blocks hold them.
template <std::size_t C, class Acc>
void box_across(const Acc* acc, std::uint64_t c0, std::uint64_t n, unsigned level,
                std::uint64_t* sums) {
    const std::uint64_t end = c0 + n;
    for (std::uint64_t x = c0 >> level; (x << level) < end; ++x) {
        const std::uint64_t j0 = std::max(c0, x << level);
        const std::uint64_t j1 = std::min(end, (x + 1) << level);
        std::uint64_t s[C] = {};
        for (std::uint64_t j = j0; j < j1; ++j)
            for (std::size_t ch = 0; ch < C; ++ch) s[ch] += acc[(j - c0) * C + ch];
        for (std::size_t ch = 0; ch < C; ++ch) sums[x * C + ch] += s[ch];
    }
}

// The first `whole` output pixels of a row from the block row sums of the whole input row
// (acc): 2^LEVEL pixels across each, at most 255 * 4^4 in sum, so 32 bits hold it and the loop
// has a fixed count. mean(sum) rounds the block's mean.
template <std::size_t C, unsigned LEVEL, class Acc, class Mean>
void box_whole_blocks(const Acc* acc, std::uint32_t whole, std::uint8_t* dst, const Mean& mean) {
    constexpr std::uint32_t STEP = 1u << LEVEL;
    for (std::uint32_t x = 0; x < whole; ++x) {
        for (std::size_t ch = 0; ch < C; ++ch) {
            std::uint32_t v = 0;
            for (std::uint32_t k = 0; k < STEP; ++k) v += acc[(x * STEP + k) * C + ch];
            dst[x * C + ch] = mean(v);
        }
    }
}

// The output row from the block row sums of a whole input row (acc) whose blocks hold `rows`
// rows: the whole blocks, then the block of what is left of the row.
template <std::size_t C, unsigned LEVEL, class Acc>
void box_row(const Acc* acc, std::uint32_t in_width, std::uint32_t out_width, std::uint64_t rows,
             std::uint8_t* dst) {
    constexpr std::uint32_t STEP = 1u << LEVEL;
    const std::uint32_t whole = in_width >> LEVEL;
    const auto n = static_cast<std::uint32_t>(rows) * STEP;
    // A whole block holds 4^LEVEL samples, whose rounded mean is a shift; only the blocks of the
    // last column or row need a division.
    if (rows == STEP) {
        box_whole_blocks<C, LEVEL>(acc, whole, dst, [](std::uint32_t v) {
            return static_cast<std::uint8_t>((v + STEP * STEP / 2) >> (2 * LEVEL));
        });
    } else {
        box_whole_blocks<C, LEVEL>(acc, whole, dst, [n](std::uint32_t v) {
            return static_cast<std::uint8_t>((v + n / 2) / n);
        });
    }
    if (whole < out_width) {
        const std::uint32_t cols = in_width - whole * STEP;
        const std::uint32_t left = static_cast<std::uint32_t>(rows) * cols;
        for (std::size_t ch = 0; ch < C; ++ch) {
            std::uint32_t v = 0;
            for (std::uint32_t k = 0; k < cols; ++k) v += acc[(whole * STEP + k) * C + ch];
            dst[whole * C + ch] = static_cast<std::uint8_t>((v + left / 2) / left);
        }
    }
}

// box_row for the levels up to 4; false for any other.
template <std::size_t C, class Acc>
bool box_row_fixed(const Acc* acc, std::uint32_t in_width, std::uint32_t out_width, unsigned level,
                   std::uint64_t rows, std::uint8_t* dst) {
    switch (level) {
        case 1:
            box_row<C, 1>(acc, in_width, out_width, rows, dst);
            return true;
        case 2:
            box_row<C, 2>(acc, in_width, out_width, rows, dst);
            return true;
        case 3:
            box_row<C, 3>(acc, in_width, out_width, rows, dst);
            return true;
        case 4:
            box_row<C, 4>(acc, in_width, out_width, rows, dst);
            return true;
        default:
            return false;
    }
}

// Output rows y0 to y1 (excluded) of the reduction by 2^level: per piece of a row, the block's
// rows are summed per sample first (Acc holds 255 times 2^level), then across.
template <class Acc>
void box_pass(const Picture& p, Picture& out, unsigned level, std::uint32_t y0, std::uint32_t y1) {
    const std::size_t c = p.channels();
    const std::uint64_t step = std::uint64_t{1} << level;
    // Pieces end at a block's edge where a block fits one, so that each block is summed across
    // in one go.
    std::uint64_t piece = piece_pixels(p);
    if (piece < p.width && piece >= step)
        piece -= piece % step;
    std::vector<Acc> acc(static_cast<std::size_t>(piece) * c);
    std::vector<std::uint64_t> sums;
    for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint64_t r0 = std::uint64_t{y} << level;
        const std::uint64_t r1 = std::min<std::uint64_t>(p.height, r0 + step);
        const std::uint64_t rows = r1 - r0;
        std::uint8_t* dst = out.row(y);
        for (std::uint64_t c0 = 0; c0 < p.width; c0 += piece) {
            const std::uint64_t n = std::min<std::uint64_t>(piece, p.width - c0);
            const std::size_t len = static_cast<std::size_t>(n) * c;
            const std::size_t at = static_cast<std::size_t>(c0) * c;
            const std::uint8_t* first = p.row(static_cast<std::uint32_t>(r0)) + at;
            for (std::size_t i = 0; i < len; ++i) acc[i] = first[i];
            for (std::uint64_t r = r0 + 1; r < r1; ++r) {
                const std::uint8_t* src = p.row(static_cast<std::uint32_t>(r)) + at;
                for (std::size_t i = 0; i < len; ++i) acc[i] = static_cast<Acc>(acc[i] + src[i]);
            }
            // A row in one piece at a small level, as a page on screen is: straight to the output.
            bool done = false;
            if (n == p.width) {
                with_channels(c, [&](auto C) {
                    done = box_row_fixed<C>(acc.data(), p.width, out.width, level, rows, dst);
                });
            }
            if (done)
                break;
            if (sums.empty())
                sums.resize(out.stride());
            if (c0 == 0)
                std::fill(sums.begin(), sums.end(), std::uint64_t{0});
            with_channels(c, [&](auto C) { box_across<C>(acc.data(), c0, n, level, sums.data()); });
            if (c0 + n < p.width)
                continue;
            for (std::uint32_t x = 0; x < out.width; ++x) {
                const std::uint64_t cols =
                    std::min<std::uint64_t>(p.width, (std::uint64_t{x} + 1) << level) -
                    (std::uint64_t{x} << level);
                const std::uint64_t total = rows * cols;
                for (std::size_t ch = 0; ch < c; ++ch) {
                    const std::uint64_t v = sums[std::size_t{x} * c + ch];
                    dst[x * c + ch] = static_cast<std::uint8_t>((v + total / 2) / total);
                }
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
    const IntAxis ty = thumbnail_axis(p.height, height);
    const IntAxis tx = thumbnail_axis(p.width, width);
    constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
    const bool acc32 = ty.denominator <= U32_MAX / 255;
    const bool sum64 = tx.denominator <= U64_MAX / 255 / ty.denominator;
    const auto pass = [&](std::uint32_t y0, std::uint32_t y1) {
        if (acc32 && sum64)
            thumbnail_pass<std::uint32_t, std::uint64_t>(p, out, ty, tx, y0, y1);
        else if (sum64)
            thumbnail_pass<std::uint64_t, std::uint64_t>(p, out, ty, tx, y0, y1);
        else
            thumbnail_pass<std::uint64_t, WideSum>(p, out, ty, tx, y0, y1);
    };
    in_bands(out.height, p.pixels.size(), pass);
    return out;
}

Picture reduce_by_power_of_two(const Picture& p, unsigned level) {
    if (level == 0 || p.empty())
        return p;
    // Beyond this every side is one pixel already; a step of 2^32 would not fit the arithmetic.
    level = std::min(level, 32u);
    const auto side = [level](std::uint32_t v) {
        return static_cast<std::uint32_t>(((std::uint64_t{v} - 1) >> level) + 1);
    };
    Picture out = make_picture(side(p.width), side(p.height), p.format);
    const auto pass = [&](std::uint32_t y0, std::uint32_t y1) {
        // 255 times 2^8 rows still fits 16 bits, which halves the memory the row sums pass over.
        if (level <= 8)
            box_pass<std::uint16_t>(p, out, level, y0, y1);
        else if (level <= 24)
            box_pass<std::uint32_t>(p, out, level, y0, y1);
        else
            box_pass<std::uint64_t>(p, out, level, y0, y1);
    };
    in_bands(out.height, p.pixels.size(), pass);
    return out;
}

}  // namespace tv
