// Device scan throughput: 50 stand-in pages at 300 dpi with automatic straightening (and without,
// for comparison), timed on the receiving side, where the GUI thread picks the pages up.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/codec.h"
#include "scan/scan.h"
#include "support/fakes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int PAGES = 50;

// An A4 sheet at 300 dpi, turned by about 1.5 degrees, lying on a darker scanner lid: text-like
// bars for the skew search and a border for the crop.
tv::Picture skewed_page() {
    const std::uint32_t w = 2481, h = 3507;
    tv::Picture p = tv::make_picture(w, h, tv::PixelFormat::Rgb);
    const double angle = 1.5 * 3.14159265358979 / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = p.row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            // Page coordinates of this pixel, turned about the centre.
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            const double u = c * dx + s * dy + w / 2.0, v = -s * dx + c * dy + h / 2.0;
            std::uint8_t g = 90;  // scanner lid
            if (u > 80 && u < w - 80 && v > 80 && v < h - 80) {
                g = 250;
                const int line = static_cast<int>((v - 300) / 45);
                const bool in_line = v > 300 && v < 3300 && std::fmod(v - 300, 45) < 14;
                if (in_line && u > 250 && u < 2200 - (line % 7) * 120) {
                    g = 40;
                }
            }
            row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = g;
        }
    }
    return p;
}

class Env {
public:
    Env() {
        std::string templ = (fs::temp_directory_path() / "tv-bench-scan-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) {
            std::abort();
        }
        root = templ;
        fs::create_directories(root / "tmp");
        const fs::path page = root / "page.png";
        if (!tv::save_picture(skewed_page(), page)) {
            std::abort();
        }
        const fs::path standin = fs::path(__FILE__).parent_path().parent_path() / "tests" / "scan";
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (standin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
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
    static Env env;
    std::vector<double> gaps_ms;
    for (auto _ : state) {
        tv::testing::FakePlatform platform;
        tv::App app = tv::testing::make_test_app();
        app.scanners = {{"bench-device", "Bench"}};
        app.scan_settings.dpi = 300;
        app.scan_settings.source = tv::ScanSource::Feeder;
        app.scan_settings.autofix = state.range(0) != 0;
        const auto start = Clock::now();
        tv::start_scan(app, platform.repaint);
        app.worker_tx = tv::WorkerSender{};
        auto last = start;
        Clock::time_point first{};
        int pages = 0;
        bool finished = false;
        while (!finished) {
            auto msg = app.worker_rx.recv_until(Clock::now() + std::chrono::minutes(5));
            if (!msg) {
                state.SkipWithError("the scan did not end");
                return;
            }
            const auto now = Clock::now();
            if (std::holds_alternative<tv::PageScanned>(*msg)) {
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
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["first_page_ms"] =
            std::chrono::duration<double, std::milli>(first - start).count();
    }
    std::sort(gaps_ms.begin(), gaps_ms.end());
    state.counters["ms_per_page_median"] = gaps_ms.empty() ? 0.0 : gaps_ms[gaps_ms.size() / 2];
    double sum = 0;
    for (double g : gaps_ms) {
        sum += g;
    }
    state.counters["ms_per_page_mean"] = gaps_ms.empty() ? 0.0 : sum / gaps_ms.size();
}
BENCHMARK(BM_DeviceScanPerPage)
    ->ArgName("autofix")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
