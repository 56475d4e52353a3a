/*
 * Tests each stage of page straightening. A page is reduced to a grey work image whose longer side
 * is at most 900 pixels, and a threshold splits ink from paper. The dark points are gated and
 * thinned, then scored by projection at candidate angles in a coarse search followed by a fine
 * one. The page is then turned around its centre, filled with a border-median grey and cropped to
 * the sheet. The helpers build uniform pages and rectangles so that each expected number can be
 * traced by hand. A plain pixel-by-pixel turn holds both the fast turn and the baseline turn to
 * byte equality for grey, RGB and RGBA input.
 */
#include "straighten/straighten.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "imaging/convert.h"
#include "straighten/straighten_detail.h"
#include "support/text_page.h"

namespace tv {
namespace {

using testing::render_text_page;
using testing::TextPage;

// Every byte, in every channel, is set to value, so a page's content comes only from what a test
// paints on it afterwards.
Picture filled(std::uint32_t w, std::uint32_t h, PixelFormat format, std::uint8_t value) {
    Picture p = make_picture(w, h, format);
    std::fill(p.pixels.begin(), p.pixels.end(), value);
    return p;
}

// Paints the half-open rectangle [x0, x1) x [y0, y1) in all channels; nothing is clamped, so
// callers must keep the rectangle inside the picture.
void fill_rect(Picture& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
               std::uint8_t value) {
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            for (std::size_t k = 0; k < p.channels(); ++k) {
                p.row(y)[x * p.channels() + k] = value;
            }
        }
    }
}

// ---- work image ---------------------------------------------------------------------------

TEST(StraightenWorkImage, SizesAndScale) {
    struct Case {
        std::uint32_t w, h, work_w, work_h;
    };
    // Scale is min(1, 900 / longer side). For A4, 900 / 3508 ≈ 0.2566, and 2480 x 0.2566 ≈ 636.3
    // gives 636. For 9000x5, 5 x 0.1 = 0.5 would round to zero, so that side is held at 1.
    const Case cases[] = {
        {800, 600, 800, 600},                            // small pages are analysed at full size
        {900, 900, 900, 900},                            // the limit itself is not reduced
        {9000, 5, 900, 1},                               // no side falls below one pixel
        {5, 9000, 1, 900},      {2480, 3508, 636, 900},  // A4 at 300 dpi
        {3508, 2480, 900, 636},
    };
    for (const auto& c : cases) {
        const WorkImage work = straighten_work_image(filled(c.w, c.h, PixelFormat::Rgb, 200));
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(work.grey.format, PixelFormat::Grey);
        EXPECT_EQ(work.grey.width, c.work_w);
        EXPECT_EQ(work.grey.height, c.work_h);
        // Computed in float exactly as the scale would be, because the comparison is exact
        // equality rather than a tolerance.
        const float expected_scale =
            std::min(1.0f, 900.0f / static_cast<float>(std::max(c.w, c.h)));
        EXPECT_EQ(work.scale, expected_scale) << "the factor itself, not the ratio of sizes";
    }
}

TEST(StraightenWorkImage, SmallPageIsItsOwnGreyPicture) {
    Picture p = filled(300, 200, PixelFormat::Rgb, 0);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        // Bytes vary from pixel to pixel, so any resampling or smoothing at scale 1 would change
        // the grey bytes compared below.
        p.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    const WorkImage work = straighten_work_image(p);
    EXPECT_EQ(work.scale, 1.0f);
    EXPECT_EQ(work.grey.pixels, to_grey(p).pixels);
}

// ---- threshold and dark points ----------------------------------------------------------------

TEST(StraightenThreshold, UniformPageKeepsStartThreshold) {
    // One grey value gives a single histogram bin with nothing to split, so the threshold stays at
    // 128 whatever the grey is.
    for (std::uint8_t v : {0, 50, 128, 200, 255}) {
        EXPECT_EQ(otsu_threshold(filled(64, 48, PixelFormat::Grey, v)), 128) << int{v};
    }
}

