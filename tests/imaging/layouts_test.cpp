// Every stored layout the decoders meet, turned into 8-bit grey (grey files) or 8-bit RGB.
#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>

#include "imaging/codec.h"
#include "imaging/picture_files.h"

namespace tv {
namespace {

using testing::Bytes;

// Fills a PngSpec for write_png; rows holds the packed samples in the given type and depth.
testing::PngSpec png(std::uint32_t w, std::uint32_t h, int type, int depth, bool interlaced,
                     Bytes rows) {
    testing::PngSpec s;
    s.width = w;
    s.height = h;
    s.colour_type = type;
    s.bit_depth = depth;
    s.interlaced = interlaced;
    s.rows = std::move(rows);
    return s;
}

// On a decode failure this records a non-fatal failure and returns an empty Picture, so the
// caller's format and size assertions fail too.
Picture decoded(const Bytes& b) {
    Expected<Picture> p = decode_picture(b);
    EXPECT_TRUE(p.ok()) << p.error();
    return p.ok() ? std::move(p).value() : Picture{};
}

// Grey values 0, 40, 80, … over a 5 x 3 picture; the same ramp in three channels for RGB.
std::uint8_t grey_at(std::uint32_t x, std::uint32_t y) {
    // (x + 5y) * 17 over indices 0..14 gives 0, 17, 34, … up to 238 at x=4, y=2, so every value
    // fits in a byte.
    return static_cast<std::uint8_t>((x + 5 * y) * 17);
}
std::uint8_t rgb_at(std::uint32_t x, std::uint32_t y, int c) {
    // Adds 50 per channel; the cast wraps values above 255, e.g. index 14, c=2: 238 + 100 = 338
    // becomes 82.
    return static_cast<std::uint8_t>((x + 5 * y) * 17 + c * 50);
}
constexpr std::uint32_t W = 5, H = 3;

// Row-major, top row first, one byte per pixel.
Bytes grey8() {
    Bytes b;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) b.push_back(grey_at(x, y));
    return b;
}
// Each byte doubled is the 16-bit value v * 256 + v, high byte first.
Bytes grey16() {  // v * 257 reads back as v
    Bytes b;
    for (std::uint8_t v : grey8()) {
        b.push_back(v);
        b.push_back(v);
    }
    return b;
}
// With 4 channels the alpha is alpha_base + x * 50, so it differs across each row (0 to 200 for
// the default base).
Bytes rgb8(int channels, std::uint8_t alpha_base = 0) {
    Bytes b;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            for (int c = 0; c < 3; ++c) b.push_back(rgb_at(x, y, c));
            if (channels == 4)
                b.push_back(static_cast<std::uint8_t>(alpha_base + x * 50));
        }
    return b;
}
// Same doubling as grey16, for any channel count.
Bytes widen16(const Bytes& b) {
    Bytes w;
    for (std::uint8_t v : b) {
        w.push_back(v);
        w.push_back(v);
    }
    return w;
}

void expect_grey_ramp(const Picture& p) {
    ASSERT_EQ(p.format, PixelFormat::Grey);
    ASSERT_EQ(p.width, W);
    ASSERT_EQ(p.height, H);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            EXPECT_EQ(p.row(y)[x], grey_at(x, y)) << x << "," << y;
}

// A tolerance lets lossy formats pass; 0 demands exact values.
void expect_rgb_ramp(const Picture& p, int tolerance = 0) {
    ASSERT_EQ(p.format, PixelFormat::Rgb);
    ASSERT_EQ(p.width, W);
    ASSERT_EQ(p.height, H);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p.row(y)[x * 3 + c], rgb_at(x, y, c), tolerance) << x << "," << y;
}

