// Device scan throughput: 50 stand-in pages at 300 dpi with automatic straightening (and without,
// for comparison), timed on the receiving side, where the GUI thread picks the pages up.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/scan_start.h"
#include "imaging/codec.h"
#include "scan/scan.h"
#include "support/fakes.h"
#include "support/text_page.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int PAGES = 50;

// Builds, once per process, a temporary directory holding a rendered test page and a tmp folder,
// and points PATH, TMPDIR and the TV_FAKE_PS_* variables at them for the scan to pick up; the
// destructor removes the whole directory.
class Env {
public:
    Env() {
        std::string templ = (fs::temp_directory_path() / "tv-bench-scan-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so templ holds the created directory
        // afterwards; nothing below can run without it, hence the abort.
        if (::mkdtemp(templ.data()) == nullptr) {
            std::abort();
        }
        root = templ;
        fs::create_directories(root / "tmp");
        const fs::path page = root / "page.png";
        // An A4 sheet at 300 dpi, turned by 1.5 degrees on a darker lid: a page to turn and crop.
        tv::testing::TextPage spec;
        spec.width = 2481;
        spec.height = 3507;
        spec.skew_degrees = 1.5f;
        spec.sheet_fraction = 0.95f;
        spec.bed = 90;
        if (!tv::save_picture(tv::testing::render_text_page(spec), page)) {
            std::abort();
        }
        const fs::path standin = fs::path(__FILE__).parent_path().parent_path() / "tests" / "scan";
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (standin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        // Yields one "ok" per page joined by commas: the first here plus PAGES - 1 more, 50
        // entries in all.
        std::string pages = "ok";
        for (int i = 1; i < PAGES; ++i) {
            pages += ",ok";
        }
        ::setenv("TV_FAKE_PS_PAGES", pages.c_str(), 1);
        ::setenv("TV_FAKE_PS_COPY", page.c_str(), 1);
        ::setenv("TV_FAKE_PS_END", "done", 1);
    }
    ~Env() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

void BM_DeviceScanPerPage(benchmark::State& state) {
    // Static, so the environment is set up on the first run only and torn down at program exit.
    static Env env;
    std::vector<double> gaps_ms;
    for (auto _ : state) {
        tv::testing::FakePlatform platform;
        tv::App app = tv::testing::make_test_app();
        app.scanners = {{"bench-device", "Bench"}};
        app.scan_settings.dpi = 300;
        app.scan_settings.source = tv::ScanSource::Feeder;
        // Arg(1) runs the scan with autofix and Arg(0) without.
        app.scan_settings.autofix = state.range(0) != 0;
        const auto start = Clock::now();
        tv::start_scan(app, platform.repaint);
        app.worker_tx = tv::WorkerSender{};
        auto last = start;
        Clock::time_point first{};
        int pages = 0;
        bool finished = false;
        while (!finished) {
            // Each message gets a five minute deadline; an empty result means nothing arrived in
            // time.
            auto msg = app.worker_rx.recv_until(Clock::now() + std::chrono::minutes(5));
            if (!msg) {
                state.SkipWithError("the scan did not end");
                return;
            }
            const auto now = Clock::now();
            if (std::holds_alternative<tv::PageScanned>(*msg)) {
                // The first page is timed from the start of the scan separately, so gaps are taken
                // only between consecutive pages: 50 pages give 49 gaps.
                if (pages == 0) {
                    first = now;
                } else {
                    gaps_ms.push_back(
                        std::chrono::duration<double, std::milli>(now - last).count());
                }
                last = now;
                ++pages;
            } else if (const auto* fin = std::get_if<tv::ScanFinished>(&*msg)) {
                finished = fin->received == PAGES;
                if (!finished) {
                    state.SkipWithError("pages went missing");
                    return;
                }
            } else {
                state.SkipWithError("the scan failed");
                return;
            }
        }
        // Iteration time runs from start_scan to the finish message and is reported because of
        // UseManualTime.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["first_page_ms"] =
            std::chrono::duration<double, std::milli>(first - start).count();
    }
    // The median takes the element at size / 2: with 49 gaps that is index 24, the exact middle.
    std::sort(gaps_ms.begin(), gaps_ms.end());
    state.counters["ms_per_page_median"] = gaps_ms.empty() ? 0.0 : gaps_ms[gaps_ms.size() / 2];
    double sum = 0;
    for (double g : gaps_ms) {
        sum += g;
    }
    state.counters["ms_per_page_mean"] = gaps_ms.empty() ? 0.0 : sum / gaps_ms.size();
}
// One iteration per argument, so gaps_ms holds the gaps of a single scan.
BENCHMARK(BM_DeviceScanPerPage)
    ->ArgName("autofix")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
