#include "straighten/straighten.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "imaging/convert.h"
#include "imaging/resize.h"
#include "imaging/transform.h"
#include "straighten/straighten_detail.h"

// Every float expression below is written in the order and precision the straightening rules fix;
// a fused multiply-add would change the angles and pixels on the edge cases. The build passes
// -ffp-contract=off to every file (GCC contracts C++ by default wherever the target has FMA);
// the pragma keeps this file right for clang even when it is compiled some other way.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace tv {

namespace {

using Histogram = std::array<std::uint32_t, 256>;

// The value at sorted index floor(n / 2) of the values a histogram counts; 255 for none.
std::uint8_t histogram_median(const Histogram& hist) {
    std::uint64_t n = 0;
    for (std::uint32_t c : hist) {
        n += c;
    }
    if (n == 0) {
        return 255;
    }
    const std::uint64_t target = n / 2;
    std::uint64_t seen = 0;
    for (std::size_t v = 0; v < hist.size(); ++v) {
        seen += hist[v];
        if (seen > target) {
            return static_cast<std::uint8_t>(v);
        }
    }
    return 255;
}

}  // namespace

WorkImage straighten_work_image(const Picture& picture) {
    const std::uint32_t big = std::max(picture.width, picture.height);
    float s = 900.0f / static_cast<float>(big);
    s = std::min(s, 1.0f);
    if (s >= 1.0f) {
        return {to_grey(picture), 1.0f};
    }
    const auto w = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(static_cast<float>(picture.width) * s));
    const auto h = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(static_cast<float>(picture.height) * s));
    if (w == picture.width && h == picture.height) {
        return {to_grey(picture), s};
    }
    // A grey page needs no conversion first; to_grey would only copy it.
    if (picture.format == PixelFormat::Grey) {
        return {resize_triangle(picture, w, h), s};
    }
    return {resize_triangle_grey(picture, w, h), s};
}

std::uint8_t otsu_threshold(const Picture& grey) {
    std::array<std::uint64_t, 256> count{};
    const std::size_t n = std::size_t{grey.width} * grey.height;
    const std::uint8_t* px = grey.pixels.data();
    for (std::size_t i = 0; i < n; ++i) {
        ++count[px[i]];
    }
    const double total = static_cast<double>(n);
    double sum = 0.0;
    for (std::size_t v = 0; v < 256; ++v) {
        sum += static_cast<double>(v) * static_cast<double>(count[v]);
    }
    std::uint8_t threshold = OTSU_START_THRESHOLD;
    double best = -1.0;
    double w_b = 0.0;
    double sum_b = 0.0;
    for (std::size_t t = 0; t < 256; ++t) {
        w_b += static_cast<double>(count[t]);
        if (w_b == 0.0) {
            continue;
        }
        const double w_f = total - w_b;
        if (w_f == 0.0) {
            break;
        }
        sum_b += static_cast<double>(t) * static_cast<double>(count[t]);
        const double m_b = sum_b / w_b;
        const double m_f = (sum - sum_b) / w_f;
        const double between = w_f * w_b * (m_b - m_f) * (m_b - m_f);
        if (between > best) {
            best = between;
            threshold = static_cast<std::uint8_t>(t);
        }
    }
    return threshold;
}

std::optional<ProjectionInput> projection_input(const Picture& grey, std::uint8_t threshold) {
    const std::uint32_t w = grey.width;
    const std::uint32_t h = grey.height;
    const std::size_t total = std::size_t{w} * h;
    const std::uint8_t* px = grey.pixels.data();

    std::size_t n = 0;
    for (std::size_t i = 0; i < total; ++i) {
        n += px[i] < threshold ? 1 : 0;
    }
    // The area is taken in 32 bits on purpose; a work image never comes near the limit.
    const std::uint32_t area = w * h;
    if (n < MIN_DARK_POINTS || n > area / 2) {
        return std::nullopt;
    }

    ProjectionInput in;
    in.dark_count = n;
    const std::size_t k = std::max<std::size_t>(1, n / SAMPLE_TARGET);
    const std::size_t kept = (n - 1) / k + 1;
    in.xs.reserve(kept);
    in.ys.reserve(kept);
    std::size_t index = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = px + std::size_t{y} * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            if (row[x] < threshold) {
                if (index % k == 0) {
                    in.xs.push_back(static_cast<float>(x));
                    in.ys.push_back(static_cast<float>(y));
                }
                ++index;
            }
        }
    }
    const std::uint32_t squares = w * w + h * h;
    in.diagonal = std::sqrt(static_cast<float>(squares));
    in.bins = static_cast<std::size_t>(std::ceil(in.diagonal)) + BIN_MARGIN;
    return in;
}

