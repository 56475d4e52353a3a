/*
 * Draws synthetic A4 test pages and plays a slow scanner that delivers them. demo_page paints a
 * background, four fixed blocks, 26 grey text lines whose lengths follow the page number, and a
 * footer, each placed as fractions of the page so that any resolution gives the same layout.
 * run_demo_scan sends one picture per page to the UI, then one ScanFinished. The dpi is clamped to
 * 100..150, and that clamped value goes out with each page as its resolution.
 */
#include "scan/demo_scanner.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>

#include "imaging/convert.h"

namespace tv {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

struct Block {
    Rgb colour;
    float top, bottom, left, right;
};

constexpr Rgb BACKGROUND{252, 252, 250};
constexpr Rgb TEXT_GREY{96, 100, 110};
constexpr Block FIXED_BLOCKS[] = {
    {{30, 98, 190}, 0.07f, 0.105f, 0.10f, 0.32f},  // header
    {{58, 62, 70}, 0.07f, 0.078f, 0.62f, 0.90f},   // first bar
    {{58, 62, 70}, 0.09f, 0.098f, 0.62f, 0.84f},   // second bar
    {{58, 62, 70}, 0.20f, 0.212f, 0.10f, 0.55f},   // title bar
};
constexpr Block FOOTER{{58, 62, 70}, 0.955f, 0.963f, 0.46f, 0.54f};

// Truncates toward zero. NaN and values not above zero give 0, and values from 2^32 up give the
// largest uint32, so no float-to-integer conversion goes out of range.
std::uint32_t trunc_u32(float v) {
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 4294967296.0f) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
}

void fill_block(Picture& p, const Block& b) {
    const float w = static_cast<float>(p.width);
    const float h = static_cast<float>(p.height);
    // Rows run from the truncated top product up to, but not including, the truncated bottom one,
    // clipped to the picture; columns work the same way. For example, the header at 100 dpi (1169
    // rows) covers rows 81 to 121.
    const std::uint32_t y0 = trunc_u32(b.top * h);
    const std::uint32_t y1 = std::min(p.height, trunc_u32(b.bottom * h));
    const std::uint32_t x0 = trunc_u32(b.left * w);
    const std::uint32_t x1 = std::min(p.width, trunc_u32(b.right * w));
    if (y0 >= y1 || x0 >= x1) {
        return;
    }
    for (std::uint32_t y = y0; y < y1; ++y) {
        std::uint8_t* px = p.row(y) + std::size_t{x0} * 3;
        for (std::uint32_t x = x0; x < x1; ++x, px += 3) {
            px[0] = b.colour.r;
            px[1] = b.colour.g;
            px[2] = b.colour.b;
        }
    }
}

}  // namespace

// Every fraction, sum and product is held at 32-bit float precision: 11.69f * 100 must give
// 1169, where a 64-bit product would truncate to 1168.
std::pair<Picture, float> demo_page(std::size_t page_no, std::uint32_t dpi, ColourMode mode) {
    // At 300 dpi the value clamps to 150: 8.27 × 150 ≈ 1240.5 and 11.69 × 150 ≈ 1753.5, which
    // truncate to a 1240 × 1753 picture.
    const float d = static_cast<float>(std::clamp<std::uint32_t>(dpi, 100, 150));
    const float wf = 8.27f * d;
    const float hf = 11.69f * d;
    Picture page = make_picture(trunc_u32(wf), trunc_u32(hf), PixelFormat::Rgb);
    // The whole buffer is painted first, so the blocks drawn afterwards overwrite it.
    for (std::size_t i = 0; i < page.pixels.size(); i += 3) {
        page.pixels[i] = BACKGROUND.r;
        page.pixels[i + 1] = BACKGROUND.g;
        page.pixels[i + 2] = BACKGROUND.b;
    }
    for (const Block& b : FIXED_BLOCKS) {
        fill_block(page, b);
    }
    // The page number counts modulo 2^32, as the line-length rule wraps around.
    const auto p = static_cast<std::uint32_t>(page_no);
    for (std::uint32_t j = 0; j < 26; ++j) {
        const float top = static_cast<float>(j) * 0.027f + 0.27f;
        const std::uint32_t k = (37u * j + 7919u * p) % 23u;
        float len = static_cast<float>(k) * -0.006f + 0.8f;
        if (j % 9 == 8) {
            len = len * 0.4f;
        }
        fill_block(page, Block{TEXT_GREY, top, top + 0.009f, 0.10f, len + 0.1f});
    }
    fill_block(page, FOOTER);
    // Grey conversion comes last, so every block is drawn in RGB first.
    if (mode != ColourMode::Colour) {
        page = to_grey(page);
    }
    return {std::move(page), d};
}

void run_demo_scan(const ScanRequest& request) {
    // sleep_for resumes after a signal for the time still left.
    std::this_thread::sleep_for(DEMO_FIRST_WAIT);
    const std::size_t n = request.settings.source == ScanSource::Feeder ? 3 : 1;
    for (std::size_t i = 0;; ++i) {
        // The count is checked before the cancel flag: a cancel arriving after the last page still
        // ends as a finished, uncancelled scan. An earlier cancel reports the i pages already
        // sent, up to DEMO_PAGE_WAIT after it was set.
        if (i == n) {
            send_to_ui(request.sender, request.ctx, ScanFinished{n, 0, false});
            return;
        }
        if (request.cancel_flag->load()) {
            send_to_ui(request.sender, request.ctx, ScanFinished{i, 0, true});
            return;
        }
        auto [picture, resolution] =
            demo_page(request.first_page_no + i, request.settings.dpi, request.settings.mode);
        send_to_ui(request.sender, request.ctx, PageScanned{share(std::move(picture)), resolution});
        std::this_thread::sleep_for(DEMO_PAGE_WAIT);
    }
}

}  // namespace tv
