/*
 * Builds picture files in memory for decoder tests. write_png and write_jpeg drive libpng and
 * libjpeg, collect the encoded bytes in memory, and turn library errors into std::runtime_error
 * through setjmp and longjmp. write_tiff writes through libtiff to a temporary file, reads it back
 * and removes it. write_bmp, png_chunk and tiff_with_entries assemble their bytes by hand with the
 * little-endian put16/put32 helpers or the big-endian put32be.
 */
#include "imaging/picture_files.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tv::testing {

namespace {

// Appends the low two bytes of v, least significant first; higher bits are dropped, so 0x12345
// gives 45 23.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Little-endian 32 bits as two put16 calls: 0x11223344 gives 44 33 22 11.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
// Big-endian, as PNG chunk lengths and CRCs are stored: 0x11223344 gives 11 22 33 44.
void put32be(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// libpng write callback: appends each block to the Bytes registered as the io pointer in
// png_set_write_fn.
void png_write_cb(png_structp png, png_bytep d, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), d, d + n);
}
// Output already lives in memory, so there is nothing to flush.
void png_flush_cb(png_structp) {}

}  // namespace

Bytes write_png(const PngSpec& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng longjmps here on any later error; the structs are destroyed before throwing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png writer failed");
    }
    png_set_write_fn(png, &out, png_write_cb, png_flush_cb);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.colour_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    // The palette is packed r, g, b; leftover bytes are ignored, so 7 bytes give 2 entries.
    for (std::size_t i = 0; i + 2 < s.palette.size(); i += 3)
        pal.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    if (!pal.empty())
        png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    if (!s.trns.empty())
        png_set_tRNS(png, info, const_cast<png_bytep>(s.trns.data()),
                     static_cast<int>(s.trns.size()), nullptr);
    png_write_info(png, info);
    // The stride comes from the total size: 48 bytes over 4 rows gives 12 bytes a row.
    const std::size_t rb = s.rows.size() / s.height;
    std::vector<png_bytep> rows(s.height);
    for (std::uint32_t y = 0; y < s.height; ++y)
        rows[y] = const_cast<png_bytep>(s.rows.data() + y * rb);
    // png_write_image runs the Adam7 passes itself when the header asks for interlacing.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes write_tiff(const TiffSpec& s) {
    // The process id keeps test processes that run at the same time from sharing one file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tv_tiff_" + std::to_string(::getpid()) + ".tif"))
                                 .string();
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        throw std::runtime_error("cannot create tiff");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sample_format);
    if (s.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (!s.extra.empty())
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.extra.size()),
                     s.extra.data());
    // The colormap holds all red entries, then all green, then all blue; TIFF takes one pointer
    // per colour.
    if (!s.colormap.empty()) {
        const std::size_t n = s.colormap.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n,
                     s.colormap.data() + 2 * n);
    }
    const std::size_t samples_per_row =
        s.planar == PLANARCONFIG_CONTIG ? std::size_t{s.width} * s.spp : s.width;
    // Bits are rounded up to whole bytes: width 5, spp 3, bps 1 gives 15 bits, so 2 bytes.
    const std::size_t row_bytes = (samples_per_row * s.bps + 7) / 8;
    // With separate planes, each sample kind is written as its own plane.
    const std::uint16_t planes = s.planar == PLANARCONFIG_CONTIG ? 1 : s.spp;
    if (s.tile != 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
        const std::size_t px = s.planar == PLANARCONFIG_CONTIG ? s.spp : 1;
        // TIFFTileSize depends on the tile tags, so it must follow them.
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(t)));
        for (std::uint16_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t ty = 0; ty < s.height; ty += s.tile)
                for (std::uint32_t tx = 0; tx < s.width; tx += s.tile) {
                    // Zeroing pads edge tiles beyond the picture.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t y = ty; y < std::min(s.height, ty + s.tile); ++y)
                        for (std::uint32_t x = tx; x < std::min(s.width, tx + s.tile); ++x)
                            std::memcpy(
                                tile.data() + ((y - ty) * s.tile + (x - tx)) * px * s.bps / 8,
                                s.data.data() + plane * row_bytes * s.height + y * row_bytes +
                                    x * px * s.bps / 8,
                                px * s.bps / 8);
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, plane);
                }
    } else {
        // A rows_per_strip of 0 lets libtiff choose.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                     s.rows_per_strip ? s.rows_per_strip : TIFFDefaultStripSize(t, 0));
        // Scanlines go in order, one whole plane after another, matching the layout of s.data.
        for (std::uint16_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < s.height; ++y)
                TIFFWriteScanline(t,
                                  const_cast<std::uint8_t*>(s.data.data()) +
                                      plane * row_bytes * s.height + y * row_bytes,
                                  y, plane);
    }
    // Closing writes the directory, so the file is complete only after this.
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    Bytes out{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    return out;
}