TEST(StraightenThreshold, UniformPageHasNoAngle) {
    // At the threshold of 128, grey 30 makes every pixel dark and grey 230 makes none; both fail
    // the dark-point gate.
    for (std::uint8_t v : {30, 230}) {
        const WorkImage work = straighten_work_image(filled(500, 700, PixelFormat::Grey, v));
        EXPECT_EQ(skew_angle(work), 0.0f) << int{v};
        // Either all dark (too many) or none: no search either way.
        EXPECT_FALSE(projection_input(work.grey, otsu_threshold(work.grey)).has_value());
    }
}

TEST(StraightenThreshold, SplitsBetweenInkAndPaper) {
    Picture p = filled(100, 100, PixelFormat::Grey, 230);
    // The 2000 ink pixels sit at every fifth index (the last is 9995, inside the 10000), and the
    // rest stays paper at 230.
    for (std::uint32_t i = 0; i < 2000; ++i) {
        p.pixels[i * 5] = static_cast<std::uint8_t>(20 + i % 41);  // ink greys 20..60
    }
    const std::uint8_t t = otsu_threshold(p);
    EXPECT_GE(t, 20);
    EXPECT_LE(t, 60);
}

TEST(StraightenDarkPoints, ValueEqualToThresholdIsNotDark) {
    // Only values strictly below the threshold count as dark. At threshold 100 no pixel is dark,
    // below the gate of 200 points. At 101 the 300 pixels of grey 100 count.
    const Picture p = filled(30, 20, PixelFormat::Grey, 100);  // 600 pixels
    Picture half = p;
    std::fill(half.pixels.begin() + 300, half.pixels.end(), 255);
    EXPECT_FALSE(projection_input(half, 100).has_value());
    const auto in = projection_input(half, 101);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->xs.size(), 300u);
}

// Grey 900x900 picture whose first n pixels in row-major order are dark.
Picture first_pixels_dark(std::size_t n) {
    // Dark pixels fill whole rows of 900 from the top, so the n-th dark pixel sits at (n % 900, n
    // / 900).
    Picture p = filled(900, 900, PixelFormat::Grey, 255);
    std::fill_n(p.pixels.begin(), n, 0);
    return p;
}

TEST(StraightenDarkPoints, GateAndSampling) {
    struct Case {
        std::size_t dark;
        bool searched;
        std::size_t kept;
    };
    // A search needs at least 200 dark points and at most half the pixels, which is 405000 of
    // 810000. Up to 119999 points all are kept. At 120000 every second point is kept (60000), and
    // at 405000 every sixth (67500).
    const Case cases[] = {
        {199, false, 0},       {200, true, 200},      {119999, true, 119999},
        {120000, true, 60000}, {405000, true, 67500},  // exactly half of 900 x 900
        {405001, false, 0},
    };
    for (const auto& c : cases) {
        const auto in = projection_input(first_pixels_dark(c.dark), 128);
        SCOPED_TRACE(c.dark);
        ASSERT_EQ(in.has_value(), c.searched);
        if (!in) {
            continue;
        }
        EXPECT_EQ(in->dark_count, c.dark);
        EXPECT_EQ(in->xs.size(), c.kept);
        EXPECT_EQ(in->ys.size(), c.kept);
        // The bin count depends only on the picture size, never on how many points are dark.
        EXPECT_EQ(in->bins, 1277u);
    }
    // Thinned points are every k-th in row-major order: with k = 2 the second kept point is the
    // third dark pixel.
    const auto in = projection_input(first_pixels_dark(120000), 128);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->xs[1], 2.0f);
    EXPECT_EQ(in->ys[1], 0.0f);
    // With every second point kept, the last kept index is 119998, which is column 298 on row 133.
    EXPECT_EQ(in->xs.back(), static_cast<float>(119998 % 900));
    EXPECT_EQ(in->ys.back(), static_cast<float>(119998 / 900));
}

// ---- projections ------------------------------------------------------------------------------