double projection_score(const ProjectionInput& input, float degrees) {
    const float a = degrees * DEG_TO_RAD;
    const float s = std::sin(a);
    const float c = std::cos(a);
    const float half = input.diagonal * 0.5f;
    const std::size_t bins = input.bins;
    // rho < bins decides the same as trunc(rho) < bins for rho >= 0, and keeps the index
    // conversion in range; points beyond the last bin go to a spare counter that is never read.
    const float limit = static_cast<float>(bins);
    const auto spare = static_cast<std::uint32_t>(bins);

    // Four interleaved counter sets: points of one text line hit the same bin in a row, and
    // separate counters keep those increments from waiting on each other.
    constexpr std::size_t LANES = 4;
    std::vector<std::uint32_t> counts(LANES * (bins + 1), 0);
    std::uint32_t* lane[LANES];
    for (std::size_t l = 0; l < LANES; ++l) {
        lane[l] = counts.data() + l * (bins + 1);
    }

    constexpr std::size_t CHUNK = 512;
    std::uint32_t idx[CHUNK];
    const float* xs = input.xs.data();
    const float* ys = input.ys.data();
    const std::size_t n = input.xs.size();
    for (std::size_t start = 0; start < n; start += CHUNK) {
        const std::size_t len = std::min(CHUNK, n - start);
        for (std::size_t i = 0; i < len; ++i) {
            float rho = (ys[start + i] * c - xs[start + i] * s) + half;
            rho = rho >= 0.0f ? rho : 0.0f;  // negative and NaN both count as 0
            idx[i] =
                rho < limit ? static_cast<std::uint32_t>(static_cast<std::int32_t>(rho)) : spare;
        }
        std::size_t i = 0;
        for (; i + LANES <= len; i += LANES) {
            ++lane[0][idx[i]];
            ++lane[1][idx[i + 1]];
            ++lane[2][idx[i + 2]];
            ++lane[3][idx[i + 3]];
        }
        for (; i < len; ++i) {
            ++lane[0][idx[i]];
        }
    }
    // Every square and every partial sum stays below 2^53, so the integer sum converts to the
    // very double that summing squares in bin order would give.
    std::uint64_t sum = 0;
    for (std::size_t b = 0; b < bins; ++b) {
        const std::uint64_t v = std::uint64_t{lane[0][b]} + lane[1][b] + lane[2][b] + lane[3][b];
        sum += v * v;
    }
    return static_cast<double>(sum);
}

std::vector<float> fine_angles(float coarse_best) {
    std::vector<float> angles;
    const float hi = coarse_best + FINE_HALF_WIDTH;
    // The step is accumulated, not multiplied: the angles are those repeated float addition
    // gives, and the last one may fall short of or past the nominal end.
    for (float a = coarse_best - FINE_HALF_WIDTH; a <= hi; a += FINE_STEP) {
        angles.push_back(a);
    }
    return angles;
}

float search_skew(const std::function<double(float)>& score) {
    const double s0 = score(0.0f);
    float best = 0.0f;
    double best_score = s0;
    for (int i = 0; i <= 40; ++i) {
        const float a = -10.0f + 0.5f * static_cast<float>(i);
        // 0 scores s0 again and could never beat a best that is at least s0.
        if (a == 0.0f) {
            continue;
        }
        const double sc = score(a);
        if (sc > best_score) {
            best = a;
            best_score = sc;
        }
    }
    for (float a : fine_angles(best)) {
        const double sc = score(a);
        if (sc > best_score) {
            best = a;
            best_score = sc;
        }
    }
    return best_score >= ACCEPT_GAIN * s0 ? best : 0.0f;
}