namespace {
// client_data points at this, so the error handler can reach the jump buffer.
struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// Replaces libjpeg's default error_exit, which would end the process, with a jump back into
// write_jpeg.
void jpeg_fail(j_common_ptr c) {
    std::longjmp(static_cast<JpegErr*>(c->client_data)->jump, 1);
}
}  // namespace

Bytes write_jpeg(const JpegSpec& s) {
    jpeg_compress_struct c{};
    JpegErr err{};
    c.client_data = &err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    // jpeg_mem_dest allocates buf; both the error path and the normal path free it.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(buf);
        throw std::runtime_error("jpeg writer failed");
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = s.width;
    c.image_height = s.height;
    // CMYK always takes 4 components, whatever components says.
    c.input_components = s.cmyk ? 4 : s.components;
    c.in_color_space = s.cmyk ? JCS_CMYK : s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults needs in_color_space set first and resets later settings, so colourspace
    // and quality follow it.
    jpeg_set_defaults(&c);
    if (s.cmyk) {
        jpeg_set_colorspace(&c, JCS_CMYK);
        c.write_Adobe_marker = s.adobe_marker ? TRUE : FALSE;
    }
    // TRUE limits quantization tables to baseline values.
    jpeg_set_quality(&c, s.quality, TRUE);
    if (s.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    const std::size_t stride = std::size_t{s.width} * c.input_components;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(s.samples.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // buf and size are final only after jpeg_finish_compress.
    Bytes out(buf, buf + size);
    std::free(buf);
    return out;
}

Bytes write_bmp(std::uint32_t width, std::uint32_t height, int bpp, bool top_down,
                const Bytes& samples, const Bytes& palette_bgr) {
    // BMP rows pad to 4 bytes: width 5 at 24 bpp is 120 bits, (120 + 31) / 32 * 4 = 16 bytes.
    const std::uint32_t row = (width * bpp + 31) / 32 * 4;
    const std::uint32_t colours = static_cast<std::uint32_t>(palette_bgr.size() / 3);
    // 14-byte file header, 40-byte info header, 4 bytes per palette entry.
    const std::uint32_t offset = 14 + 40 + colours * 4;
    Bytes b = {'B', 'M'};
    put32(b, offset + row * height);
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, width);
    // A negative height in two's complement marks top-down rows.
    put32(b, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)) : height);
    put16(b, 1);
    put16(b, static_cast<std::uint32_t>(bpp));
    put32(b, 0);
    put32(b, row * height);
    // 2835 pixels per metre horizontally and vertically.
    put32(b, 2835);
    put32(b, 2835);
    put32(b, colours);
    // Zero important colours means all of them.
    put32(b, 0);
    for (std::uint32_t i = 0; i < colours; ++i) {
        b.insert(b.end(), palette_bgr.begin() + i * 3, palette_bgr.begin() + i * 3 + 3);
        b.push_back(0);
    }
    // src_row is the unpadded row size; samples hold no padding.
    const std::size_t src_row = std::size_t{width} * bpp / 8;
    for (std::uint32_t k = 0; k < height; ++k) {
        // Bottom-up files store the last picture row first.
        const std::uint32_t y = top_down ? k : height - 1 - k;
        const std::uint8_t* s = samples.data() + y * src_row;
        b.insert(b.end(), s, s + src_row);
        b.resize(b.size() + (row - src_row), 0);
    }
    return b;
}

Bytes png_chunk(const char type[4], const Bytes& data) {
    Bytes b;
    b.reserve(12 + data.size());
    // The length counts only the data, not the type or the CRC.
    put32be(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    // The CRC covers the type and the data, not the length.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    put32be(b, static_cast<std::uint32_t>(crc));
    return b;
}

Bytes tiff_with_entries(std::vector<TiffEntry> entries, const Bytes& tail) {
    // TIFF directories list tags in ascending order; entries is taken by value, so the caller's
    // order is left as it was.
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    // "II" marks little-endian, followed by the magic number 42 and a first directory offset of 8,
    // just past the header.
    Bytes b = {'I', 'I', 42, 0};
    put32(b, 8);
    put16(b, static_cast<std::uint32_t>(entries.size()));
    for (const TiffEntry& e : entries) {
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, e.count);
        // Offsets into the tail start at 8 + 2 + 12 * entries + 4.
        put32(b, e.value);
    }
    // A next-directory offset of 0 ends the chain.
    put32(b, 0);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

}  // namespace tv::testing
