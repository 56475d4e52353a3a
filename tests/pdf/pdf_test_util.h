// Helpers for the PDF tests: temporary folders, shell commands (the real PDF readers), files,
// synthetic pages and JPEG decoding.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/picture.h"

namespace tv::testing {

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

inline CommandResult run_command(const std::string& cmd) {
    CommandResult r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        r.output.append(buf, n);
    }
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string shell_quote(const std::filesystem::path& p) {
    std::string out = "'";
    for (const char c : p.string()) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("tv-pdf-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A page with smooth gradients and a few hard edges, so a JPEG of it looks like a real scan.
inline Picture test_page(std::uint32_t w, std::uint32_t h, PixelFormat fmt,
                         std::uint8_t base = 200) {
    Picture p = make_picture(w, h, fmt);
    const std::size_t ch = p.channels();
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = p.row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool ink = ((x / 7) % 9 == 0) && ((y / 11) % 5 != 0);
            for (std::size_t c = 0; c < ch; ++c) {
                const int v = ink ? 30 : base + static_cast<int>((x + 2 * y + 17 * c) % 40);
                row[x * ch + c] = static_cast<std::uint8_t>(std::min(v, 255));
            }
        }
    }
    return p;
}

inline Picture solid_page(std::uint32_t w, std::uint32_t h, PixelFormat fmt, std::uint8_t v) {
    Picture p = make_picture(w, h, fmt);
    std::fill(p.pixels.begin(), p.pixels.end(), v);
    return p;
}

// Decodes a baseline JPEG with libjpeg into 8-bit grey or RGB.
inline Picture decode_jpeg(const std::string& bytes) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Picture p = make_picture(cinfo.output_width, cinfo.output_height,
                             cinfo.output_components == 1 ? PixelFormat::Grey : PixelFormat::Rgb);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = p.row(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return p;
}

// Reads a binary PPM/PGM as written by pdftoppm or mutool.
inline Picture read_pnm(const std::filesystem::path& path) {
    const std::string data = read_file(path);
    std::istringstream in(data);
    std::string magic;
    std::uint32_t w = 0, h = 0, maxv = 0;
    in >> magic >> w >> h >> maxv;
    in.get();
    Picture p = make_picture(w, h, magic == "P5" ? PixelFormat::Grey : PixelFormat::Rgb);
    in.read(reinterpret_cast<char*>(p.pixels.data()),
            static_cast<std::streamsize>(p.pixels.size()));
    return p;
}

}  // namespace tv::testing
