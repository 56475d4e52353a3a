// Straightening whole synthetic scans: text pages drawn at known skews, on the scanner's lid,
// filling the picture, or on a dark feeder background.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "straighten/straighten.h"
#include "straighten/straighten_detail.h"
#include "support/text_page.h"

namespace tv {
namespace {

using testing::render_text_page;
using testing::sheet_geometry;
using testing::TextPage;

enum class Bed { Filled, Light, Dark };

struct PageCase {
    float skew;
    Bed bed;
    std::uint32_t width;
    std::uint32_t height;
};

std::string case_name(const ::testing::TestParamInfo<PageCase>& info) {
    const char* bed = info.param.bed == Bed::Filled  ? "Filled"
                      : info.param.bed == Bed::Light ? "LightBed"
                                                     : "DarkBed";
    std::string angle = std::to_string(static_cast<int>(std::lround(info.param.skew * 100)));
    if (angle[0] == '-') {
        angle[0] = 'm';
    }
    return std::string(bed) + "_" + angle + "_" + std::to_string(info.param.width);
}

TextPage page_for(const PageCase& c) {
    TextPage scene;
    scene.width = c.width;
    scene.height = c.height;
    scene.skew_degrees = c.skew;
    switch (c.bed) {
        case Bed::Filled:
            scene.sheet_fraction = 1.3f;
            break;
        case Bed::Light:
            scene.bed = 252;
            break;
        case Bed::Dark:
            scene.bed = 45;
            break;
    }
    return scene;
}

class StraightenPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(StraightenPage, FindsTheSkewAndLeavesTheResultStraight) {
    const PageCase c = GetParam();
    const Picture page = render_text_page(page_for(c));
    const float found = skew_angle(straighten_work_image(page));
    EXPECT_NEAR(found, c.skew, 0.15f);