TEST(StraightenProjection, A4WorkImageCountsOnlyTheUpperRows) {
    Picture work = filled(636, 900, PixelFormat::Grey, 255);
    const auto in = projection_input(work, 128);
    // A blank page has no dark points, so there is nothing to project.
    EXPECT_FALSE(in.has_value());
    // 300 dark points on row 555 and 300 on row 556.
    for (std::uint32_t x = 0; x < 300; ++x) {
        work.row(555)[x] = 0;
        work.row(556)[x] = 0;
    }
    auto both = projection_input(work, 128);
    ASSERT_TRUE(both.has_value());
    // The diagonal is sqrt(636² + 900²) = sqrt(1214496) ≈ 1102.04.
    EXPECT_NEAR(both->diagonal, 1102.04f, 0.01f);
    EXPECT_EQ(both->bins, 1107u);
    // The score behaves as a sum of squared bin counts: only row 555's 300 points land in a bin,
    // giving 300².
    EXPECT_EQ(projection_score(*both, 0.0f), 300.0 * 300.0) << "row 556 lies beyond the last bin";
}

TEST(StraightenProjection, NegativeRhoCountsInFirstBinBeyondLastIsIgnored) {
    ProjectionInput in;
    in.diagonal = 2.0f;
    in.bins = 6;
    in.xs = {100.0f, 50.0f, 0.0f};
    in.ys = {0.0f, 0.0f, 100.0f};
    // At 10 degrees the first two fall below 0 and share bin 0; the third is far beyond bin 5.
    EXPECT_EQ(projection_score(in, 10.0f), 4.0);
    EXPECT_EQ(projection_score(in, 0.0f), 4.0);  // rho = 1 for both points on row 0
    in.ys = {0.0f, 0.0f, 4.0f};                  // rho = 5: the last bin
    // The third point now lands alone in bin 5, adding 1² to the 4.
    EXPECT_EQ(projection_score(in, 0.0f), 5.0);
}

TEST(StraightenProjection, LinedUpPointsScoreHighestAtTheirAngle) {
    // Points on three lines descending to the right by 4 degrees.
    ProjectionInput in;
    in.diagonal = 500.0f;
    in.bins = 504;
    // Each line drops by tan 4° ≈ 0.0699 per pixel to the right, so only at 4 degrees do a line's
    // 300 points gather in a few bins.
    const float slope = std::tan(4.0f * 3.14159265f / 180.0f);
    for (int line = 0; line < 3; ++line) {
        for (int x = 0; x < 300; ++x) {
            in.xs.push_back(static_cast<float>(x));
            in.ys.push_back(40.0f + 60.0f * static_cast<float>(line) +
                            slope * static_cast<float>(x));
        }
    }
    EXPECT_GT(projection_score(in, 4.0f), 4.0 * projection_score(in, 0.0f));
    // The tolerance is about half of the fine step of 0.1 degree.
    EXPECT_NEAR(search_skew([&](float a) { return projection_score(in, a); }), 4.0f, 0.051f);
}

// ---- angle search -----------------------------------------------------------------------------

TEST(StraightenSearch, FineSearchAccumulatesItsStep) {
    // Fine angles start 0.5 below the centre and add 0.1 in float each time. Rounding builds up
    // along the way, so the middle value is about -1.5e-8 rather than 0, and the end value is
    // 0.49999997.
    const auto around_zero = fine_angles(0.0f);
    ASSERT_EQ(around_zero.size(), 11u);
    EXPECT_EQ(around_zero.front(), -0.5f);
    EXPECT_NE(around_zero[5], 0.0f);
    EXPECT_NEAR(around_zero[5], -1.49011612e-08f, 1e-12f);
    EXPECT_EQ(around_zero.back(), 0.49999997f);

    const auto around_one = fine_angles(1.0f);
    // Stepping from 0.5 overshoots in float, so the sum that would be 1.5 exceeds it and is left
    // out, leaving 10 angles.
    ASSERT_EQ(around_one.size(), 10u) << "the eleventh sum, about 1.5000002, exceeds 1.5";
    EXPECT_EQ(around_one.front(), 0.5f);
    EXPECT_EQ(around_one.back(), 1.40000021f);
}

