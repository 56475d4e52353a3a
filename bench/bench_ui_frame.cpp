// CPU time of one whole frame of the main window (logic pass and UI pass) with 300 pages,
// driven headless like the frame tests.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "ui/harness.h"

namespace {

tv::App app_with_pages(tv::testing::Harness& h, std::size_t count) {
    tv::App app = tv::testing::make_test_app();
    for (std::size_t i = 0; i < count; ++i) {
        // Small pictures: the frame's own work does not depend on their size.
        tv::Picture p = tv::make_picture(210, 297, tv::PixelFormat::Rgb);
        std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{250});
        tv::Page& page = app.pages.emplace_back();
        page.picture = tv::share(std::move(p));
        page.dpi = 25.0f;
        std::vector<std::uint8_t> rgba(184u * 260u * 4u, 255);
        page.thumbnail = tv::Texture(&h.platform.textures,
                                     h.platform.textures.create_texture("thumb", 184, 260,
                                                                        rgba.data()),
                                     184, 260);
        page.annotations.assign(tv::DEMO_ANNOTATIONS.begin(), tv::DEMO_ANNOTATIONS.end());
    }
    app.pages[0].selected = true;
    app.unsaved_changes = true;
    return app;
}

void BM_UiFrame300Pages(benchmark::State& state) {
    // Keep the settings file of the user out of reach; no setting changes, so nothing is written.
    const auto home = std::filesystem::temp_directory_path() / "tv-bench-home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);

    tv::testing::Harness h;
    tv::App app = app_with_pages(h, 300);
    h.frames(app, 3);
    for (auto _ : state) {
        h.frame(app);
    }
    state.counters["pages"] = static_cast<double>(app.pages.size());
}
BENCHMARK(BM_UiFrame300Pages)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
