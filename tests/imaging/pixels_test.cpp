// Conversions, resampling, crop and quarter turns on small pictures whose results are worked out
// by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "imaging/convert.h"
#include "imaging/resize.h"
#include "imaging/transform.h"

namespace tv {
namespace {

Picture make(std::uint32_t w, std::uint32_t h, PixelFormat f, std::vector<std::uint8_t> px) {
    Picture p = make_picture(w, h, f);
    EXPECT_EQ(p.pixels.size(), px.size());
    p.pixels = std::move(px);
    return p;
}

Picture ramp(std::uint32_t w, std::uint32_t h, PixelFormat f) {
    Picture p = make_picture(w, h, f);
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xff);
    return p;
}

TEST(Convert, GreyUsesBt709WeightsTruncated) {
    struct Case {
        std::uint8_t r, g, b, grey;
    } cases[] = {
        {255, 0, 0, 54},   // 54.213
        {0, 255, 0, 182},  // 182.376
        {0, 0, 255, 18},   // 18.411
        {255, 255, 255, 255}, {0, 0, 0, 0},
        {1, 1, 1, 1},         {10, 200, 30, 147},  // 2.126 + 143.04 + 2.166 = 147.332
    };
    for (const Case& c : cases) {
        Picture rgb = make(1, 1, PixelFormat::Rgb, {c.r, c.g, c.b});
        Picture rgba = make(1, 1, PixelFormat::Rgba, {c.r, c.g, c.b, 7});
        EXPECT_EQ(to_grey(rgb).pixels[0], c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(to_grey(rgba).pixels[0], c.grey);
        EXPECT_EQ(to_grey(rgb).format, PixelFormat::Grey);
    }
}

TEST(Convert, LayoutsRoundTrip) {
    Picture g = make(2, 1, PixelFormat::Grey, {10, 250});
    Picture rgb = to_rgb(g);
    EXPECT_EQ(rgb.format, PixelFormat::Rgb);
    EXPECT_EQ(rgb.pixels, (std::vector<std::uint8_t>{10, 10, 10, 250, 250, 250}));
    Picture rgba = to_rgba(g);
    EXPECT_EQ(rgba.pixels, (std::vector<std::uint8_t>{10, 10, 10, 255, 250, 250, 250, 255}));
    EXPECT_EQ(to_rgba(rgb).pixels, rgba.pixels);
    EXPECT_EQ(to_rgb(rgba).pixels, rgb.pixels);
    EXPECT_EQ(to_grey(rgb).pixels, g.pixels);
    EXPECT_EQ(to_grey(g).pixels, g.pixels);
}

// Rows are widened in steps of sixteen pixels with a scalar tail; every count around a step
// gives each pixel's own bytes and writes nothing past the last pixel. The source is sized
// exactly, so a read past its end shows under the address sanitizer.
TEST(Convert, RowsWidenToRgbaWhateverTheirLength) {
    for (const PixelFormat f : {PixelFormat::Grey, PixelFormat::Rgb}) {
        const std::size_t ch = static_cast<std::size_t>(f);
        for (const std::size_t n : {0, 1, 5, 15, 16, 17, 31, 32, 33, 47, 100, 2480}) {
            std::vector<std::uint8_t> src(n * ch);
            for (std::size_t i = 0; i < src.size(); ++i)
                src[i] = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xff);
            std::vector<std::uint8_t> dst(n * 4 + 8, 0xAB);
            to_rgba_pixels(src.data(), f, dst.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t k = 0; k < 3; ++k) {
                    ASSERT_EQ(dst[i * 4 + k], src[i * ch + (ch == 1 ? 0 : k)])
                        << "format " << ch << ", " << n << " pixels, pixel " << i;
                }
                ASSERT_EQ(dst[i * 4 + 3], 255) << n << " pixels, pixel " << i;
            }
            EXPECT_TRUE(std::all_of(dst.begin() + static_cast<std::ptrdiff_t>(n * 4), dst.end(),
                                    [](std::uint8_t b) { return b == 0xAB; }))
                << "format " << ch << ", " << n << " pixels";
        }
    }
}