// The search scores 0 degrees first, then the coarse grid, then fine angles around the coarse
// best. A later angle must beat the current best strictly, so ties keep the earlier one. The
// winner must also reach ACCEPT_GAIN times the 0-degree score, or 0 is returned.
TEST(StraightenSearch, TiesAndAcceptance) {
    struct Case {
        const char* name;
        std::function<double(float)> score;
        float expected;
    };
    const double base = 1000.0;
    // In the refine case, the peak at 1.23 makes 1.0 the best coarse angle (distance 0.23 against
    // 0.27 for 1.5); its eighth fine angle, near 1.2, scores highest. In the crossing case, the
    // peak at -9.7 makes -9.5 the coarse best, and its fine angle near -9.7 lies between grid
    // points.
    const Case cases[] = {
        {"flat scores keep 0", [&](float) { return base; }, 0.0f},
        {"equal peaks keep the earlier angle",
         [&](float a) { return a == -3.0f || a == 3.0f ? 2 * base : base; }, -3.0f},
        {"a score equal to 0 degrees never replaces it",
         [&](float a) { return a == 0.0f || a == 7.5f ? 2 * base : base / 2; }, 0.0f},
        {"exactly 1.03 times accepted",
         [&](float a) { return a == 2.0f ? ACCEPT_GAIN * base : base; }, 2.0f},
        {"just below 1.03 times refused",
         [&](float a) { return a == 2.0f ? std::nextafter(ACCEPT_GAIN * base, 0.0) : base; }, 0.0f},
        {"fine search refines the coarse best",
         [&](float a) { return 5 * base - std::fabs(a - 1.23) * base; }, fine_angles(1.0f)[7]},
        {"fine search can cross the coarse grid",
         [&](float a) { return 5 * base - std::fabs(a + 9.7) * base; }, fine_angles(-9.5f)[3]},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search_skew(c.score), c.expected) << c.name;
    }
}

// A constant score never beats 0 degrees, so the fine search runs around 0 and every call is
// recorded.
TEST(StraightenSearch, TriesFiftyThreeAnglesAtMost) {
    std::vector<float> tried;
    search_skew([&](float a) {
        tried.push_back(a);
        return 1.0;
    });
    // The start angle, the 40 other coarse angles and 11 fine ones; 0 is not scored twice.
    EXPECT_EQ(tried.size(), 1u + 40u + 11u);
    // The coarse grid runs from -10 to 10 in steps of 0.5, which is 41 angles; 0 was already
    // scored first, so it is not scored again.
    EXPECT_EQ(tried[1], -10.0f);
    EXPECT_EQ(tried[40], 10.0f);
}

// ---- median, turn, crop -----------------------------------------------------------------------

TEST(StraightenMedian, UpperMiddleAndEmpty) {
    // With an even count the upper of the two middle values is returned; the input need not be
    // sorted; an empty set gives white, 255.
    const std::vector<std::uint8_t> two{10, 20};
    const std::vector<std::uint8_t> three{5, 1, 3};
    EXPECT_EQ(median_grey(two), 20);
    EXPECT_EQ(median_grey(three), 3);
    EXPECT_EQ(median_grey({}), 255);
}

TEST(StraightenTurn, ZeroTurnCopiesAllButTheLastRowAndColumn) {
    Picture p = make_picture(40, 30, PixelFormat::Grey);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        p.pixels[i] = static_cast<std::uint8_t>(i % 200);
    }
    // Bilinear sampling needs a source coordinate below W - 1 and below H - 1. At zero turn the
    // last column and row fall outside that range and get the background grey, 222. Grey input
    // comes out as RGB.
    const Picture out = turn_picture(p, 0.0f, 222);
    ASSERT_EQ(out.format, PixelFormat::Rgb);
    for (std::uint32_t y = 0; y < 30; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            const std::uint8_t want = (x == 39 || y == 29) ? 222 : p.row(y)[x];
            ASSERT_EQ(out.row(y)[x * 3], want) << x << "," << y;
            ASSERT_EQ(out.row(y)[x * 3 + 2], want) << x << "," << y;
        }
    }
}

