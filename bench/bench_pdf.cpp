// Saving 20 A4 pages at 300 dpi (2480 x 3508, colour) as one PDF, plain and protected, against
// the floor of encoding the same pictures with libjpeg-turbo alone on all cores; AES throughput.
// `bench_pdf --peak-rss=plain|protected|raw|slow-first` instead saves once and prints the peak
// resident memory (run it as a separate process so nothing else inflates the figure); slow-first
// saves with a first page of nine times the area, which the file waits for while the other pages
// are encoded.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "crypt/crypt.h"
#include "pdf/page_image.h"
#include "pdf/pdf_writer.h"
#include "pdf/security.h"

namespace tv {
namespace {

constexpr std::uint32_t PAGE_W = 2480;
constexpr std::uint32_t PAGE_H = 3508;
// Twenty pages in every run: each is 2480 × 3508 × 3 = 26,099,520 bytes, about 522 MB in all.
constexpr std::size_t PAGES = 20;
// One quality for the libjpeg floor and for the PDF writer, so their times and sizes compare.
constexpr int QUALITY = 85;

// Paper grain, lines of dark word-like strokes, a coloured heading and a photo-like block with
// smooth shading and noise: compresses like a real colour scan.
Picture make_page(std::uint32_t seed) {
    Picture p = make_picture(PAGE_W, PAGE_H, PixelFormat::Rgb);
    // Spreads the seeds apart so each page gets its own grain and text.
    std::uint32_t s = seed * 2654435761u + 1;
    // A shift-and-xor step: each call moves the state on and returns it.
    const auto rnd = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (std::uint32_t y = 0; y < PAGE_H; ++y) {
        std::uint8_t* row = p.row(y);
        for (std::uint32_t x = 0; x < PAGE_W; ++x) {
            // Grain 0 to 5 darkens the tint evenly.
            const auto g = static_cast<std::uint8_t>(rnd() % 6);
            row[3 * x] = static_cast<std::uint8_t>(247 - g);
            row[3 * x + 1] = static_cast<std::uint8_t>(245 - g);
            row[3 * x + 2] = static_cast<std::uint8_t>(239 - g);
        }
    }
    const auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                          std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        for (std::uint32_t y = y0; y < std::min(PAGE_H, y0 + h); ++y) {
            for (std::uint32_t x = x0; x < std::min(PAGE_W, x0 + w); ++x) {
                std::uint8_t* px = p.row(y) + 3 * x;
                px[0] = r;
                px[1] = g;
                px[2] = b;
            }
        }
    };
    // 23 blue glyphs (x = 250, 314, … 1658), each a 12 × 90 stem under a 48 × 12 bar.
    for (std::uint32_t x = 250; x < 1700; x += 64) {
        fill(x, 260, 12, 90, 35, 60, 170);
        fill(x, 260, 48, 12, 35, 60, 170);
    }
    for (std::uint32_t line = 0; line < 34; ++line) {
        const std::uint32_t base = 480 + line * 72;
        if (base > 1500 && base < 2300) {
            continue;  // room for the photo
        }
        for (std::uint32_t x = 250; x < 2200;) {
            const std::uint32_t letters = 2 + rnd() % 9;
            for (std::uint32_t c = 0; c < letters && x < 2200; ++c) {
                // One letter in three is tall (42 px), the rest 28 px, all standing on base + 42;
                // the 16 × 4 bar at base + 38 sits along their feet.
                const std::uint32_t h = rnd() % 3 == 0 ? 42 : 28;
                fill(x, base + 42 - h, 4, h, 28, 28, 32);
                fill(x, base + 38, 16, 4, 28, 28, 32);
                x += 20;
            }
            x += 22;
        }
    }
    // A 1680 × 760 block: red rises with x, green with y, blue repeats every 200 px along the
    // diagonal, each with noise of −4 to +4.
    for (std::uint32_t y = 1520; y < 2280; ++y) {
        std::uint8_t* row = p.row(y);
        for (std::uint32_t x = 400; x < 2080; ++x) {
            const int n = static_cast<int>(rnd() % 9) - 4;
            row[3 * x] = static_cast<std::uint8_t>(std::clamp<int>(60 + (x - 400) / 9 + n, 0, 255));
            row[3 * x + 1] =
                static_cast<std::uint8_t>(std::clamp<int>(80 + (y - 1520) / 5 + n, 0, 255));
            row[3 * x + 2] =
                static_cast<std::uint8_t>(std::clamp<int>(140 + ((x + y) % 200) / 3 + n, 0, 255));
        }
    }
    return p;
}

const std::vector<PageSnapshot>& pages() {
    // Built once, one thread per page; each thread writes only its own slot v[i], so no lock is
    // needed, and all are joined before the vector is returned.
    static const std::vector<PageSnapshot> all = [] {
        std::vector<PageSnapshot> v(PAGES);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < PAGES; ++i) {
            threads.emplace_back([&v, i] {
                // The picture, its dpi and an annotation list that starts empty.
                v[i] = {share(make_page(static_cast<std::uint32_t>(i + 1))), 300.0f, {}};
                // Every page carries comments, and every fourth a redaction.
                Annotation pen;
                pen.kind = AnnotationKind::Pen;
                pen.width = 0.005f;
                for (int k = 0; k < 50; ++k) {
                    pen.points.push_back({0.1f + 0.01f * static_cast<float>(k), 0.9f});
                }
                v[i].annotations.push_back(pen);
                // Pages 0, 4, 8, 12 and 16 get a redaction: five of the twenty, given by two
                // corner points.
                if (i % 4 == 0) {
                    Annotation red;
                    red.kind = AnnotationKind::Redact;
                    red.points = {{0.2f, 0.3f}, {0.6f, 0.35f}};
                    v[i].annotations.push_back(red);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        return v;
    }();
    return all;
}

std::size_t raw_encode(const Picture& pic) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // A buffer big enough from the start and 16 rows per call: the fastest way to drive it.
    unsigned long size = pic.pixels.size() / 4;
    auto* buf = static_cast<unsigned char*>(std::malloc(size));
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = pic.width;
    cinfo.image_height = pic.height;
    // Interleaved RGB input, three bytes a pixel as the picture stores it.
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, QUALITY, TRUE);
    // Sampling factors of 1 for every component: full-resolution colour, no chroma subsampling.
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[16];
    // Hands over up to 16 rows a call; 3508 = 219 × 16 + 4, so the last call passes 4 rows.
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint32_t n =
            std::min<std::uint32_t>(16, cinfo.image_height - cinfo.next_scanline);
        for (std::uint32_t k = 0; k < n; ++k) {
            // libjpeg's row type is a non-const pointer; compression only reads the rows.
            rows[k] = const_cast<std::uint8_t*>(pic.row(cinfo.next_scanline + k));
        }
        jpeg_write_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Only the size is kept; the compressed bytes are dropped.
    std::free(buf);
    return size;
}

// The floor: the same pictures encoded by libjpeg-turbo on every core, nothing else.
std::size_t raw_encode_all() {
    const auto& ps = pages();
    // Each thread claims the next page index with fetch_add until it passes the end, so pages are
    // handed out as threads come free and none is encoded twice.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> total{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < ps.size();) {
            total += raw_encode(*ps[i].picture);
        }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may report 0, hence the floor of 1; the calling thread works too, so
    // cores − 1 threads are started.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 1; t < cores; ++t) {
        threads.emplace_back(work);
    }
    work();
    for (auto& t : threads) {
        t.join();
    }
    return total;
}