TEST(PngLayouts, GreyFilesStayGreyAndAlphaIsDropped) {
    using testing::PngSpec;
    expect_grey_ramp(
        decoded(testing::write_png(png(W, H, PNG_COLOR_TYPE_GRAY, 8, false, grey8()))));
    expect_grey_ramp(
        decoded(testing::write_png(png(W, H, PNG_COLOR_TYPE_GRAY, 16, false, grey16()))));
    expect_grey_ramp(decoded(testing::write_png(png(W, H, PNG_COLOR_TYPE_GRAY, 8, true, grey8()))));
    // Grey plus alpha, alpha 255 - v; the result must equal the plain ramp, so alpha is dropped
    // rather than blended.
    Bytes ga;
    for (std::uint8_t v : grey8()) {
        ga.push_back(v);
        ga.push_back(static_cast<std::uint8_t>(255 - v));
    }
    expect_grey_ramp(
        decoded(testing::write_png(png(W, H, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, ga))));
    expect_grey_ramp(
        decoded(testing::write_png(png(W, H, PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, ga))));
    // One bit per pixel: 1 is white.
    Picture bits = decoded(
        testing::write_png(png(10, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0b10110000, 0b01000000})));
    // The bits 1,0,1,1,0,0,0,0 and then 0,1 give these ten values; the padding bits after the
    // tenth pixel are ignored.
    EXPECT_EQ(bits.pixels, (std::vector<std::uint8_t>{255, 0, 255, 255, 0, 0, 0, 0, 0, 255}));
}