TEST(ResizeTriangle, ShrinkWeighsSamplesWithinTheRatio) {
    // Ratio 2: centres at 0.5 and 2.5, weights 0.75, 0.75, 0.25 over 1.75 (the edge drops one).
    Picture p = make(4, 1, PixelFormat::Grey, {0, 100, 200, 255});
    Picture r = resize_triangle(p, 2, 1);
    ASSERT_EQ(r.width, 2u);
    EXPECT_EQ(r.pixels, (std::vector<std::uint8_t>{71, 209}));
    // The same along the columns.
    Picture c = make(1, 4, PixelFormat::Grey, {0, 100, 200, 255});
    EXPECT_EQ(resize_triangle(c, 1, 2).pixels, (std::vector<std::uint8_t>{71, 209}));
}

TEST(ResizeTriangle, EnlargeInterpolatesLinearly) {
    Picture p = make(2, 1, PixelFormat::Grey, {0, 100});
    EXPECT_EQ(resize_triangle(p, 4, 1).pixels, (std::vector<std::uint8_t>{0, 25, 75, 100}));
}

TEST(ResizeTriangle, RoundsHalvesAwayFromZero) {
    // Ratio 2 over {1, 2, 3, 4}: (0.75 + 1.5 + 0.75) / 1.75 = 1.714, (0.5 + 2.25 + 3) / 1.75 =
    // 3.286; and 2 -> 1 of {0, 1} averages to exactly 0.5.
    Picture p = make(2, 1, PixelFormat::Grey, {0, 1});
    EXPECT_EQ(resize_triangle(p, 1, 1).pixels, (std::vector<std::uint8_t>{1}));
}

TEST(ResizeTriangle, KeepsUniformPicturesAndChannelsApart) {
    Picture p = make_picture(37, 23, PixelFormat::Rgb);
    for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
        p.pixels[i] = 200;
        p.pixels[i + 1] = 3;
        p.pixels[i + 2] = 77;
    }
    for (auto [w, h] : {std::pair{5u, 3u}, {80u, 60u}, {37u, 5u}, {1u, 1u}, {900u, 1u}}) {
        Picture r = resize_triangle(p, w, h);
        ASSERT_EQ(r.width, w);
        ASSERT_EQ(r.height, h);
        ASSERT_EQ(r.format, PixelFormat::Rgb);
        for (std::size_t i = 0; i < r.pixels.size(); i += 3) {
            ASSERT_EQ(r.pixels[i], 200);
            ASSERT_EQ(r.pixels[i + 1], 3);
            ASSERT_EQ(r.pixels[i + 2], 77);
        }
    }
}

TEST(ResizeTriangle, SameSizeCopiesAndLongNarrowStaysOnePixelHigh) {
    Picture p = ramp(9, 5, PixelFormat::Grey);
    EXPECT_EQ(resize_triangle(p, 9, 5).pixels, p.pixels);
    Picture narrow = ramp(9000, 5, PixelFormat::Grey);
    Picture r = resize_triangle(narrow, 900, 1);
    EXPECT_EQ(r.width, 900u);
    EXPECT_EQ(r.height, 1u);
}

