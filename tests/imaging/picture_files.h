// Writers for picture files in layouts that the program itself never writes (16-bit, palette,
// interlaced, CMYK, tiled, planar …), so that the decoders can be tested against them, and
// crafted headers for damaged and oversized files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv::testing {

using Bytes = std::vector<std::uint8_t>;

struct PngSpec {
    std::uint32_t width = 0, height = 0;
    int colour_type = 0;  // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    bool interlaced = false;
    Bytes rows;                         // packed rows as libpng expects them (16-bit big-endian)
    std::vector<std::uint8_t> palette;  // r, g, b triples
    std::vector<std::uint8_t> trns;     // palette alpha
};
Bytes write_png(const PngSpec& s);

struct TiffSpec {
    TiffSpec(std::uint32_t w, std::uint32_t h) : width(w), height(h) {}
    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bps = 8, photometric = 1, planar = 1, compression = 1;
    std::uint16_t orientation = 1, sample_format = 1;
    std::uint32_t rows_per_strip = 0;     // 0: library default
    std::uint32_t tile = 0;               // tile side when tiled
    std::vector<std::uint16_t> extra;     // extra sample kinds
    std::vector<std::uint16_t> colormap;  // 3 * 2^bps entries when photometric is palette
    Bytes data;  // all samples: contiguous rows, or for planar one whole plane after the other
};
Bytes write_tiff(const TiffSpec& s);

struct JpegSpec {
    JpegSpec(std::uint32_t w, std::uint32_t h, int c = 3) : width(w), height(h), components(c) {}
    std::uint32_t width = 0, height = 0;
    int components = 3;
    bool cmyk = false;
    bool adobe_marker = true;
    bool progressive = false;
    int quality = 95;
    Bytes samples;  // interleaved, as the encoder takes them
};
Bytes write_jpeg(const JpegSpec& s);

// A BMP with a BITMAPINFOHEADER: 8-bit (with palette), 24 or 32 bits per pixel; samples in
// file order (BGR / BGRA, palette indices), rows top first; negative height when top_down.
Bytes write_bmp(std::uint32_t width, std::uint32_t height, int bpp, bool top_down,
                const Bytes& samples, const Bytes& palette_bgr = {});

// PNG chunk with a correct CRC.
Bytes png_chunk(const char type[4], const Bytes& data);
// A little-endian TIFF with one directory of (tag, type, count, value-or-offset) entries.
struct TiffEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
Bytes tiff_with_entries(std::vector<TiffEntry> entries, const Bytes& tail = {});

}  // namespace tv::testing