TEST(PngLayouts, ColourFilesBecomeRgb) {
    using testing::PngSpec;
    expect_rgb_ramp(decoded(testing::write_png(png(W, H, PNG_COLOR_TYPE_RGB, 8, false, rgb8(3)))));
    expect_rgb_ramp(
        decoded(testing::write_png(png(W, H, PNG_COLOR_TYPE_RGB, 16, false, widen16(rgb8(3))))));
    expect_rgb_ramp(decoded(testing::write_png(png(W, H, PNG_COLOR_TYPE_RGBA, 8, false, rgb8(4)))));
    // 16-bit RGBA and interlaced together; alpha is dropped and the high byte kept.
    expect_rgb_ramp(
        decoded(testing::write_png(png(W, H, PNG_COLOR_TYPE_RGBA, 16, true, widen16(rgb8(4))))));
    expect_rgb_ramp(decoded(testing::write_png(png(W, H, PNG_COLOR_TYPE_RGB, 8, true, rgb8(3)))));

    // Palette with transparency: the palette colours, alpha dropped.
    PngSpec pal = png(2, 2, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1, 2, 1});
    // Three RGB palette entries.
    pal.palette = {10, 20, 30, 200, 100, 0, 7, 7, 7};
    // Alpha for indices 0 and 1 only; the output uses the palette colours as they are.
    pal.trns = {0, 128};
    // The indices 0, 1, 2, 1 map to the entries in that order.
    EXPECT_EQ(decoded(testing::write_png(pal)).pixels,
              (std::vector<std::uint8_t>{10, 20, 30, 200, 100, 0, 7, 7, 7, 200, 100, 0}));
    // Two bits per palette index.
    PngSpec pal2 = png(4, 1, PNG_COLOR_TYPE_PALETTE, 2, false, {0b00011011});
    // Four grey-looking entries; the result must still be Rgb, not Grey.
    pal2.palette = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    Picture p2 = decoded(testing::write_png(pal2));
    EXPECT_EQ(p2.format, PixelFormat::Rgb);
    // 0b00011011 packs the indices 0, 1, 2, 3 from the high bits down.
    EXPECT_EQ(p2.pixels, (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
}

TEST(TiffLayouts, GreyFilesStayGrey) {
    using testing::TiffSpec;
    TiffSpec s{W, H};
    s.photometric = PHOTOMETRIC_MINISBLACK;
    s.data = grey8();
    // Two rows per strip over 3 rows makes two strips, the second holding one row.
    s.rows_per_strip = 2;
    s.compression = COMPRESSION_LZW;
    expect_grey_ramp(decoded(testing::write_tiff(s)));

    s.bps = 16;
    s.data = grey16();
    s.compression = COMPRESSION_NONE;
    expect_grey_ramp(decoded(testing::write_tiff(s)));

    // Stored bottom-up by its orientation tag: the rows come back as stored.
    s.orientation = ORIENTATION_BOTLEFT;
    // The expected rows are the same as for a top-down file, so the decoder does not reorder them.
    expect_grey_ramp(decoded(testing::write_tiff(s)));

    TiffSpec white{W, H};
    white.photometric = PHOTOMETRIC_MINISWHITE;
    // Stored as 255 - v; the decoder must invert it back to the ramp.
    for (std::uint8_t v : grey8()) white.data.push_back(static_cast<std::uint8_t>(255 - v));
    expect_grey_ramp(decoded(testing::write_tiff(white)));

    TiffSpec bilevel{10, 1};
    bilevel.bps = 1;
    bilevel.photometric = PHOTOMETRIC_MINISBLACK;
    bilevel.compression = COMPRESSION_PACKBITS;
    // The same bit pattern as the 1-bit PNG, PackBits-compressed, giving the same ten values.
    bilevel.data = {0b10110000, 0b01000000};
    EXPECT_EQ(decoded(testing::write_tiff(bilevel)).pixels,
              (std::vector<std::uint8_t>{255, 0, 255, 255, 0, 0, 0, 0, 0, 255}));

    TiffSpec with_alpha{W, H};
    with_alpha.spp = 2;
    with_alpha.photometric = PHOTOMETRIC_MINISBLACK;
    with_alpha.extra = {EXTRASAMPLE_UNASSALPHA};
    for (std::uint8_t v : grey8()) {
        with_alpha.data.push_back(v);
        // A constant alpha of 200 beside each grey sample; it must be dropped.
        with_alpha.data.push_back(200);
    }
    expect_grey_ramp(decoded(testing::write_tiff(with_alpha)));
}

TEST(TiffLayouts, ColourFilesBecomeRgb) {
    using testing::TiffSpec;
    TiffSpec rgb{W, H};
    rgb.spp = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.data = rgb8(3);
    rgb.compression = COMPRESSION_ADOBE_DEFLATE;
    expect_rgb_ramp(decoded(testing::write_tiff(rgb)));

    TiffSpec tiled = rgb;
    // A 16-pixel tile is larger than the 5 x 3 picture, so one tile holds it all.
    tiled.tile = 16;
    expect_rgb_ramp(decoded(testing::write_tiff(tiled)));

    TiffSpec wide = rgb;
    wide.bps = 16;
    wide.data = widen16(rgb8(3));
    expect_rgb_ramp(decoded(testing::write_tiff(wide)));

    TiffSpec planar = rgb;
    planar.planar = PLANARCONFIG_SEPARATE;
    planar.data.clear();
    // Separate planes: all red samples, then all green, then all blue.
    for (int c = 0; c < 3; ++c)
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) planar.data.push_back(rgb_at(x, y, c));
    expect_rgb_ramp(decoded(testing::write_tiff(planar)));

    // Alpha is dropped, the colours stay as stored.
    TiffSpec rgba = rgb;
    rgba.spp = 4;
    rgba.extra = {EXTRASAMPLE_UNASSALPHA};
    rgba.data = rgb8(4);
    expect_rgb_ramp(decoded(testing::write_tiff(rgba)));

    TiffSpec pal{3, 1};
    pal.photometric = PHOTOMETRIC_PALETTE;
    pal.data = {2, 0, 1};
    // Three tables of 256 16-bit entries: red at 0, green at 256, blue at 512.
    pal.colormap.assign(3 * 256, 0);
    for (int i = 0; i < 3; ++i) {
        // 257 * v is the 16-bit form of v, so entry i reads back as 10+i, 100+i, 200+i.
        pal.colormap[i] = static_cast<std::uint16_t>(257 * (10 + i));
        pal.colormap[256 + i] = static_cast<std::uint16_t>(257 * (100 + i));
        pal.colormap[512 + i] = static_cast<std::uint16_t>(257 * (200 + i));
    }
    // Indices 2, 0, 1 give (12,102,202), (10,100,200), (11,101,201).
    EXPECT_EQ(decoded(testing::write_tiff(pal)).pixels,
              (std::vector<std::uint8_t>{12, 102, 202, 10, 100, 200, 11, 101, 201}));

    // CMYK: no ink is white, full black ink is black, cyan alone leaves green and blue.
    TiffSpec cmyk{3, 1};
    cmyk.spp = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    // Pixels (0,0,0,0), (0,0,0,255) and (255,0,0,0), one CMYK byte each.
    cmyk.data = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0};
    EXPECT_EQ(decoded(testing::write_tiff(cmyk)).pixels,
              (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0, 0, 255, 255}));
}