// The triangle filter as literally defined: a full floating-point picture after the column
// pass, then the row pass, every sample summed in index order.
Picture triangle_reference(const Picture& p, std::uint32_t w, std::uint32_t h) {
    const std::size_t c = p.channels();
    auto weights = [](std::uint32_t in, std::uint32_t out, std::uint32_t i) {
        const float ratio = float(in) / float(out);
        const float support = std::max(ratio, 1.0f);
        const float centre = (float(i) + 0.5f) * ratio - 0.5f;
        std::vector<std::pair<std::uint32_t, float>> taps;
        float sum = 0;
        for (std::uint32_t j = 0; j < in; ++j) {
            const float wt = 1.0f - std::fabs((float(j) - centre) / support);
            if (wt > 0) {
                taps.push_back({j, wt});
                sum += wt;
            }
        }
        for (auto& t : taps) t.second /= sum;
        return taps;
    };
    std::vector<float> mid(std::size_t{h} * p.width * c);
    for (std::uint32_t y = 0; y < h; ++y) {
        const auto taps = weights(p.height, h, y);
        for (std::size_t x = 0; x < p.width * c; ++x) {
            float t = 0;
            for (auto [j, wt] : taps) t += float(p.row(j)[x]) * wt;
            mid[y * p.width * c + x] = t;
        }
    }
    Picture out = make_picture(w, h, p.format);
    for (std::uint32_t x = 0; x < w; ++x) {
        const auto taps = weights(p.width, w, x);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::size_t ch = 0; ch < c; ++ch) {
                float t = 0;
                for (auto [j, wt] : taps) t += mid[(y * p.width + j) * c + ch] * wt;
                t = std::clamp(t, 0.0f, 255.0f);
                out.row(y)[x * c + ch] = static_cast<std::uint8_t>(std::round(t));
            }
    }
    return out;
}

TEST(ResizeTriangle, MatchesTheTwoPassDefinitionBitForBit) {
    for (PixelFormat f : {PixelFormat::Grey, PixelFormat::Rgb}) {
        Picture p = ramp(310, 437, f);
        for (auto [w, h] : {std::pair{99u, 139u}, {310u, 100u}, {640u, 437u}, {71u, 900u}}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
            EXPECT_EQ(resize_triangle(p, w, h).pixels, triangle_reference(p, w, h).pixels);
        }
    }
}

// The area average as literally defined, in two dimensions at once, in exact integers.
Picture area_reference(const Picture& p, std::uint32_t w, std::uint32_t h) {
    const std::size_t c = p.channels();
    Picture out = make_picture(w, h, p.format);
    auto overlap = [](std::uint64_t i, std::uint64_t in, std::uint64_t j, std::uint64_t out_len) {
        const std::uint64_t lo = std::max(i * in, j * out_len);
        const std::uint64_t hi = std::min((i + 1) * in, (j + 1) * out_len);
        return hi > lo ? hi - lo : 0;
    };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) {
                std::uint64_t sum = 0;
                // Only the source samples that overlap the target, so that large pictures
                // stay quick to check.
                const std::uint32_t sy0 = std::uint64_t{y} * p.height / h;
                const std::uint32_t sy1 = (std::uint64_t{y + 1} * p.height - 1) / h;
                const std::uint32_t sx0 = std::uint64_t{x} * p.width / w;
                const std::uint32_t sx1 = (std::uint64_t{x + 1} * p.width - 1) / w;
                for (std::uint32_t sy = sy0; sy <= sy1; ++sy)
                    for (std::uint32_t sx = sx0; sx <= sx1; ++sx)
                        sum += overlap(y, p.height, sy, h) * overlap(x, p.width, sx, w) *
                               p.row(sy)[sx * c + ch];
                const std::uint64_t d = std::uint64_t{p.width} * p.height;
                out.row(y)[x * c + ch] = static_cast<std::uint8_t>((sum + d / 2) / d);
            }
    return out;
}

TEST(ResizeThumbnail, ShrinkMatchesTheAreaDefinition) {
    Picture p = ramp(47, 31, PixelFormat::Rgb);
    for (auto [w, h] : {std::pair{13u, 9u}, {20u, 31u}, {46u, 30u}, {1u, 1u}})
        EXPECT_EQ(resize_thumbnail(p, w, h).pixels, area_reference(p, w, h).pixels)
            << w << " x " << h;
    // Pages large enough to be shrunk in bands of rows side by side: every band boundary,
    // including bands of a single row, gives what the definition gives.
    Picture page = ramp(1700, 2300, PixelFormat::Rgb);
    for (auto [w, h] : {std::pair{184u, 249u}, {97u, 7u}, {1u, 3u}, {1700u, 2u}})
        EXPECT_EQ(resize_thumbnail(page, w, h).pixels, area_reference(page, w, h).pixels)
            << "page to " << w << " x " << h;
}

