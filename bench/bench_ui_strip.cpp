// CPU time of one whole headless frame with 300 pages in the thumbnail strip, at the top of the
// strip and scrolled to its end, with a drag in progress over the visible cells.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "ui/harness.h"

namespace {

tv::App app_with_pages(tv::testing::Harness& h, std::size_t count) {
    tv::App app = tv::testing::make_test_app();
    for (std::size_t i = 0; i < count; ++i) {
        tv::Picture p = tv::make_picture(210, 297, tv::PixelFormat::Rgb);
        std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{250});
        tv::Page& page = app.pages.emplace_back();
        page.picture = tv::share(std::move(p));
        page.dpi = 25.0f;
        std::vector<std::uint8_t> rgba(184u * 260u * 4u, 255);
        page.thumbnail = tv::Texture(
            &h.platform.textures,
            h.platform.textures.create_texture("thumb", 184, 260, rgba.data()), 184, 260);
        page.annotations.assign(tv::DEMO_ANNOTATIONS.begin(), tv::DEMO_ANNOTATIONS.end());
        page.selected = i % 3 == 0;
    }
    return app;
}

void keep_home_out_of_reach() {
    const auto home = std::filesystem::temp_directory_path() / "tv-bench-home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
}

void BM_StripFrame300Pages(benchmark::State& state) {
    keep_home_out_of_reach();
    tv::testing::Harness h;
    tv::App app = app_with_pages(h, 300);
    const bool at_end = state.range(0) != 0;
    if (at_end) {
        app.current_page = app.selection_anchor = 299;
    }
    h.frames(app, 3);
    for (auto _ : state) {
        h.frame(app);
    }
    state.SetLabel(at_end ? "scrolled to the end" : "top");
}
BENCHMARK(BM_StripFrame300Pages)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