    const auto result = straighten(page);
    ASSERT_TRUE(result.has_value());
    EXPECT_NEAR(result->rotation, -c.skew * 0.017453292f, 0.15f * 0.017453292f);
    EXPECT_EQ(result->source_size[0], static_cast<float>(c.width));
    EXPECT_EQ(result->source_size[1], static_cast<float>(c.height));
    const float residual = skew_angle(straighten_work_image(result->picture));
    EXPECT_LT(std::fabs(residual), MIN_ROTATION_DEGREES) << "would be turned again: " << residual;
    if (c.bed != Bed::Dark) {
        // Nothing to cut: the sheet fills the picture, or it lies on a lid of nearly its own grey.
        EXPECT_EQ(result->crop[2], static_cast<float>(c.width));
        EXPECT_EQ(result->crop[3], static_cast<float>(c.height));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Skews, StraightenPage,
    ::testing::Values(
        PageCase{-9.0f, Bed::Filled, 1240, 1754}, PageCase{-4.6f, Bed::Light, 1240, 1754},
        PageCase{-2.5f, Bed::Filled, 900, 1200}, PageCase{-1.0f, Bed::Light, 1240, 1754},
        PageCase{1.0f, Bed::Filled, 1240, 1754}, PageCase{1.7f, Bed::Light, 850, 1100},
        PageCase{3.2f, Bed::Filled, 1754, 1240}, PageCase{5.55f, Bed::Light, 1240, 1754},
        PageCase{7.3f, Bed::Filled, 1240, 1754}, PageCase{8.9f, Bed::Light, 1240, 1754},
        PageCase{-7.3f, Bed::Light, 1754, 1240}, PageCase{9.0f, Bed::Filled, 900, 1200}),
    case_name);

TEST(StraightenPage, StraightPageWithoutVisibleBackgroundGivesNoResult) {
    for (float fraction : {1.3f, 0.86f}) {  // filling the picture; on the white lid
        TextPage scene;
        scene.sheet_fraction = fraction;
        scene.format = PixelFormat::Grey;
        EXPECT_FALSE(straighten(render_text_page(scene)).has_value()) << fraction;
    }
}

// FNV-1a over a picture's size, layout and bytes.
std::uint64_t fingerprint(const Picture& p) {
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](std::uint8_t b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    for (int i = 0; i < 4; ++i) {
        mix(static_cast<std::uint8_t>(p.width >> (8 * i)));
    }
    for (int i = 0; i < 4; ++i) {
        mix(static_cast<std::uint8_t>(p.height >> (8 * i)));
    }
    mix(static_cast<std::uint8_t>(p.format));
    for (std::uint8_t b : p.pixels) {
        mix(b);
    }
    return h;
}

// Whole results pinned byte for byte, so that how the pictures are stored and cut (the turned
// picture cropped in its own buffer, work images made grey row by row) can never change what a
// page becomes: a turned and cropped colour page, a grey page that is only cropped, and a turned
// page that fills its picture.
TEST(StraightenPage, ResultsArePinnedByteForByte) {
    struct Case {
        const char* name;
        float skew;
        std::uint8_t bed;
        float sheet_fraction;
        PixelFormat format;
        float rotation;
        float crop[4];
        std::uint64_t fingerprint;
    } cases[] = {
        {"turned and cropped",
         2.3f,
         45,
         0.86f,
         PixelFormat::Rgb,
         -0x1.3a8cdap-5f,
         {89, 126, 1058, 1498},
         0x84dfe60ced67060dull},
        {"only cropped",
         0.0f,
         45,
         0.86f,
         PixelFormat::Grey,
         0.0f,
         {91, 128, 1054, 1494},
         0x533d78bf0670b747ull},
        {"only turned",
         -1.7f,
         252,
         1.3f,
         PixelFormat::Rgb,
         0x1.e61f8p-6f,
         {0, 0, 1240, 1754},
         0x0de8652fedab4858ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextPage scene;
        scene.width = 1240;
        scene.height = 1754;
        scene.skew_degrees = c.skew;
        scene.bed = c.bed;
        scene.sheet_fraction = c.sheet_fraction;
        scene.format = c.format;
        const auto result = straighten(render_text_page(scene));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->rotation, c.rotation);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(result->crop[i], c.crop[i]) << i;
        }
        EXPECT_EQ(fingerprint(result->picture), c.fingerprint);
    }
}

struct DarkBedCase {
    float skew;
    std::uint8_t bed;
    PixelFormat format;
};

class StraightenDarkBed : public ::testing::TestWithParam<DarkBedCase> {};

// The threshold counts a dark bed as dark points, so the angle is whatever the projections make
// of sheet and bed together; the crop must still cut the bed away around the sheet.
TEST_P(StraightenDarkBed, CropsToTheSheet) {
    const DarkBedCase c = GetParam();
    TextPage scene;
    scene.skew_degrees = c.skew;
    scene.bed = c.bed;
    scene.format = c.format;
    const Picture page = render_text_page(scene);
    const auto result = straighten(page);
    ASSERT_TRUE(result.has_value());
    const float cw = result->crop[2];
    const float ch = result->crop[3];
    EXPECT_LT(cw, static_cast<float>(scene.width));
    EXPECT_LT(ch, static_cast<float>(scene.height));
    EXPECT_EQ(result->picture.width, static_cast<std::uint32_t>(cw));
    EXPECT_EQ(result->picture.height, static_cast<std::uint32_t>(ch));
    if (result->rotation == 0.0f) {
        EXPECT_EQ(result->picture.format, c.format)
            << "a page that is only cropped keeps its layout";
    } else {
        EXPECT_EQ(result->picture.format, PixelFormat::Rgb);
    }

    // The sheet's bounding box in the turned picture, from its corners.
    const auto g = sheet_geometry(scene);
    const float cs = std::cos(result->rotation);
    const float sn = std::sin(result->rotation);
    float lo_x = 1e9f, lo_y = 1e9f, hi_x = -1e9f, hi_y = -1e9f;
    for (float u : {0.0f, g.width}) {
        for (float v : {0.0f, g.height}) {
            float px = 0, py = 0;
            g.to_picture(u, v, px, py);
            const float dx = px - g.centre_x;
            const float dy = py - g.centre_y;
            const float tx = g.centre_x + cs * dx - sn * dy;
            const float ty = g.centre_y + sn * dx + cs * dy;
            lo_x = std::min(lo_x, tx);
            hi_x = std::max(hi_x, tx);
            lo_y = std::min(lo_y, ty);
            hi_y = std::max(hi_y, ty);
        }
    }
    const float slack = 4.0f;  // a couple of work pixels
    EXPECT_GE(result->crop[0], lo_x - slack);
    EXPECT_GE(result->crop[1], lo_y - slack);
    EXPECT_LE(result->crop[0] + cw, hi_x + slack);
    EXPECT_LE(result->crop[1] + ch, hi_y + slack);
    EXPECT_GT(cw * ch, 0.85f * (hi_x - lo_x) * (hi_y - lo_y));
}

INSTANTIATE_TEST_SUITE_P(Beds, StraightenDarkBed,
                         ::testing::Values(DarkBedCase{0.0f, 20, PixelFormat::Grey},
                                           DarkBedCase{0.0f, 110, PixelFormat::Rgb},
                                           DarkBedCase{-8.5f, 20, PixelFormat::Rgb},
                                           DarkBedCase{-1.5f, 110, PixelFormat::Grey},
                                           DarkBedCase{3.2f, 45, PixelFormat::Rgb},
                                           DarkBedCase{6.0f, 110, PixelFormat::Rgb}));

}  // namespace
}  // namespace tv