float skew_angle(const WorkImage& work) {
    const std::uint8_t threshold = otsu_threshold(work.grey);
    const auto input = projection_input(work.grey, threshold);
    if (!input) {
        return 0.0f;
    }
    return search_skew([&](float a) { return projection_score(*input, a); });
}

std::uint8_t median_grey(std::span<const std::uint8_t> values) {
    Histogram hist{};
    for (std::uint8_t v : values) {
        ++hist[v];
    }
    return histogram_median(hist);
}

std::uint8_t background_grey(const Picture& work_grey) {
    const std::uint32_t w = work_grey.width;
    const std::uint32_t h = work_grey.height;
    Histogram hist{};
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = work_grey.row(y);
        const bool whole_row = y < BACKGROUND_BAND || y + BACKGROUND_BAND >= h;
        for (std::uint32_t x = 0; x < w; ++x) {
            if (whole_row || x < BACKGROUND_BAND || x + BACKGROUND_BAND >= w) {
                ++hist[row[x]];
            }
        }
    }
    return histogram_median(hist);
}

namespace {

// One channel of the bilinear sample, with the grouping and rounding the turn is defined by.
// The four neighbours come packed as bytes of 32-bit words, one word per pixel.
inline std::uint32_t blend_channel(std::uint32_t q00, std::uint32_t q10, std::uint32_t q01,
                                   std::uint32_t q11, int shift, float fx, float fy) {
    const auto p00 = static_cast<float>(static_cast<std::int32_t>((q00 >> shift) & 0xFF));
    const auto p10 = static_cast<float>(static_cast<std::int32_t>((q10 >> shift) & 0xFF));
    const auto p01 = static_cast<float>(static_cast<std::int32_t>((q01 >> shift) & 0xFF));
    const auto p11 = static_cast<float>(static_cast<std::int32_t>((q11 >> shift) & 0xFF));
    const float gx = 1.0f - fx;
    const float gy = 1.0f - fy;
    const float v = (p11 * fx + p01 * gx) * fy + (p10 * fx + p00 * gx) * gy;
    // Halves away from zero; v is never negative. The fraction v - trunc(v) is exact, unlike
    // floor(v + 0.5f), which rounds some values just below one half up.
    auto r = static_cast<std::int32_t>(v);
    r += (v - static_cast<float>(r) >= 0.5f) ? 1 : 0;
    return static_cast<std::uint32_t>(std::min(r, 255));
}

inline std::uint32_t load_pixel(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

// The same, reading a fourth byte that blend_channel never looks at; the caller makes sure it
// lies within the picture.
inline std::uint32_t load_word(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return load_pixel(p);
    }
}

// A source pixel of BPP bytes as the packed RGB word blend_channel reads. Grey is read as its
// one byte: all three channels of a grey pixel would blend to the same value. `whole` says that
// a 4-byte read from p stays within the picture.
template <std::size_t BPP>
inline std::uint32_t load_source(const std::uint8_t* p, bool whole) {
    if constexpr (BPP == 1) {
        (void)whole;
        return p[0];
    } else if constexpr (BPP == 4) {
        (void)whole;
        return load_word(p);
    } else {
        return whole ? load_word(p) : load_pixel(p);
    }
}

// Everything the inner loops of the turn need, so that they can be compiled twice: for the
// baseline instruction set and, where the processor has it, for AVX2. Both give the same bits:
// the same float operations in the same order, and no fused multiply-add in either.
struct TurnJob {
    const std::uint8_t* base = nullptr;
    std::size_t stride = 0;
    std::size_t word_limit = 0;  // a 4-byte read from here on would run past the source
    std::size_t last_byte = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float cy = 0.0f;
    float st = 0.0f;
    float ct = 0.0f;
    const float* col_x = nullptr;
    const float* col_y = nullptr;
    std::int32_t x_end_bits = 0;
    std::int32_t y_end_bits = 0;
    std::uint32_t background_rgb = 0;
    std::uint8_t* out = nullptr;
    std::size_t out_stride = 0;
};

#if defined(__GNUC__)
#define TV_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define TV_ALWAYS_INLINE inline
#endif

// BPP is the source's bytes per pixel: grey and RGBA pages are read as they are, without an RGB
// copy of the whole page first; the output is RGB either way.
template <std::size_t BPP>
TV_ALWAYS_INLINE void turn_rows_body(const TurnJob& job) {
    // Output rows are done a strip of columns at a time, each row segment in passes over small
    // arrays that the compiler can vectorise: source positions, the scattered reads of the four
    // neighbours, the blend, the stores. A pixel without a source reads the top left corner's
    // neighbours as a harmless stand-in and takes the background in the blend.
    constexpr std::uint32_t STRIP = 256;
    // The walk runs down the source at a slant that defeats the hardware prefetcher; ask for
    // the rows a few output rows ahead will need.
    constexpr std::size_t PREFETCH_ROWS = 6;
    std::array<float, STRIP> fxs;
    std::array<float, STRIP> fys;
    std::array<std::int32_t, STRIP> x0s;
    std::array<std::int32_t, STRIP> y0s;
    std::array<std::uint32_t, STRIP> inside;
    std::array<std::uint32_t, STRIP> q00;
    std::array<std::uint32_t, STRIP> q10;
    std::array<std::uint32_t, STRIP> q01;
    std::array<std::uint32_t, STRIP> q11;
    std::array<std::uint32_t, STRIP> rgb;
    for (std::uint32_t x_begin = 0; x_begin < job.width; x_begin += STRIP) {
        const std::uint32_t len = std::min(job.width - x_begin, STRIP);
        const float* strip_x = job.col_x + x_begin;
        const float* strip_y = job.col_y + x_begin;
        for (std::uint32_t y = 0; y < job.height; ++y) {
            const float dy = (static_cast<float>(y) + 0.5f) - job.cy;
            const float row_x = dy * job.st;
            const float row_y = dy * job.ct;
            for (std::uint32_t i = 0; i < len; ++i) {
                const float sx = (strip_x[i] + row_x) - 0.5f;
                const float sy = (strip_y[i] + row_y) - 0.5f;
                // Strictly below the last index: the right and lower neighbours must exist.
                // Compared as integers: the bit patterns of non-negative floats sort like the
                // floats, sx and sy are never -0 (t - 0.5f cannot round to it) nor NaN, and an
                // integer compare, unlike a float one, leaves the loop free to be vectorised.
                const auto bx = std::bit_cast<std::int32_t>(sx);
                const auto by = std::bit_cast<std::int32_t>(sy);
                const bool ok =
                    (bx >= 0) & (bx < job.x_end_bits) & (by >= 0) & (by < job.y_end_bits);
                const auto x0 = static_cast<std::int32_t>(sx);
                const auto y0 = static_cast<std::int32_t>(sy);
                fxs[i] = sx - static_cast<float>(x0);
                fys[i] = sy - static_cast<float>(y0);
                x0s[i] = ok ? x0 : 0;
                y0s[i] = ok ? y0 : 0;
                inside[i] = ok ? 0xFFFFFFFFu : 0u;
            }
            for (std::uint32_t i = 0; i < len; ++i) {
                const std::size_t off00 = static_cast<std::size_t>(y0s[i]) * job.stride +
                                          static_cast<std::size_t>(x0s[i]) * BPP;
                const std::size_t off01 = off00 + job.stride;
                __builtin_prefetch(job.base +
                                   std::min(off01 + PREFETCH_ROWS * job.stride, job.last_byte));
                const bool whole = off01 + BPP < job.word_limit;
                q00[i] = load_source<BPP>(job.base + off00, whole);
                q10[i] = load_source<BPP>(job.base + off00 + BPP, whole);
                q01[i] = load_source<BPP>(job.base + off01, whole);
                q11[i] = load_source<BPP>(job.base + off01 + BPP, whole);
            }
            for (std::uint32_t i = 0; i < len; ++i) {
                std::uint32_t v = 0;
                if constexpr (BPP == 1) {
                    v = blend_channel(q00[i], q10[i], q01[i], q11[i], 0, fxs[i], fys[i]) *
                        0x010101u;
                } else {
                    const std::uint32_t r =
                        blend_channel(q00[i], q10[i], q01[i], q11[i], 0, fxs[i], fys[i]);
                    const std::uint32_t g =
                        blend_channel(q00[i], q10[i], q01[i], q11[i], 8, fxs[i], fys[i]);
                    const std::uint32_t b =
                        blend_channel(q00[i], q10[i], q01[i], q11[i], 16, fxs[i], fys[i]);
                    v = r | g << 8 | b << 16;
                }
                rgb[i] = (v & inside[i]) | (job.background_rgb & ~inside[i]);
            }
            std::uint8_t* o = job.out + std::size_t{y} * job.out_stride + std::size_t{x_begin} * 3;
            std::uint32_t i = 0;
            if constexpr (std::endian::native == std::endian::little) {
                // Four pixels as three words instead of twelve byte stores.
                for (; i + 4 <= len; i += 4) {
                    const std::uint32_t words[3] = {rgb[i] | rgb[i + 1] << 24,
                                                    rgb[i + 1] >> 8 | rgb[i + 2] << 16,
                                                    rgb[i + 2] >> 16 | rgb[i + 3] << 8};
                    std::memcpy(o + 3 * i, words, sizeof words);
                }
            }
            for (; i < len; ++i) {
                o[3 * i] = static_cast<std::uint8_t>(rgb[i]);
                o[3 * i + 1] = static_cast<std::uint8_t>(rgb[i] >> 8);
                o[3 * i + 2] = static_cast<std::uint8_t>(rgb[i] >> 16);
            }
        }
    }
}

template <std::size_t BPP>
void turn_rows_baseline(const TurnJob& job) {
    turn_rows_body<BPP>(job);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TV_TURN_AVX2 1
template <std::size_t BPP>
__attribute__((target("avx2"))) void turn_rows_avx2(const TurnJob& job) {
    turn_rows_body<BPP>(job);
}
#endif

template <std::size_t BPP>
void turn_rows(const TurnJob& job, bool allow_avx2) {
#if defined(TV_TURN_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && allow_avx2) {
        turn_rows_avx2<BPP>(job);
        return;
    }
#else
    (void)allow_avx2;
#endif
    turn_rows_baseline<BPP>(job);
}

Picture turn_picture_with(const Picture& picture, float degrees, std::uint8_t background,
                          bool allow_avx2) {
    const std::uint32_t W = picture.width;
    const std::uint32_t H = picture.height;
    Picture out = make_picture(W, H, PixelFormat::Rgb);
    if (out.empty()) {
        return out;
    }

    const float theta = degrees * -DEG_TO_RAD;
    const float st = std::sin(theta);
    const float ct = std::cos(theta);
    const float cx = static_cast<float>(W) * 0.5f;
    const float cy = static_cast<float>(H) * 0.5f;
    const float x_end = static_cast<float>(W) - 1.0f;
    const float y_end = static_cast<float>(H) - 1.0f;

    // The column terms of the source position are the same for every row; tabling them keeps
    // every sum in the same order and precision as computing it per pixel.
    std::vector<float> col_x(W);
    std::vector<float> col_y(W);
    for (std::uint32_t x = 0; x < W; ++x) {
        const float dx = (static_cast<float>(x) + 0.5f) - cx;
        col_x[x] = cx + dx * ct;
        col_y[x] = cy - dx * st;
    }

    if (W < 2 || H < 2) {
        // No pixel has a right and a lower neighbour to sample from.
        std::fill(out.pixels.begin(), out.pixels.end(), background);
        return out;
    }
    TurnJob job;
    job.base = picture.pixels.data();
    job.stride = picture.stride();
    job.word_limit = picture.pixels.size() - 3;
    job.last_byte = picture.pixels.size() - 1;
    job.width = W;
    job.height = H;
    job.cy = cy;
    job.st = st;
    job.ct = ct;
    job.col_x = col_x.data();
    job.col_y = col_y.data();
    job.x_end_bits = std::bit_cast<std::int32_t>(x_end);
    job.y_end_bits = std::bit_cast<std::int32_t>(y_end);
    job.background_rgb = std::uint32_t{background} * 0x010101u;
    job.out = out.pixels.data();
    job.out_stride = out.stride();
    switch (picture.format) {
        case PixelFormat::Grey:
            turn_rows<1>(job, allow_avx2);
            break;
        case PixelFormat::Rgba:
            turn_rows<4>(job, allow_avx2);
            break;
        default:
            turn_rows<3>(job, allow_avx2);
            break;
    }
    return out;
}

}  // namespace

