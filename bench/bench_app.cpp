// Costs of the application core's per-frame and per-page work: the hit test that runs in every
// hovered frame, thumbnails made for each new page, quarter turns and the settings parser.
#include <benchmark/benchmark.h>

#include "annot/annotation.h"
#include "app/app.h"
#include "app/page_list.h"
#include "app/settings.h"
#include "support/fakes.h"
#include "support/pictures.h"

namespace {

using namespace tv;

// A page with many pen strokes, none under the pointer: the test walks them all.
void BM_HitTestMissAllStrokes(benchmark::State& state) {
    std::vector<Page> pages(1);
    for (int i = 0; i < state.range(0); ++i) {
        Annotation a;
        a.kind = AnnotationKind::Pen;
        a.width = 0.005f;
        for (int k = 0; k < 50; ++k) {
            a.points.push_back({0.1f + k * 0.01f, 0.05f + (i % 10) * 0.01f});
        }
        pages[0].annotations.push_back(std::move(a));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            hit_test_annotation(pages, 0, {500.0f, 900.0f}, {0, 0, 1000, 1414}, 1.414f));
    }
}
BENCHMARK(BM_HitTestMissAllStrokes)->Arg(20)->Arg(200);

void BM_ThumbnailA4At300Dpi(benchmark::State& state) {
    testing::FakePlatform fake;
    const Picture page = testing::pattern_picture(2480, 3508);
    for (auto _ : state) {
        Texture t = make_thumbnail(fake.ctx, page);
        benchmark::DoNotOptimize(t.id());
    }
}
BENCHMARK(BM_ThumbnailA4At300Dpi)->Unit(benchmark::kMillisecond);

void BM_RotateA4At300Dpi(benchmark::State& state) {
    testing::FakePlatform fake;
    App app = testing::make_test_app();
    append_page(app, fake.ctx, testing::shared_pattern(2480, 3508), 300.0f);
    for (auto _ : state) {
        rotate_selected_pages(app, fake.ctx, /*clockwise=*/true);
    }
}
BENCHMARK(BM_RotateA4At300Dpi)->Unit(benchmark::kMillisecond);

void BM_ParseSettings(benchmark::State& state) {
    const std::string file = format_settings(SettingsSnapshot{});
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_settings(file, SettingsSnapshot{}));
    }
}
BENCHMARK(BM_ParseSettings);

}  // namespace

BENCHMARK_MAIN();
