// Files that are cut short, damaged, or whose headers claim sizes beyond the decoding limit:
// each fails with a text naming the format, and an oversized claim fails before any large
// allocation.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "imaging/codec.h"
#include "imaging/codec_formats.h"
#include "imaging/picture_files.h"

namespace tv {
namespace {

using testing::Bytes;

Picture sample(PixelFormat f) {
    Picture p = make_picture(64, 48, f);
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 5));
    return p;
}

struct Encoded {
    const char* name;
    Bytes bytes;
};

std::vector<Encoded> encoded_samples() {
    std::vector<Encoded> out;
    for (PixelFormat f : {PixelFormat::Grey, PixelFormat::Rgb}) {
        Picture p = sample(f);
        out.push_back({"PNG", codec::encode_png(p).value()});
        out.push_back({"JPEG", codec::encode_jpeg(p, 90).value()});
        out.push_back({"TIFF", codec::encode_tiff(p).value()});
        out.push_back({"BMP", codec::encode_bmp(p).value()});
    }
    testing::JpegSpec prog(64, 48);
    prog.progressive = true;
    prog.samples = sample(PixelFormat::Rgb).pixels;
    out.push_back({"JPEG", testing::write_jpeg(prog)});
    return out;
}

void put16(Bytes& b, std::size_t at, std::uint32_t v, bool big_endian) {
    b[at + (big_endian ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    b[at + (big_endian ? 1 : 0)] = static_cast<std::uint8_t>(v);
}

std::vector<Encoded> oversized_files() {
    std::vector<Encoded> out;
    // PNG: a real IHDR (with its CRC) claiming 100000 x 100000 RGB, and a little IDAT.
    {
        Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        Bytes ihdr = {0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0, 8, 2, 0, 0, 0};
        for (const Bytes& c : {testing::png_chunk("IHDR", ihdr),
                               testing::png_chunk("IDAT", {0x78, 0x9c, 0x03, 0, 0, 0, 0, 1}),
                               testing::png_chunk("IEND", {})})
            b.insert(b.end(), c.begin(), c.end());
        out.push_back({"PNG", b});
    }
    // JPEG: a small file whose frame header is changed to 65000 x 65000.
    {
        Bytes b = codec::encode_jpeg(sample(PixelFormat::Rgb), 80).value();
        for (std::size_t i = 2; i + 9 < b.size(); ++i)
            if (b[i] == 0xff && b[i + 1] == 0xc0) {
                put16(b, i + 5, 65000, true);
                put16(b, i + 7, 65000, true);
                break;
            }
        out.push_back({"JPEG", b});
    }
    // TIFF: one directory claiming 100000 x 100000 RGB in a single one-byte strip.
    out.push_back({"TIFF", testing::tiff_with_entries({{256, 4, 1, 100000},
                                                       {257, 4, 1, 100000},
                                                       {258, 3, 1, 8},
                                                       {259, 3, 1, 1},
                                                       {262, 3, 1, 1},
                                                       {273, 4, 1, 8},
                                                       {277, 3, 1, 1},
                                                       {278, 4, 1, 100000},
                                                       {279, 4, 1, 1}})});
    // BMP: a 24-bit header claiming 100000 x 100000.
    {
        Bytes b = testing::write_bmp(2, 2, 24, false, Bytes(12, 0));
        for (std::size_t at : {18u, 22u}) {
            b[at] = 0xa0;
            b[at + 1] = 0x86;
            b[at + 2] = 0x01;
            b[at + 3] = 0;
        }
        out.push_back({"BMP", b});
    }
    return out;
}

bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

std::uint64_t virtual_memory_now() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(DecodeLimit, OversizedHeadersFailBeforeAllocating) {
    const std::vector<Encoded> files = oversized_files();
    for (const Encoded& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(detect_format(f.bytes), format_from_extension(f.name[0] == 'J' ? "jpg" : f.name));
        Expected<Picture> p = decode_picture(f.bytes);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().rfind(f.name, 0), 0u) << p.error();
        EXPECT_NE(p.error().find("512 MiB"), std::string::npos) << p.error();
    }
    // Again in a child whose address space may grow by only 64 MiB: a decoder that reached for
    // the claimed gigabytes would die there instead of returning the error. AddressSanitizer
    // reserves terabytes of address space up front, so this part needs a plain build.
    if (under_address_sanitizer())
        return;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit lim{virtual_memory_now() + (64u << 20), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &lim);
        int failures_reported = 0;
        for (const Encoded& f : files) failures_reported += decode_picture(f.bytes).ok() ? 0 : 1;
        ::_exit(failures_reported == static_cast<int>(files.size()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the decoder crashed under the memory limit";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DecodeLimit, SizeCheckCountsChannels) {
    // 16384 x 16384 is exactly 256 MiB of grey, 768 MiB of RGB.
    EXPECT_TRUE(codec::check_size("PNG", 16384, 16384, 1, 16384).empty());
    EXPECT_TRUE(codec::check_size("PNG", 16384, 32768, 1, 16384).empty());
    EXPECT_FALSE(codec::check_size("PNG", 16384, 32769, 1, 16384).empty());
    EXPECT_FALSE(codec::check_size("PNG", 16384, 16384, 3, 16384 * 3).empty());
    EXPECT_FALSE(codec::check_size("PNG", 0, 10, 3, 0).empty());
    EXPECT_FALSE(codec::check_size("PNG", 0xffffffffu, 0xffffffffu, 3, 0).empty());
}

TEST(DamagedFiles, CutShortFilesFailWithTheirFormatsName) {
    for (const Encoded& f : encoded_samples()) {
        for (std::size_t keep :
             {std::size_t{12}, std::size_t{30}, f.bytes.size() / 2, f.bytes.size() * 3 / 4}) {
            SCOPED_TRACE(std::string(f.name) + " cut to " + std::to_string(keep));
            Bytes cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            Expected<Picture> p = decode_picture(cut);
            ASSERT_FALSE(p.ok());
            EXPECT_EQ(p.error().rfind(f.name, 0), 0u) << p.error();
        }
    }
}

TEST(DamagedFiles, TiffStripBeyondTheEndFails) {
    // A 4 x 4 grey picture in two strips of two rows; the first is complete, the second lies
    // beyond the end of the file. Read row by row (8 bits) and through the library's RGBA
    // conversion (16 bits), which would otherwise fill the missing rows with made-up pixels.
    for (std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(bits);
        const std::uint32_t arrays_at = 8 + 2 + 9 * 12 + 4;
        const std::uint32_t strip = 8 * bits / 8;
        const std::uint32_t first_at = arrays_at + 16;
        Bytes tail;
        for (std::uint32_t v : {first_at, first_at + strip, strip, strip})
            for (int k = 0; k < 4; ++k) tail.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        tail.resize(tail.size() + strip, 0x80);
        Bytes b = testing::tiff_with_entries({{256, 4, 1, 4},
                                              {257, 4, 1, 4},
                                              {258, 3, 1, bits},
                                              {259, 3, 1, 1},
                                              {262, 3, 1, 1},
                                              {273, 4, 2, arrays_at},
                                              {277, 3, 1, 1},
                                              {278, 4, 1, 2},
                                              {279, 4, 2, arrays_at + 8}},
                                             tail);
        Expected<Picture> p = decode_picture(b);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().rfind("TIFF", 0), 0u) << p.error();
        // With the second strip present the same file reads.
        b.resize(b.size() + strip, 0x40);
        EXPECT_TRUE(decode_picture(b).ok());
    }
}

TEST(DamagedFiles, JpegWhoseScanEndsEarlyFails) {
    // Cut inside the coded data of the scan and close the file properly: the decoder would
    // otherwise fill the rest of the picture with flat blocks and report success.
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        testing::JpegSpec spec(64, 48);
        spec.progressive = progressive;
        spec.samples = sample(PixelFormat::Rgb).pixels;
        Bytes b = testing::write_jpeg(spec);
        ASSERT_TRUE(decode_picture(b).ok());
        std::size_t sos = 0;
        for (std::size_t i = 2; i + 1 < b.size() && sos == 0; ++i)
            if (b[i] == 0xff && b[i + 1] == 0xda)
                sos = i;
        ASSERT_NE(sos, 0u);
        b.resize(sos + 40);
        b.insert(b.end(), {0xff, 0xd9});
        Expected<Picture> p = decode_picture(b);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().rfind("JPEG: ", 0), 0u) << p.error();
    }
}

TEST(DamagedFiles, FlippedBytesNeverBreakTheDecoder) {
    std::uint32_t seed = 2463534242u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (const Encoded& f : encoded_samples()) {
        for (int round = 0; round < 60; ++round) {
            Bytes b = f.bytes;
            const int flips = 1 + static_cast<int>(next() % 4);
            for (int k = 0; k < flips; ++k)
                b[next() % b.size()] ^= static_cast<std::uint8_t>(1 + next() % 255);
            Expected<Picture> p = decode_picture(b);
            if (p.ok()) {
                EXPECT_EQ(p->pixels.size(), p->stride() * p->height);
            } else {
                EXPECT_FALSE(p.error().empty());
            }
        }
    }
}

}  // namespace
}  // namespace tv