TEST(ResizeThumbnail, ShrinkAveragesTheCoveredArea) {
    // 3 -> 2: the middle sample is split in half between the two targets.
    Picture p = make(3, 1, PixelFormat::Grey, {0, 90, 180});
    EXPECT_EQ(resize_thumbnail(p, 2, 1).pixels, (std::vector<std::uint8_t>{30, 150}));
    // 2x2 blocks, RGB.
    Picture q = make(2, 2, PixelFormat::Rgb, {0, 10, 20, 4, 11, 20, 8, 12, 21, 12, 13, 21});
    EXPECT_EQ(resize_thumbnail(q, 1, 1).pixels, (std::vector<std::uint8_t>{6, 12, 21}));
    // Halves round up: the mean of 0 and 1 is 1.
    EXPECT_EQ(resize_thumbnail(make(2, 1, PixelFormat::Grey, {0, 1}), 1, 1).pixels[0], 1);
}

TEST(ResizeThumbnail, EnlargeIsBilinear) {
    Picture p = make(2, 1, PixelFormat::Grey, {0, 100});
    EXPECT_EQ(resize_thumbnail(p, 4, 1).pixels, (std::vector<std::uint8_t>{0, 25, 75, 100}));
    Picture q = make(1, 2, PixelFormat::Grey, {0, 100});
    EXPECT_EQ(resize_thumbnail(q, 1, 4).pixels, (std::vector<std::uint8_t>{0, 25, 75, 100}));
}

TEST(ResizeThumbnail, LongStripToOnePixelIsTheMean) {
    Picture p = make_picture(10000, 10, PixelFormat::Grey);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        p.pixels[i] = static_cast<std::uint8_t>(i % 251);
        sum += p.pixels[i];
    }
    Picture r = resize_thumbnail(p, 260, 1);
    ASSERT_EQ(r.width, 260u);
    ASSERT_EQ(r.height, 1u);
    std::uint64_t total = std::accumulate(r.pixels.begin(), r.pixels.end(), std::uint64_t{0});
    // Each target averages 38.46 columns; the mean of the means is the mean within rounding.
    EXPECT_NEAR(double(total) / 260.0, double(sum) / 100000.0, 0.5);
}

TEST(ResizeThumbnail, MixedDirectionsAndSizesFromThePageList) {
    for (auto [W, H, w, h] : {std::array{1240u, 1754u, 184u, 260u},
                              {100u, 50u, 260u, 130u},
                              {261u, 261u, 260u, 260u},
                              {40u, 400u, 80u, 20u}}) {
        Picture p = ramp(W, H, PixelFormat::Rgb);
        Picture r = resize_thumbnail(p, w, h);
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        EXPECT_EQ(r.pixels.size(), std::size_t{w} * h * 3);
    }
}

// The mean of each 2^level x 2^level block, the blocks of the last column and row cut off at
// the picture's edge, rounded half up.
Picture block_reference(const Picture& p, unsigned level) {
    const std::size_t c = p.channels();
    const std::uint64_t step = std::uint64_t{1} << level;
    Picture out = make_picture(static_cast<std::uint32_t>((p.width + step - 1) / step),
                               static_cast<std::uint32_t>((p.height + step - 1) / step), p.format);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) {
                std::uint64_t sum = 0;
                std::uint64_t n = 0;
                for (std::uint64_t sy = y * step;
                     sy < std::min<std::uint64_t>((y + 1) * step, p.height); ++sy)
                    for (std::uint64_t sx = x * step;
                         sx < std::min<std::uint64_t>((x + 1) * step, p.width); ++sx) {
                        sum += p.row(static_cast<std::uint32_t>(sy))[sx * c + ch];
                        ++n;
                    }
                out.row(y)[x * c + ch] = static_cast<std::uint8_t>((sum + n / 2) / n);
            }
    return out;
}