Picture turn_picture(const Picture& picture, float degrees, std::uint8_t background) {
    return turn_picture_with(picture, degrees, background, /*allow_avx2=*/true);
}

Picture turn_picture_baseline(const Picture& picture, float degrees, std::uint8_t background) {
    return turn_picture_with(picture, degrees, background, /*allow_avx2=*/false);
}

std::optional<SheetEdges> find_sheet_edges(const Picture& work_grey) {
    const std::uint32_t w = work_grey.width;
    const std::uint32_t h = work_grey.height;
    if (w < CROP_MIN_SIDE || h < CROP_MIN_SIDE) {
        return std::nullopt;
    }
    const std::uint32_t m = std::max<std::uint32_t>(2, std::min(w, h) / CROP_MARGIN_DIVISOR);
    const std::uint32_t qx0 = w / 4;
    const std::uint32_t qx1 = 3 * w / 4;
    const std::uint32_t qy0 = h / 4;
    const std::uint32_t qy1 = 3 * h / 4;
    Histogram band{};
    Histogram centre{};
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = work_grey.row(y);
        const bool band_row = y < m || y >= h - m;
        const bool centre_row = qy0 < y && y < qy1;
        for (std::uint32_t x = 0; x < w; ++x) {
            if (band_row || x < m || x >= w - m) {
                ++band[row[x]];
            } else if (centre_row && qx0 < x && x < qx1) {
                ++centre[row[x]];
            }
        }
    }
    const int f = histogram_median(band);
    const int c = histogram_median(centre);
    if (std::abs(f - c) <= CROP_MIN_CONTRAST) {
        return std::nullopt;
    }

    std::vector<std::uint32_t> rows(h, 0);
    std::vector<std::uint32_t> cols(w, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = work_grey.row(y);
        std::uint32_t in_row = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t sheet = std::abs(int{row[x]} - f) >= FOREGROUND_DELTA ? 1 : 0;
            in_row += sheet;
            cols[x] += sheet;
        }
        rows[y] = in_row;
    }
    const std::uint32_t row_need = std::max<std::uint32_t>(3, w / CROP_LINE_DIVISOR);
    const std::uint32_t col_need = std::max<std::uint32_t>(3, h / CROP_LINE_DIVISOR);
    std::optional<std::uint32_t> top;
    std::optional<std::uint32_t> bottom;
    for (std::uint32_t y = 0; y < h; ++y) {
        if (rows[y] >= row_need) {
            if (!top) {
                top = y;
            }
            bottom = y;
        }
    }
    std::optional<std::uint32_t> left;
    std::optional<std::uint32_t> right;
    for (std::uint32_t x = 0; x < w; ++x) {
        if (cols[x] >= col_need) {
            if (!left) {
                left = x;
            }
            right = x;
        }
    }
    if (!top || !left) {
        return std::nullopt;
    }
    if (*top + CROP_MIN_EXTENT >= *bottom || *left + CROP_MIN_EXTENT >= *right) {
        return std::nullopt;
    }
    return SheetEdges{*left, *top, *right, *bottom};
}

