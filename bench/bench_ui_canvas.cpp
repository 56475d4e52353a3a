// CPU time of one whole headless frame showing a page with 200 comments of every kind in the
// page view, with the comment tools shown.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "ui/harness.h"

namespace {

void BM_UiCanvas200Annotations(benchmark::State& state) {
    const auto home = std::filesystem::temp_directory_path() / "tv-bench-home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);

    tv::testing::Harness h;
    tv::App app = tv::testing::make_test_app();
    tv::Picture p = tv::make_picture(1240, 1754, tv::PixelFormat::Rgb);
    std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{250});
    tv::Page& page = app.pages.emplace_back();
    page.picture = tv::share(std::move(p));
    page.dpi = 150.0f;
    page.selected = true;
    for (std::size_t i = 0; i < 200; ++i) {
        tv::Annotation a = tv::DEMO_ANNOTATIONS[i % tv::DEMO_ANNOTATIONS.size()];
        const float shift = static_cast<float>(i % 20) * 0.01f;
        for (tv::Point& q : a.points) {
            q.y = std::min(q.y + shift, 1.0f);
        }
        page.annotations.push_back(std::move(a));
    }
    // A freehand stroke with many points, as a real pen comment has.
    tv::Annotation pen{{}, tv::AnnotationKind::Pen, "", 0.005f, {37, 99, 235}};
    for (int k = 0; k < 300; ++k) {
        pen.points.push_back({0.1f + 0.002f * static_cast<float>(k), 0.8f});
    }
    page.annotations.back() = pen;
    app.annotate_mode = true;
    app.selected_annotation = {{0, 3}};
    h.frames(app, 3);
    for (auto _ : state) {
        h.frame(app);
    }
    state.counters["annotations"] = static_cast<double>(app.pages[0].annotations.size());
    state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_UiCanvas200Annotations)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
