// The image layer on a synthetic A4 page at 300 dpi (2480 x 3508): decoding from JPEG and PNG,
// the thumbnail, the grey conversion and the reduction to the straightening work size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "imaging/codec.h"
#include "imaging/codec_formats.h"
#include "imaging/convert.h"
#include "imaging/resize.h"
#include "page_faults.h"

namespace tv {
namespace {

// A4 at 300 dpi: 8.27 in × 300 ≈ 2480 px wide and 11.69 in × 300 ≈ 3508 px high.
constexpr std::uint32_t PAGE_W = 2480;
constexpr std::uint32_t PAGE_H = 3508;

// Paper with a faint tint and grain, lines of dark "words" made of strokes, a blue heading and a
// red stamp: the kind of picture a flatbed scan delivers, compressible like one.
Picture make_page() {
    // Three bytes a pixel, so channel c of pixel x sits at row offset 3 * x + c throughout.
    Picture p = make_picture(PAGE_W, PAGE_H, PixelFormat::Rgb);
    std::uint32_t seed = 12345;
    // A linear congruential step on a fixed seed, so every run draws the same page; it returns the
    // upper 16 bits of the state.
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    for (std::uint32_t y = 0; y < PAGE_H; ++y) {
        std::uint8_t* r = p.row(y);
        for (std::uint32_t x = 0; x < PAGE_W; ++x) {
            // Grain 0 to 4 darkens the tint evenly, e.g. grain 3 gives (243, 241, 235).
            const auto grain = static_cast<std::uint8_t>(rnd() % 5);
            r[3 * x] = static_cast<std::uint8_t>(246 - grain);
            r[3 * x + 1] = static_cast<std::uint8_t>(244 - grain);
            r[3 * x + 2] = static_cast<std::uint8_t>(238 - grain);
        }
    }
    // The std::min bounds cut rectangles at the page edge, so a shape reaching past it is clipped
    // rather than written outside the rows.
    auto fill = [&p](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                     std::uint8_t cr, std::uint8_t cg, std::uint8_t cb) {
        for (std::uint32_t y = y0; y < std::min(PAGE_H, y0 + h); ++y)
            for (std::uint32_t x = x0; x < std::min(PAGE_W, x0 + w); ++x) {
                p.row(y)[3 * x] = cr;
                p.row(y)[3 * x + 1] = cg;
                p.row(y)[3 * x + 2] = cb;
            }
    };
    // Heading.
    for (std::uint32_t x = 300; x < 1800; x += 70) {
        // 22 blue glyphs (x = 300, 370, … 1770), each a 10 × 80 stem with 50 × 10 bars at its top
        // and bottom.
        fill(x, 300, 10, 80, 30, 50, 160);
        fill(x, 300, 50, 10, 30, 50, 160);
        fill(x, 370, 50, 10, 30, 50, 160);
    }
    // Body text: 30 px x-height, 75 px line pitch.
    for (std::uint32_t line = 0; line < 38; ++line) {
        // Bases run from 520 to 520 + 37 × 75 = 3295; the stamp, drawn afterwards, lies over the
        // last lines.
        const std::uint32_t base = 520 + line * 75;
        std::uint32_t x = 300;
        while (x < 2180) {
            // Words of 3 to 10 letters; each letter advances 24 px (18 px wide plus a 6 px gap)
            // and words are 30 px apart.
            const std::uint32_t word = 3 + rnd() % 8;
            // The margin test inside the word loop ends a word early at x = 2180, so no letter
            // starts past it.
            for (std::uint32_t c = 0; c < word && x < 2180; ++c) {
                // kind 0 adds an ascender above the base, 1 a second stem at x + 14, 2 moves the
                // top bar to the middle (base + 13), 3 drops the top bar; every letter keeps its
                // stem and bottom bar.
                const std::uint32_t kind = rnd() % 4;
                fill(x, base, 4, 30, 25, 25, 30);
                if (kind == 0)
                    fill(x, base - 15, 4, 15, 25, 25, 30);
                if (kind == 1)
                    fill(x + 14, base, 4, 30, 25, 25, 30);
                if (kind != 3)
                    fill(x, base + (kind == 2 ? 13 : 0), 18, 4, 25, 25, 30);
                fill(x, base + 26, 18, 4, 25, 25, 30);
                x += 24;
            }
            x += 30;
        }
    }
    // Stamp.
    for (std::uint32_t k = 0; k < 8; ++k) {
        fill(1700 + k * 4, 3100, 3, 200, 200, 40, 40);
        fill(1700, 3100 + k * 25, 400, 3, 200, 40, 40);
    }
    return p;
}

const Picture& page() {
    // A function-local static: the page is made on the first call only and shared by every
    // benchmark, so its building is never timed.
    static const Picture p = make_page();
    return p;
}

const std::vector<std::uint8_t>& page_jpeg() {
    // Encoded once at quality 85; the same bytes feed every iteration.
    static const std::vector<std::uint8_t> b = codec::encode_jpeg(page(), 85).value();
    return b;
}

const std::vector<std::uint8_t>& page_png() {
    static const std::vector<std::uint8_t> b = codec::encode_png(page()).value();
    return b;
}

void BM_DecodeJpeg(benchmark::State& state) {
    const auto& bytes = page_jpeg();
    const bench::FaultCounter faults(state);
    for (auto _ : state) {
        // The same call decodes both the JPEG and the PNG bytes, so it tells the formats apart
        // from the data itself.
        Expected<Picture> p = decode_picture(bytes);
        if (!p)
            state.SkipWithError(p.error().c_str());
        benchmark::DoNotOptimize(p);
    }
    // The compressed size, to set the decode time against how much data it read.
    state.counters["file_kib"] = double(bytes.size()) / 1024.0;
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

void BM_DecodePng(benchmark::State& state) {
    const auto& bytes = page_png();
    const bench::FaultCounter faults(state);
    for (auto _ : state) {
        Expected<Picture> p = decode_picture(bytes);
        if (!p)
            state.SkipWithError(p.error().c_str());
        benchmark::DoNotOptimize(p);
    }
    state.counters["file_kib"] = double(bytes.size()) / 1024.0;
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);

void BM_Thumbnail(benchmark::State& state) {
    const Picture& p = page();
    // 184 × 260 keeps close to A4's side ratio: 260 / 184 ≈ 1.413 against 3508 / 2480 ≈ 1.414.
    for (auto _ : state) benchmark::DoNotOptimize(resize_thumbnail(p, 184, 260));
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond);

// The page view's texture at fit zoom: the page reduced by 4 (level 2) or by 2 (level 1),
// colour and grey.
void BM_ViewReduction(benchmark::State& state) {
    // Level n halves each side n times: level 2 gives 620 × 877, level 1 gives 1240 × 1754.
    const auto level = static_cast<std::uint32_t>(state.range(0));
    // The grey copy is made before the loop in both cases, so the conversion is not part of the
    // reduction's time.
    const Picture grey = to_grey(page());
    const Picture& p = state.range(1) != 0 ? page() : grey;
    for (auto _ : state) benchmark::DoNotOptimize(reduce_by_power_of_two(p, level));
}
BENCHMARK(BM_ViewReduction)
    ->ArgNames({"level", "colour"})
    ->Args({2, 1})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

void BM_Grey(benchmark::State& state) {
    const Picture& p = page();
    for (auto _ : state) benchmark::DoNotOptimize(to_grey(p));
}
BENCHMARK(BM_Grey)->Unit(benchmark::kMillisecond);

// The straightening work image: grey first, then the triangle reduction to 900 px.
void BM_TriangleGreyTo900(benchmark::State& state) {
    const Picture g = to_grey(page());
    // 900 × 2480 / 3508 ≈ 636.3, so 636 × 900 keeps the page's shape; BM_TriangleRgbTo900 runs the
    // same reduction on colour for comparison.
    for (auto _ : state) benchmark::DoNotOptimize(resize_triangle(g, 636, 900));
}
BENCHMARK(BM_TriangleGreyTo900)->Unit(benchmark::kMillisecond);

void BM_TriangleRgbTo900(benchmark::State& state) {
    const Picture& p = page();
    for (auto _ : state) benchmark::DoNotOptimize(resize_triangle(p, 636, 900));
}
BENCHMARK(BM_TriangleRgbTo900)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv

BENCHMARK_MAIN();