bool crop_keeps_too_much(std::uint32_t width, std::uint32_t height, std::uint32_t crop_width,
                         std::uint32_t crop_height) {
    const float kept = static_cast<float>(crop_width) * static_cast<float>(crop_height);
    const float limit = static_cast<float>(height) * (static_cast<float>(width) * MAX_CROP_AREA);
    return kept > limit;
}

std::optional<CropRect> find_crop(const Picture& picture) {
    const WorkImage work = straighten_work_image(picture);
    const auto edges = find_sheet_edges(work.grey);
    if (!edges) {
        return std::nullopt;
    }
    const std::uint32_t w = work.grey.width;
    const std::uint32_t h = work.grey.height;
    const auto s =
        static_cast<std::uint32_t>(std::ceil(static_cast<float>(std::min(w, h)) * EDGE_SHRINK));
    const std::uint32_t left = edges->left + s;
    const std::uint32_t top = edges->top + s;
    const std::uint32_t right = edges->right > s ? edges->right - s : 0;
    const std::uint32_t bottom = edges->bottom > s ? edges->bottom - s : 0;
    // The sheet spans more than 10 work pixels and the shrink is at most 4 per side on a
    // 900-pixel work image, so these hold; checked so that no width can wrap around.
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    const float r = 1.0f / work.scale;
    const auto x0 = static_cast<std::uint32_t>(static_cast<float>(left) * r);
    const auto y0 = static_cast<std::uint32_t>(static_cast<float>(top) * r);
    auto cw = static_cast<std::uint32_t>(static_cast<float>(right - left) * r);
    auto ch = static_cast<std::uint32_t>(static_cast<float>(bottom - top) * r);
    const std::uint32_t W = picture.width;
    const std::uint32_t H = picture.height;
    if (x0 >= W || y0 >= H) {
        return std::nullopt;
    }
    cw = std::min(cw, W - x0);
    ch = std::min(ch, H - y0);
    if (cw == 0 || ch == 0 || crop_keeps_too_much(W, H, cw, ch)) {
        return std::nullopt;
    }
    return CropRect{x0, y0, cw, ch};
}