// The turn written plainly, pixel by pixel, as the fast one must reproduce it bit for bit.
Picture reference_turn(const Picture& rgb, float degrees, std::uint8_t g) {
    const std::uint32_t W = rgb.width;
    const std::uint32_t H = rgb.height;
    Picture out = filled(W, H, PixelFormat::Rgb, g);
    // The angle is negated on its way to radians, so content moves opposite to the given angle, as
    // the test on dot movement checks.
    const float theta = degrees * (-0.017453292f);
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    const float cx = static_cast<float>(W) * 0.5f;
    const float cy = static_cast<float>(H) * 0.5f;
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            const float dx = (static_cast<float>(x) + 0.5f) - cx;
            const float dy = (static_cast<float>(y) + 0.5f) - cy;
            // The sums are grouped as written, because float addition is not associative and the
            // fast turn must match these bytes exactly.
            const float sx = ((cx + dx * c) + dy * s) - 0.5f;
            const float sy = ((cy - dx * s) + dy * c) - 0.5f;
            // Requiring sx < W - 1 and sy < H - 1 keeps ix + 1 and iy + 1 inside the picture;
            // pixels that fail keep the background g.
            if (!(sx >= 0.0f && sx < static_cast<float>(W) - 1.0f && sy >= 0.0f &&
                  sy < static_cast<float>(H) - 1.0f)) {
                continue;
            }
            const float x0 = std::floor(sx);
            const float y0 = std::floor(sy);
            const float fx = sx - x0;
            const float fy = sy - y0;
            const auto ix = static_cast<std::uint32_t>(x0);
            const auto iy = static_cast<std::uint32_t>(y0);
            for (std::size_t k = 0; k < 3; ++k) {
                const float p00 = rgb.row(iy)[ix * 3 + k];
                const float p10 = rgb.row(iy)[(ix + 1) * 3 + k];
                const float p01 = rgb.row(iy + 1)[ix * 3 + k];
                const float p11 = rgb.row(iy + 1)[(ix + 1) * 3 + k];
                // Example: with fx = 0.25 and fy = 0 this gives 0.75·p00 + 0.25·p10.
                const float v =
                    (p11 * fx + p01 * (1 - fx)) * fy + (p10 * fx + p00 * (1 - fx)) * (1 - fy);
                out.row(y)[x * 3 + k] =
                    static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
            }
        }
    }
    return out;
}

TEST(StraightenTurn, MatchesThePlainFormulaExactly) {
    struct Case {
        std::uint32_t w, h;
        float degrees;
    };
    // Sizes 2x2, 1x40 and 257x3 test edges where few or no pixels can be sampled. With width 1, no
    // sx is below W - 1 = 0, so the whole output is background.
    const Case cases[] = {{611, 257, 3.7f}, {300, 451, -9.9f}, {2, 2, 1.0f},
                          {1, 40, 5.0f},    {257, 3, 0.2f},    {530, 530, 10.5f}};
    // Grey and RGBA pages are turned as they are; they must come out as their RGB form would.
    const PixelFormat formats[] = {PixelFormat::Rgb, PixelFormat::Grey, PixelFormat::Rgba};
    for (const auto& c : cases) {
        for (const PixelFormat f : formats) {
            Picture p = make_picture(c.w, c.h, f);
            // A fixed linear congruential sequence, using its top byte, gives the same varied
            // pixels on every run.
            std::uint32_t state = 12345;
            for (auto& v : p.pixels) {
                state = state * 1664525u + 1013904223u;
                v = static_cast<std::uint8_t>(state >> 24);
            }
            // The reference turns the RGB form of the page, so grey and RGBA input must give
            // exactly what their RGB conversion would.
            const Picture plain = reference_turn(to_rgb(p), c.degrees, 77);
            EXPECT_EQ(turn_picture(p, c.degrees, 77).pixels, plain.pixels)
                << c.w << "x" << c.h << " at " << c.degrees << ", " << p.channels() << " channels";
            EXPECT_EQ(turn_picture_baseline(p, c.degrees, 77).pixels, plain.pixels)
                << c.w << "x" << c.h << " at " << c.degrees << ", " << p.channels() << " channels";
        }
    }
}

