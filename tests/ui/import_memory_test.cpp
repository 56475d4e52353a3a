// Pictures whose shape makes them cheap to store and expensive to handle carelessly, dropped on
// the window in a whole headless frame: importing and showing one costs little more memory than
// the page it becomes.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/memory_budget.h"
#include "ui_fixture.h"

namespace tv::testing {
namespace {

namespace fs = std::filesystem;

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void png_chunk(std::ofstream& f, const char* type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> head;
    put_be32(head, static_cast<std::uint32_t>(data.size()));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, head.data() + 4, 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::vector<std::uint8_t> tail;
    put_be32(tail, static_cast<std::uint32_t>(crc));
    f.write(reinterpret_cast<const char*>(head.data()), 8);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    f.write(reinterpret_cast<const char*>(tail.data()), 4);
}

// An 8-bit grey PNG of any shape, its rows made and compressed piece by piece.
void write_grey_png(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    std::ofstream f(path, std::ios::binary);
    f.write("\x89PNG\r\n\x1a\n", 8);
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    png_chunk(f, "IHDR", ihdr);

    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    std::vector<std::uint8_t> raw(1 << 20);
    std::vector<std::uint8_t> packed(1 << 20);
    const std::uint64_t row = std::uint64_t{w} + 1;
    const std::uint64_t total = row * h;
    for (std::uint64_t done = 0; done < total;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), total - done));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t at = done + i;
            const std::uint64_t x = at % row;
            // Filter byte 0, then a slow ramp.
            raw[i] = x == 0 ? 0 : static_cast<std::uint8_t>(((at / row) + x) / 64 % 251);
        }
        done += n;
        z.next_in = raw.data();
        z.avail_in = static_cast<uInt>(n);
        const int flush = done == total ? Z_FINISH : Z_NO_FLUSH;
        int r = Z_OK;
        do {
            z.next_out = packed.data();
            z.avail_out = static_cast<uInt>(packed.size());
            r = deflate(&z, flush);
            const std::size_t got = packed.size() - z.avail_out;
            if (got > 0)
                png_chunk(f, "IDAT",
                          std::vector<std::uint8_t>(
                              packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(got)));
        } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    }
    deflateEnd(&z);
    png_chunk(f, "IEND", {});
}

// A white bilevel page in CCITT group 4: about a bit per row on disk, a byte per pixel decoded.
void write_g4_tiff(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "w"), TIFFClose);
    ASSERT_TRUE(t);
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, 64);
    std::vector<std::uint8_t> row((w + 7) / 8, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        ASSERT_GE(TIFFWriteScanline(t.get(), row.data(), y, 0), 0);
}

class ImportMemory : public UiFrameTest {};

TEST_F(ImportMemory, HostileShapesCostLittleMoreThanTheirPages) {
    if (under_address_sanitizer()) {
        GTEST_SKIP() << "address-space budgets need a plain build";
    }
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::function<void(const fs::path&, std::uint32_t, std::uint32_t)> write;
    };
    // A column of eight million pixels and four rows of two million (resampling tables or
    // buffers sized by the long side would cost many times the page), and a group 4 page (a grey
    // copy beside the RGB page would cost a third more).
    const Case cases[] = {
        {"tall.png", 1, 8'000'000, write_grey_png},
        {"wide.png", 2'000'000, 4, write_grey_png},
        {"page.tif", 40000, 2000, write_g4_tiff},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / c.name;
        c.write(file, c.w, c.h);
        const std::uint64_t page = std::uint64_t{c.w} * c.h * 3;
        const std::uint64_t budget = page + page * 15 / 100 + (std::uint64_t{16} << 20);
        const int status = run_with_memory_budget(budget, [&] {
            App app = make_test_app();
            h_.platform.window.drops = {file};
            h_.frame(app);
            return app.pages.size() == 1 && app.pages[0].picture->width == c.w &&
                   app.pages[0].view_texture.has_value() && !app.status_error;
        });
        EXPECT_EQ(status, 0) << "status 1: the picture was not added and shown within "
                             << (budget >> 20) << " MiB";
    }
}

}  // namespace
}  // namespace tv::testing
