// Straightening one A4 page scanned at 300 dpi in colour (2480 x 3508), skewed on a dark feeder
// background so that it needs both a turn and a crop; the whole call and each stage alone.
#include <benchmark/benchmark.h>

#include "page_faults.h"
#include "straighten/straighten.h"
#include "straighten/straighten_detail.h"
#include "support/text_page.h"

namespace {

// Rendered once on the first call and shared by every benchmark; the 3.2 degree skew and bed 45
// are the same values BM_Turn passes to turn_picture.
const tv::Picture& a4_page() {
    static const tv::Picture page = [] {
        tv::testing::TextPage scene;
        scene.width = 2480;
        scene.height = 3508;
        scene.skew_degrees = 3.2f;
        scene.bed = 45;
        return tv::testing::render_text_page(scene);
    }();
    return page;
}

void BM_Straighten(benchmark::State& state) {
    const tv::Picture& page = a4_page();
    // Lives across the whole loop and writes the faults averaged per iteration when the function
    // returns.
    const tv::bench::FaultCounter faults(state);
    for (auto _ : state) {
        auto result = tv::straighten(page);
        // An empty result, a zero rotation, or a third crop value still equal to the full page
        // width means the page was not handled as this benchmark expects.
        if (!result || result->rotation == 0.0f || result->crop[2] == 2480.0f) {
            state.SkipWithError("the page was expected to be turned and cropped");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Straighten)->Unit(benchmark::kMillisecond);

void BM_WorkImage(benchmark::State& state) {
    const tv::Picture& page = a4_page();
    for (auto _ : state) {
        auto work = tv::straighten_work_image(page);
        benchmark::DoNotOptimize(work);
    }
}
BENCHMARK(BM_WorkImage)->Unit(benchmark::kMillisecond);

void BM_ThresholdAndDarkPoints(benchmark::State& state) {
    // The work image is made once outside the loop, so only thresholding and point collection are
    // timed.
    const auto work = tv::straighten_work_image(a4_page());
    for (auto _ : state) {
        auto input = tv::projection_input(work.grey, tv::otsu_threshold(work.grey));
        benchmark::DoNotOptimize(input);
    }
}
BENCHMARK(BM_ThresholdAndDarkPoints)->Unit(benchmark::kMillisecond);

void BM_Projections(benchmark::State& state) {
    const auto work = tv::straighten_work_image(a4_page());
    const auto input = tv::projection_input(work.grey, tv::otsu_threshold(work.grey));
    // The angle search needs projection input; without it there is nothing to time.
    if (!input) {
        state.SkipWithError("no angle search on this page");
        return;
    }
    int calls = 0;
    for (auto _ : state) {
        // Reset each iteration so the counter reports the projection calls of one search.
        calls = 0;
        float angle = tv::search_skew([&](float a) {
            ++calls;
            return tv::projection_score(*input, a);
        });
        benchmark::DoNotOptimize(angle);
    }
    state.counters["projections"] = calls;
    state.counters["points"] = static_cast<double>(input->xs.size());
}
BENCHMARK(BM_Projections)->Unit(benchmark::kMillisecond);

void BM_Turn(benchmark::State& state) {
    const tv::Picture& page = a4_page();
    for (auto _ : state) {
        // Uses the known skew and bed instead of detected ones, isolating the cost of the turn.
        auto turned = tv::turn_picture(page, 3.2f, 45);
        benchmark::DoNotOptimize(turned);
    }
}
BENCHMARK(BM_Turn)->Unit(benchmark::kMillisecond);

void BM_FindCrop(benchmark::State& state) {
    // find_crop is timed on a page turned once beforehand.
    const tv::Picture turned = tv::turn_picture(a4_page(), 3.2f, 45);
    for (auto _ : state) {
        auto rect = tv::find_crop(turned);
        benchmark::DoNotOptimize(rect);
    }
}
BENCHMARK(BM_FindCrop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