TEST(TiffLayouts, UnsupportedSamplesFailWithTheLibraryText) {
    testing::TiffSpec f{2, 2};
    f.bps = 32;
    f.sample_format = SAMPLEFORMAT_IEEEFP;
    f.photometric = PHOTOMETRIC_MINISBLACK;
    // 2 x 2 pixels of 4 bytes each.
    f.data.assign(16, 0);
    Expected<Picture> p = decode_picture(testing::write_tiff(f));
    ASSERT_FALSE(p.ok());
    // rfind at position 0 is a prefix test: the error must begin with "TIFF: ".
    EXPECT_EQ(p.error().rfind("TIFF: ", 0), 0u) << p.error();
}

TEST(JpegLayouts, GreyProgressiveAndCmyk) {
    testing::JpegSpec grey{W, H, 1};
    grey.samples = grey8();
    grey.quality = 100;
    Picture g = decoded(testing::write_jpeg(grey));
    // Grey samples must decode as Grey, not be spread over RGB.
    EXPECT_EQ(g.format, PixelFormat::Grey);

    // Uniform colours survive JPEG within a step or two.
    Bytes flat;
    // 256 pixels of (200, 120, 40).
    for (int i = 0; i < 16 * 16; ++i) flat.insert(flat.end(), {200, 120, 40});
    testing::JpegSpec prog{16, 16};
    prog.samples = flat;
    prog.progressive = true;
    Picture pp = decoded(testing::write_jpeg(prog));
    ASSERT_EQ(pp.format, PixelFormat::Rgb);
    EXPECT_NEAR(pp.pixels[0], 200, 2);
    EXPECT_NEAR(pp.pixels[1], 120, 2);
    EXPECT_NEAR(pp.pixels[2], 40, 2);

    // Ink C=0.2, M=0.6, Y=0, K=0.1 gives R = 0.8*0.9, G = 0.4*0.9, B = 0.9 of 255. Adobe files
    // store the ink inverted; files without the Adobe marker store it plainly.
    const std::uint8_t c = 51, m = 153, y = 0, k = 26;
    for (bool adobe : {true, false}) {
        SCOPED_TRACE(adobe ? "Adobe, inverted" : "plain");
        testing::JpegSpec s{16, 16};
        s.cmyk = true;
        s.adobe_marker = adobe;
        for (int i = 0; i < 16 * 16; ++i) {
            if (adobe)
                s.samples.insert(s.samples.end(), {std::uint8_t(255 - c), std::uint8_t(255 - m),
                                                   std::uint8_t(255 - y), std::uint8_t(255 - k)});
            else
                s.samples.insert(s.samples.end(), {c, m, y, k});
        }
        Picture p = decoded(testing::write_jpeg(s));
        ASSERT_EQ(p.format, PixelFormat::Rgb);
        // 204 = 255 - 51 and 229 = 255 - 26; 204 * 229 / 255 gives 183 in integers, and 102 * 229
        // / 255 gives 91.
        EXPECT_NEAR(p.pixels[0], 204 * 229 / 255, 2);
        EXPECT_NEAR(p.pixels[1], 102 * 229 / 255, 2);
        EXPECT_NEAR(p.pixels[2], 229, 2);
    }
}

TEST(BmpLayouts, PaletteTopDownAndAlpha) {
    // File order is BGR.
    Bytes bgr;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            for (int c = 2; c >= 0; --c) bgr.push_back(rgb_at(x, y, c));
    expect_rgb_ramp(decoded(testing::write_bmp(W, H, 24, false, bgr)));
    // The row-order flag false and true must give the same ramp, so the decoder follows whichever
    // order was written.
    expect_rgb_ramp(decoded(testing::write_bmp(W, H, 24, true, bgr)));

    Bytes bgra;
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        bgra.insert(bgra.end(), bgr.begin() + i, bgr.begin() + i + 3);
        // A fourth byte that changes with each pixel; it must be dropped.
        bgra.push_back(static_cast<std::uint8_t>(i));
    }
    expect_rgb_ramp(decoded(testing::write_bmp(W, H, 32, false, bgra)));

    // Indices 1, 0, 1 and two palette entries in BGR order, so entry 0 becomes 10,20,30 and entry
    // 1 becomes 1,2,3.
    Picture pal = decoded(testing::write_bmp(3, 1, 8, false, {1, 0, 1}, {30, 20, 10, 3, 2, 1}));
    EXPECT_EQ(pal.format, PixelFormat::Rgb);
    EXPECT_EQ(pal.pixels, (std::vector<std::uint8_t>{1, 2, 3, 10, 20, 30, 1, 2, 3}));
}

}  // namespace
}  // namespace tv