std::optional<StraightenResult> finish_straighten(const Picture& picture, const WorkImage& work,
                                                  float angle) {
    const auto w0 = static_cast<float>(picture.width);
    const auto h0 = static_cast<float>(picture.height);
    std::optional<Picture> turned;
    float theta = 0.0f;
    if (!(std::fabs(angle) < MIN_ROTATION_DEGREES)) {
        theta = angle * -DEG_TO_RAD;
        turned = turn_picture(picture, angle, background_grey(work.grey));
    }
    const Picture& current = turned ? *turned : picture;
    const auto rect = find_crop(current);
    if (!turned && !rect) {
        return std::nullopt;
    }
    StraightenResult result;
    result.source_size[0] = w0;
    result.source_size[1] = h0;
    result.rotation = theta;
    if (rect) {
        if (turned) {
            // The turned picture is this call's own: cut in place instead of copying the sheet
            // into another full-size picture.
            crop_in_place(*turned, rect->x, rect->y, rect->width, rect->height);
            result.picture = std::move(*turned);
        } else {
            result.picture = crop(current, rect->x, rect->y, rect->width, rect->height);
        }
        result.crop[0] = static_cast<float>(rect->x);
        result.crop[1] = static_cast<float>(rect->y);
        result.crop[2] = static_cast<float>(rect->width);
        result.crop[3] = static_cast<float>(rect->height);
    } else {
        result.picture = std::move(*turned);
        result.crop[2] = w0;
        result.crop[3] = h0;
    }
    return result;
}

std::optional<StraightenResult> straighten(const Picture& picture) {
    // The work image serves twice: for the angle and for the grey that fills turned corners.
    const WorkImage work = straighten_work_image(picture);
    return finish_straighten(picture, work, skew_angle(work));
}

}  // namespace tv