TEST(ReduceByPowerOfTwo, LastColumnAndRowAverageWhatIsLeft) {
    // 3 x 3 by 2: a whole block, the last column's two pixels, the last row's two, the corner.
    // Means of 15.5 and 7.5 round up.
    const Picture p = make(3, 3, PixelFormat::Grey, {0, 10, 100, 20, 32, 200, 7, 8, 50});
    const Picture r = reduce_by_power_of_two(p, 1);
    EXPECT_EQ(r.width, 2u);
    EXPECT_EQ(r.height, 2u);
    EXPECT_EQ(r.pixels, (std::vector<std::uint8_t>{16, 150, 8, 50}));
    // RGB channels apart; halves round up.
    const Picture q = make(3, 1, PixelFormat::Rgb, {0, 1, 255, 1, 2, 254, 9, 9, 9});
    EXPECT_EQ(reduce_by_power_of_two(q, 1).pixels, (std::vector<std::uint8_t>{1, 2, 255, 9, 9, 9}));
}

TEST(ReduceByPowerOfTwo, MatchesTheBlockMeansAtEverySizeAndLevel) {
    struct Case {
        std::uint32_t w, h;
        PixelFormat f;
        std::vector<unsigned> levels;
    };
    const Case cases[] = {
        // Odd and even sides, every level up to one pixel and beyond, both layouts.
        {5, 3, PixelFormat::Grey, {0, 1, 2, 3, 9}},
        {47, 31, PixelFormat::Rgb, {1, 2, 3, 4, 5, 6}},
        {64, 16, PixelFormat::Rgb, {1, 4, 5}},
        {1, 1, PixelFormat::Rgb, {0, 1, 32}},
        // Blocks of more rows than 16 bits can sum: 1500 rows by 2^9 and 2^10.
        {3, 1500, PixelFormat::Grey, {9, 10, 11}},
        // Rows longer than a piece of the row pass, blocks inside a piece and across pieces.
        {70001, 3, PixelFormat::Grey, {1, 3, 5, 17}},
        {30001, 2, PixelFormat::Rgb, {2, 15}},
        // A page large enough to be reduced in bands of rows side by side.
        {1701, 2301, PixelFormat::Rgb, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        const Picture p = ramp(c.w, c.h, c.f);
        for (const unsigned level : c.levels) {
            const Picture r = reduce_by_power_of_two(p, level);
            const Picture want = block_reference(p, level);
            EXPECT_EQ(r.width, want.width) << c.w << " x " << c.h << " by 2^" << level;
            EXPECT_EQ(r.height, want.height) << c.w << " x " << c.h << " by 2^" << level;
            EXPECT_EQ(r.format, p.format);
            EXPECT_TRUE(r.pixels == want.pixels) << c.w << " x " << c.h << " by 2^" << level;
        }
    }
    // Where the blocks divide the picture, this is the area average of the thumbnail resize.
    const Picture page = ramp(1700, 2300, PixelFormat::Grey);
    EXPECT_TRUE(reduce_by_power_of_two(page, 2).pixels == resize_thumbnail(page, 425, 575).pixels);
}

TEST(Transform, QuarterTurnsMovePixelsAsDescribed) {
    // 3 x 2, pixel value = 10 * y + x.
    Picture p = make(3, 2, PixelFormat::Grey, {0, 1, 2, 10, 11, 12});
    Picture cw = rotate_quarter(p, /*clockwise=*/true);
    ASSERT_EQ(cw.width, 2u);
    ASSERT_EQ(cw.height, 3u);
    Picture ccw = rotate_quarter(p, /*clockwise=*/false);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(cw.row(x)[2 - 1 - y], 10 * y + x);
            EXPECT_EQ(ccw.row(3 - 1 - x)[y], 10 * y + x);
        }
}

TEST(Transform, FourTurnsAndOppositeTurnsGiveThePictureBack) {
    for (PixelFormat f : {PixelFormat::Grey, PixelFormat::Rgb, PixelFormat::Rgba}) {
        Picture p = ramp(131, 70, f);
        Picture q = p;
        for (int i = 0; i < 4; ++i) q = rotate_quarter(q, true);
        EXPECT_EQ(q.pixels, p.pixels);
        EXPECT_EQ(rotate_quarter(rotate_quarter(p, true), false).pixels, p.pixels);
        EXPECT_EQ(rotate_quarter(p, true).format, f);
    }
}

