// Straightening pinned to its exact results on a few generated pages: the bits of the angle, a
// checksum of the work image and of the result picture, and the crop. The float operations of
// straightening are fixed in order and precision, so any change here (a compiler that forms a
// fused multiply-add, a new flag, a reworked loop that rounds once more or once less) is a fault
// unless the rules themselves changed. The values hold on x86-64 with glibc's sinf and cosf; a
// failure prints the new values in the table's own form.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "scan/scan.h"
#include "straighten/straighten.h"
#include "straighten/straighten_detail.h"
#include "support/text_page.h"

namespace tv {
namespace {

using testing::render_text_page;
using testing::TextPage;

// FNV-1a over the size, the layout and every pixel byte.
std::uint64_t checksum(const Picture& p) {
    std::uint64_t h = 0xcbf29ce484222325u;
    const auto add = [&h](std::uint8_t b) {
        h ^= b;
        h *= 0x100000001b3u;
    };
    for (std::uint32_t v : {p.width, p.height, static_cast<std::uint32_t>(p.format)}) {
        for (int i = 0; i < 4; ++i) {
            add(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    for (std::uint8_t b : p.pixels) {
        add(b);
    }
    return h;
}

struct Pinned {
    float angle;  // degrees, compared bit for bit
    std::uint64_t work;
    std::uint64_t result;  // 0: straighten gives no result
    CropRect crop;
};

struct ExactCase {
    const char* name;
    Picture (*page)();
    Pinned pinned;
};

Picture text_page(float skew, std::uint32_t w, std::uint32_t h, PixelFormat format,
                  float sheet_fraction, std::uint8_t bed, std::uint32_t seed) {
    TextPage scene;
    scene.width = w;
    scene.height = h;
    scene.format = format;
    scene.skew_degrees = skew;
    scene.sheet_fraction = sheet_fraction;
    scene.bed = bed;
    scene.seed = seed;
    return render_text_page(scene);
}

std::string describe(const Pinned& p) {
    char text[200];
    std::snprintf(text, sizeof text, "{%af, 0x%016llxu, 0x%016llxu, {%u, %u, %u, %u}}",
                  static_cast<double>(p.angle), static_cast<unsigned long long>(p.work),
                  static_cast<unsigned long long>(p.result), p.crop.x, p.crop.y, p.crop.width,
                  p.crop.height);
    return text;
}

void PrintTo(const ExactCase& c, std::ostream* out) {
    *out << c.name;
}

class StraightenExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(StraightenExact, GivesThePinnedBits) {
    const ExactCase& c = GetParam();
    const Picture page = c.page();
    const WorkImage work = straighten_work_image(page);
    Pinned got{skew_angle(work), checksum(work.grey), 0, {}};
    if (const auto result = straighten(page)) {
        got.result = checksum(result->picture);
        got.crop = {static_cast<std::uint32_t>(result->crop[0]),
                    static_cast<std::uint32_t>(result->crop[1]),
                    static_cast<std::uint32_t>(result->crop[2]),
                    static_cast<std::uint32_t>(result->crop[3])};
    }
    const bool same =
        std::bit_cast<std::uint32_t>(got.angle) == std::bit_cast<std::uint32_t>(c.pinned.angle) &&
        got.work == c.pinned.work && got.result == c.pinned.result && got.crop == c.pinned.crop;
    EXPECT_TRUE(same) << "\n  pinned: " << describe(c.pinned) << "\n  now:    " << describe(got);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, StraightenExact,
    ::testing::Values(
        ExactCase{"LidRgb",
                  [] { return text_page(1.7f, 850, 1200, PixelFormat::Rgb, 0.86f, 252, 1); },
                  {0x1.b33336p+0f, 0xcab0bb7c1af04afdu, 0x92fafd9f933e265bu, {0, 0, 850, 1200}}},
        ExactCase{"FilledGreyTurnedBack",
                  [] { return text_page(-2.3f, 850, 1200, PixelFormat::Grey, 1.3f, 252, 7); },
                  {-0x1.26666cp+1f, 0x6545b490b7a1f7fcu, 0x158385dc9e0c80cbu, {0, 0, 850, 1200}}},
        ExactCase{"DarkBedReduced",
                  [] { return text_page(0.6f, 1100, 1520, PixelFormat::Rgb, 0.8f, 45, 3); },
                  {0x0p+0f, 0x05dc172754956515u, 0x886ea42f51c4763eu, {109, 152, 878, 1214}}},
        ExactCase{"LandscapeFineSearch",
                  [] { return text_page(-6.85f, 1200, 850, PixelFormat::Rgb, 0.9f, 250, 11); },
                  {-0x1.b33336p+2f, 0x23e654643a0ab30au, 0x49896354971efacbu, {0, 0, 1200, 850}}},
        ExactCase{"DemoScannerPage",
                  [] { return demo_page(2, 100, ColourMode::Colour).first; },
                  {0x0p+0f, 0x168e856d6a532dbbu, 0, {}}}),
    [](const ::testing::TestParamInfo<ExactCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tv