TEST(StraightenTurn, ContentMovesByTheNegatedAngle) {
    // A dark dot at P lands at c + R(theta)(P - c), theta = -angle.
    const float angle = 6.0f;
    // The dot covers pixel centres 318.5 to 323.5 and 58.5 to 63.5, centred at (321, 61). The page
    // centre is (200, 150).
    Picture p = filled(400, 300, PixelFormat::Rgb, 240);
    fill_rect(p, 318, 58, 324, 64, 0);  // centre (321, 61)
    const Picture out = turn_picture(p, angle, 240);
    double sx = 0, sy = 0, n = 0;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            // The darkness weight is the drop below the background 240, measured on the red
            // channel; the weighted centroid finds where the dot landed.
            const double dark = 240 - out.row(y)[x * 3];
            sx += dark * (x + 0.5);
            sy += dark * (y + 0.5);
            n += dark;
        }
    }
    ASSERT_GT(n, 0);
    const double theta = -angle * 3.14159265358979 / 180.0;
    const double ux = 321 - 200.0, uy = 61 - 150.0;
    // With u = (121, -89) and theta = -6°, the dot is expected near (311.0, 48.8).
    EXPECT_NEAR(sx / n, 200 + ux * std::cos(theta) - uy * std::sin(theta), 0.3);
    EXPECT_NEAR(sy / n, 150 + ux * std::sin(theta) + uy * std::cos(theta), 0.3);
}

TEST(StraightenTurn, SmallAnglesAreNotTurned) {
    const Picture p = filled(120, 90, PixelFormat::Grey, 200);  // uniform: nothing to crop
    const WorkImage work = straighten_work_image(p);
    // Angles with magnitude below 0.2 give no result at all; 0.2 itself is turned.
    EXPECT_FALSE(finish_straighten(p, work, 0.19f).has_value());
    EXPECT_FALSE(finish_straighten(p, work, -0.19f).has_value());
    for (float angle : {0.2f, -0.2f, 3.0f}) {
        const auto r = finish_straighten(p, work, angle);
        ASSERT_TRUE(r.has_value()) << angle;
        EXPECT_EQ(r->picture.format, PixelFormat::Rgb) << "a turned grey page becomes RGB";
        // The reported rotation is the negated angle in radians, using the same float factor as
        // the turn.
        EXPECT_EQ(r->rotation, angle * -0.017453292f);
        EXPECT_EQ(r->source_size[0], 120.0f);
        EXPECT_EQ(r->source_size[1], 90.0f);
        const float whole[4] = {0, 0, 120, 90};
        EXPECT_TRUE(std::equal(r->crop, r->crop + 4, whole)) << "turned but not cropped";
        EXPECT_EQ(r->picture.width, 120u);
        EXPECT_EQ(r->picture.height, 90u);
    }
}

TEST(StraightenTurn, BackgroundIsTheBorderMedian) {
    Picture work = filled(50, 40, PixelFormat::Grey, 10);
    // The interior is painted 200 and does not change the result, so only a band at the border is
    // sampled.
    fill_rect(work, 3, 3, 47, 37, 200);  // interior does not count
    EXPECT_EQ(background_grey(work), 10);
    fill_rect(work, 0, 0, 50, 2, 90);  // 100 of the 492 band pixels
    // A minority of the band at 90 leaves the median at 10.
    EXPECT_EQ(background_grey(work), 10);
    fill_rect(work, 0, 0, 50, 3, 90);
    fill_rect(work, 0, 0, 3, 40, 90);
    fill_rect(work, 47, 0, 50, 40, 90);
    // Once the top, left and right bands are all 90, the band's majority is 90 and the median
    // follows.
    EXPECT_EQ(background_grey(work), 90);
}