TEST(Transform, CropIsClampedToThePicture) {
    Picture p = make(3, 2, PixelFormat::Grey, {0, 1, 2, 10, 11, 12});
    Picture c = crop(p, 1, 1, 5, 5);
    EXPECT_EQ(c.width, 2u);
    EXPECT_EQ(c.height, 1u);
    EXPECT_EQ(c.pixels, (std::vector<std::uint8_t>{11, 12}));
    EXPECT_TRUE(crop(p, 7, 0, 2, 2).empty());
    Picture rgb = to_rgb(p);
    EXPECT_EQ(crop(rgb, 0, 0, 1, 2).pixels, (std::vector<std::uint8_t>{0, 0, 0, 10, 10, 10}));
}

// Cutting in place gives exactly what the copying crop gives, for small pictures on the heap and
// for one big enough to have its own mapping, whose memory past the kept rows goes back.
TEST(Transform, CropInPlaceMatchesCrop) {
    struct Case {
        std::uint32_t w, h;
        PixelFormat f;
        std::uint32_t x, y, cw, ch;
    } cases[] = {
        {3, 2, PixelFormat::Grey, 1, 1, 5, 5},  // clamped
        {9, 7, PixelFormat::Rgb, 0, 0, 9, 7},   // the whole picture
        {9, 7, PixelFormat::Rgb, 2, 3, 4, 2},
        {9, 7, PixelFormat::Rgba, 8, 6, 1, 1},
        {9, 7, PixelFormat::Rgb, 3, 0, 0, 4},  // nothing kept
        {1000, 700, PixelFormat::Rgb, 37, 51, 900, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y);
        const Picture p = ramp(c.w, c.h, c.f);
        const Picture want = crop(p, c.x, c.y, c.cw, c.ch);
        Picture got = p;
        const std::size_t mapped_before = pixel_bytes_mapped();
        crop_in_place(got, c.x, c.y, c.cw, c.ch);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.format, want.format);
        EXPECT_EQ(got.pixels, want.pixels);
        if (got.pixels.mapped()) {
            EXPECT_LE(pixel_bytes_mapped() + (p.pixels.size() - want.pixels.size()) / 2,
                      mapped_before)
                << "the cut-away rows went back";
        }
    }
}

// The straightening work image reduces pages straight from colour to grey, keeping only the rows
// its windows still need; the bytes must not differ from reducing the grey picture. Beside
// ordinary pages: rows wider than one piece, windows that take the whole height, enlarging
// (windows that overlap one row at a time) and a single output row.
TEST(Resize, GreyReductionOfColourMatchesReducingTheGreyPicture) {
    struct Case {
        std::uint32_t w, h, tw, th;
        PixelFormat f;
    } cases[] = {
        {120, 170, 63, 90, PixelFormat::Rgb}, {170, 120, 90, 63, PixelFormat::Rgba},
        {31, 5, 7, 3, PixelFormat::Rgb},      {9, 9, 9, 9, PixelFormat::Rgb},
        {40, 30, 17, 12, PixelFormat::Grey},  {2480, 3508, 636, 900, PixelFormat::Rgb},
        {70001, 3, 70, 1, PixelFormat::Rgb},  {66000, 7, 900, 3, PixelFormat::Rgba},
        {5, 3000, 2, 1, PixelFormat::Rgb},    {7, 5, 20, 13, PixelFormat::Rgb},
        {3, 9, 3, 30, PixelFormat::Rgba},     {1, 1, 4, 4, PixelFormat::Rgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " to " << c.tw << "x" << c.th);
        const Picture p = ramp(c.w, c.h, c.f);
        const Picture got = resize_triangle_grey(p, c.tw, c.th);
        EXPECT_EQ(got.format, PixelFormat::Grey);
        EXPECT_EQ(got.pixels, resize_triangle(to_grey(p), c.tw, c.th).pixels);
    }
}

}  // namespace
}  // namespace tv