// Our encoder alone (burn-in and segment order included) on the same pool layout as the floor.
std::size_t page_encode_all() {
    const auto& ps = pages();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> total{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < ps.size();) {
            const auto& pic = *ps[i].picture;
            // The redaction boxes are worked out against the picture's own pixel size.
            const auto boxes = redaction_boxes(ps[i].annotations, pic.width, pic.height);
            total += encode_page_jpeg(pic, boxes, QUALITY).value().bytes.size();
        }
    };
    std::vector<std::thread> threads;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 1; t < cores; ++t) {
        threads.emplace_back(work);
    }
    work();
    for (auto& t : threads) {
        t.join();
    }
    return total;
}

std::filesystem::path out_path() {
    // The process id in the name keeps runs in separate processes from writing the same file.
    return std::filesystem::temp_directory_path() /
           ("bench_pdf_" + std::to_string(::getpid()) + ".pdf");
}

void BM_RawLibjpegAllCores(benchmark::State& state) {
    // Builds the pages before the timed loop, so their making is not charged to the first
    // iteration.
    pages();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = raw_encode_all();
    }
    state.counters["jpeg_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_RawLibjpegAllCores)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_PageEncoderAllCores(benchmark::State& state) {
    pages();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = page_encode_all();
    }
    state.counters["jpeg_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_PageEncoderAllCores)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_SavePdf(benchmark::State& state) {
    pages();
    const bool protect = state.range(0) != 0;
    const auto path = out_path();
    for (auto _ : state) {
        auto r = write_pdf(pages(), QUALITY, std::nullopt,
                           protect ? std::optional<std::string>("geheim") : std::nullopt, path);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            // Stops after the first failed save instead of retrying it every iteration.
            break;
        }
    }
    // The file of the last iteration is measured, then removed.
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}
BENCHMARK(BM_SavePdf)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("protected")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_EncryptObject(benchmark::State& state) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < data.size(); ++i) {
        // A repeating byte pattern of i × 7 mod 256.
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    const std::array<std::uint8_t, 16> key{1, 2, 3};
    for (auto _ : state) {
        auto r = encrypt_object(key, 6, data);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 2 << 20 = 2 MiB of data.
BENCHMARK(BM_EncryptObject)->Arg(2 << 20);

void BM_AesCbcPortable(benchmark::State& state) {
    std::vector<std::uint8_t> data(2 << 20, 0x5A);
    // allow_hardware = false keeps the encryption on the portable code path, for comparison with
    // BM_EncryptObject.
    const Aes128 aes(Aes128Key{9, 8, 7}, /*allow_hardware=*/false);
    for (auto _ : state) {
        aes.cbc_encrypt(AesBlock{}, data);
        // Makes the compiler treat memory as read and written, so the encryption is not optimised
        // away.
        benchmark::ClobberMemory();
    }
    // Bytes per iteration times iterations, so the report shows throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_AesCbcPortable);

long peak_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // ru_maxrss is the process's lifetime peak in KiB on Linux, so an after-minus-before
    // difference counts only growth above the earlier peak.
    return u.ru_maxrss;
}

// The pages with the first one replaced by three by three copies of it.
std::vector<PageSnapshot> pages_with_slow_first() {
    constexpr std::uint32_t TILES = 3;
    std::vector<PageSnapshot> v = pages();
    const Picture& small = *v[0].picture;
    // 7440 × 10524 px: nine times the area, about 235 MB of pixels.
    Picture big = make_picture(TILES * PAGE_W, TILES * PAGE_H, PixelFormat::Rgb);
    for (std::uint32_t y = 0; y < big.height; ++y) {
        // Each big row repeats source row y mod PAGE_H three times across, so the tiles line up in
        // a 3 × 3 grid.
        const std::uint8_t* src = small.row(y % PAGE_H);
        for (std::uint32_t t = 0; t < TILES; ++t) {
            std::memcpy(big.row(y) + 3 * PAGE_W * t, src, 3 * PAGE_W);
        }
    }
    v[0].picture = share(std::move(big));
    return v;
}

int peak_rss_run(const std::string& mode) {
    const std::vector<PageSnapshot> ps = mode == "slow-first" ? pages_with_slow_first() : pages();
    // The pictures' own bytes, printed beside the peak so the saving's extra memory can be told
    // from the pages it holds.
    std::size_t shared = 0;
    for (const auto& p : ps) {
        shared += p.picture->pixels.size();
    }
    // Taken after the pages are built, so their bytes are already part of the earlier peak.
    const long before = peak_rss_kib();
    const auto path = out_path();
    if (mode == "raw") {
        // The floor mode writes no file, so the size check below reports 0.
        raw_encode_all();
    } else {
        auto r = write_pdf(
            ps, QUALITY, std::nullopt,
            mode == "protected" ? std::optional<std::string>("geheim") : std::nullopt, path);
        if (!r) {
            std::fprintf(stderr, "save failed: %s\n", r.error().c_str());
            return 1;
        }
    }
    const long after = peak_rss_kib();
    const double file_mb = std::filesystem::exists(path)
                               ? static_cast<double>(std::filesystem::file_size(path)) / 1e6
                               : 0.0;
    std::filesystem::remove(path);
    std::printf(
        "mode=%s shared_pages_MB=%.1f peak_rss_before_MiB=%.1f peak_rss_after_MiB=%.1f "
        "growth_MiB=%.1f file_MB=%.1f\n",
        mode.c_str(), static_cast<double>(shared) / 1e6, before / 1024.0, after / 1024.0,
        (after - before) / 1024.0, file_mb);
    return 0;
}

}  // namespace
}  // namespace tv

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // 11 is the length of "--peak-rss="; the flag is handled before benchmark::Initialize, and
        // no benchmark runs in that mode.
        if (std::strncmp(argv[i], "--peak-rss=", 11) == 0) {
            return tv::peak_rss_run(argv[i] + 11);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