TEST(StraightenCrop, SheetOnDarkBed) {
    Picture p = filled(400, 300, PixelFormat::Grey, 20);
    // Inclusive edges are 40..359 and 30..269. After moving in by 2, the crop starts at (42, 32)
    // and ends before 357 and 267, so the width is 357 - 42 = 315 and the height is 267 - 32 =
    // 235.
    fill_rect(p, 40, 30, 360, 270, 240);
    // Edges 40..359 and 30..269, moved in by ceil(300 * 0.004) = 2; right and bottom exclusive.
    EXPECT_EQ(find_crop(p), (CropRect{42, 32, 315, 235}));
}

TEST(StraightenCrop, NoCropCases) {
    // White sheet on a white lid: no contrast.
    Picture white = filled(400, 300, PixelFormat::Grey, 250);
    // A sheet of 235 on a lid of 250 gives too little contrast to find a sheet.
    fill_rect(white, 40, 30, 360, 270, 235);
    EXPECT_FALSE(find_crop(white).has_value());
    // Too small to look at.
    Picture narrow = filled(39, 300, PixelFormat::Grey, 20);
    // A page only 39 pixels wide is refused before any edge search.
    fill_rect(narrow, 5, 30, 34, 270, 240);
    EXPECT_FALSE(find_crop(narrow).has_value());
    // A sheet filling more than 97 %: a 1-pixel dark frame around the page.
    Picture framed = filled(400, 300, PixelFormat::Grey, 20);
    // The sheet covers 396 x 296 of 400 x 300 and keeps more than 97 % after the move inward, so
    // no crop is made.
    fill_rect(framed, 2, 2, 398, 298, 240);
    EXPECT_FALSE(find_crop(framed).has_value());
}

TEST(StraightenCrop, SheetMustSpanMoreThanTenRows) {
    // Interior grey 25 differs from the bed (0) enough for the contrast test but not enough to
    // count as sheet; the white strip is the only sheet.
    auto strip = [](std::uint32_t rows) {
        Picture p = filled(200, 100, PixelFormat::Grey, 0);
        fill_rect(p, 2, 2, 198, 98, 25);
        fill_rect(p, 20, 40, 180, 40 + rows, 255);
        return p;
    };
    // With 11 rows the top is 40 and the bottom is 50; a sheet is found only when the bottom is
    // more than top + 10.
    EXPECT_FALSE(find_sheet_edges(strip(11)).has_value()) << "top + 10 = bottom";
    const auto edges = find_sheet_edges(strip(12));
    ASSERT_TRUE(edges.has_value());
    EXPECT_EQ(edges->left, 20u);
    EXPECT_EQ(edges->top, 40u);
    EXPECT_EQ(edges->right, 179u);
    EXPECT_EQ(edges->bottom, 51u);
    // Moved in by ceil(100 * 0.004) = 1 on each side.
    EXPECT_EQ(find_crop(strip(12)), (CropRect{21, 41, 157, 9}));
}

TEST(StraightenCrop, NinetySevenPercentRule) {
    // A crop keeps too much only when its area exceeds 97 % of the page area: 9700 of 10000
    // passes, 9701 does not.
    EXPECT_FALSE(crop_keeps_too_much(100, 100, 97, 100)) << "exactly 97 % is cropped";
    EXPECT_TRUE(crop_keeps_too_much(100, 100, 89, 109));  // 9701
    EXPECT_TRUE(crop_keeps_too_much(100, 100, 100, 100));
    // 2400 x 3500 = 8400000 is about 96.6 % of 2480 x 3508 = 8699840, so the crop is made.
    EXPECT_FALSE(crop_keeps_too_much(2480, 3508, 2400, 3500));
}

}  // namespace
}  // namespace tv
