// Resident memory of the page list at 300 dpi (A4, 2480 x 3508, 25 MiB a page):
// - BM_DeleteAllScannedPages: 300 pages decoded on a scan thread and appended through the worker
//   channel, then all deleted; what the process keeps against its start.
// - BM_StraightenPages/N: N skewed pages straightened through the real workers while frames
//   apply the results; peak memory added and the time until the last page is applied.
// They take several GiB: run each alone, in a process of its own, under
// flock /tmp/tv-bigmem.lock, e.g. --benchmark_filter=BM_DeleteAllScannedPages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/app_logic.h"
#include "app/page_list.h"
#include "app/straighten_workers.h"
#include "imaging/codec.h"
#include "imaging/codec_formats.h"
#include "support/fakes.h"
#include "support/text_page.h"

namespace {

using namespace tv;

constexpr double MIB = 1024.0 * 1024.0;

// A field of /proc/self/status in bytes (VmRSS, VmHWM); 0 when unreadable.
double status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1)) * 1024.0;
        }
    }
    return 0.0;
}

// Starts a new peak: VmHWM falls back to the current resident size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

Picture a4_page(float skew, std::uint8_t bed) {
    testing::TextPage scene;
    scene.width = 2480;
    scene.height = 3508;
    scene.skew_degrees = skew;
    scene.bed = bed;
    return testing::render_text_page(scene);
}

// Frames come every few milliseconds while work is under way, as the repaint requests ask.
template <class Done>
void run_frames(App& app, Context& ctx, const Done& done) {
    while (!done()) {
        app_logic(app, ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

void BM_DeleteAllScannedPages(benchmark::State& state) {
    const std::size_t pages = 300;
    const std::vector<std::uint8_t> jpeg = codec::encode_jpeg(a4_page(0.0f, 252), 85).value();
    for (auto _ : state) {
        testing::FakePlatform fake;
        App app = testing::make_test_app();
        const double fresh = status_bytes("VmRSS");

        // The scan thread decodes each page file and hands the picture over, as a device scan
        // does; the pages are freed later on the GUI thread.
        std::thread scan([sender = app.worker_tx, &jpeg, pages] {
            for (std::size_t i = 0; i < pages; ++i) {
                Expected<Picture> p = decode_picture(jpeg);
                sender.send(PageScanned{share(std::move(p).value()), 300.0f});
            }
        });
        run_frames(app, fake.ctx, [&] { return app.pages.size() == pages; });
        scan.join();
        const double full = status_bytes("VmRSS");

        for (Page& p : app.pages) {
            p.selected = true;
        }
        const auto t0 = std::chrono::steady_clock::now();
        delete_selected_pages(app);
        const auto t1 = std::chrono::steady_clock::now();
        const double after = status_bytes("VmRSS");

        const double goal = 1.2 * fresh + 50.0 * MIB;
        state.counters["fresh_MiB"] = fresh / MIB;
        state.counters["full_MiB"] = full / MIB;
        state.counters["after_MiB"] = after / MIB;
        state.counters["goal_MiB"] = goal / MIB;
        state.counters["after_to_goal"] = after / goal;
        state.counters["delete_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
}
BENCHMARK(BM_DeleteAllScannedPages)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StraightenPages(benchmark::State& state) {
    const auto pages = static_cast<std::size_t>(state.range(0));
    testing::FakePlatform fake;
    App app = testing::make_test_app();
    {
        const Picture page = a4_page(3.2f, 45);
        for (std::size_t i = 0; i < pages; ++i) {
            append_page(app, fake.ctx, share(Picture(page)), 300.0f);
        }
    }
    for (Page& p : app.pages) {
        p.selected = true;
    }
    for (auto _ : state) {
        const double before = status_bytes("VmRSS");
        reset_peak();
        const auto t0 = std::chrono::steady_clock::now();
        start_straighten(app, fake.repaint);
        run_frames(app, fake.ctx, [&] { return app.straighten_pending == 0; });
        const auto t1 = std::chrono::steady_clock::now();
        const double peak = status_bytes("VmHWM");
        if (app.straightened_count != pages) {
            state.SkipWithError("every page was expected to be straightened");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        state.counters["added_peak_MiB"] = (peak - before) / MIB;
        state.counters["slots"] = static_cast<double>(straighten_slots().limit());
    }
}
BENCHMARK(BM_StraightenPages)
    ->Arg(1)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
