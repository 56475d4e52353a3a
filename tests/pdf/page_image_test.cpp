/*
 * Tests the pixel side of redaction and the page JPEG encoder. It covers how a redaction's
 * fractional corners become a pixel box, how boxes are burned black into a copy of a picture, and
 * the byte layout of the baseline JPEG from encode_page_jpeg, including its quantisation and
 * Huffman tables. Passing the boxes straight to the encoder must give the same bytes as encoding a
 * burned copy.
 */
#include "pdf/page_image.h"

#include <gtest/gtest.h>

#include "pdf/pdf_test_util.h"

namespace tv {
namespace {

using testing::decode_jpeg;
using testing::test_page;

Annotation redaction(std::vector<Point> pts, Rgb colour = {0, 0, 0}) {
    Annotation a;
    a.kind = AnnotationKind::Redact;
    a.points = std::move(pts);
    a.colour = colour;
    return a;
}

// Corners are scaled by the picture size, with the smaller coordinate floored and the larger
// ceiled, then cut to the picture: 0.1234 × 1000 = 123.4 → 123 and 0.6001 × 1000 = 600.1 → 601.
// Corner order does not matter, and one point gives the single pixel that contains it.
TEST(RedactionBox, TouchedPixelsCutToThePicture) {
    const struct {
        const char* name;
        std::vector<Point> pts;
        PixelBox box;
    } cases[] = {
        {"floor and ceil", {{0.1234f, 0.5f}, {0.2f, 0.6001f}}, {123, 500, 200, 601}},
        {"bottom right first", {{0.2f, 0.6001f}, {0.1234f, 0.5f}}, {123, 500, 200, 601}},
        {"partly outside", {{-0.5f, -0.5f}, {0.25f, 0.5f}}, {0, 0, 250, 500}},
        {"beyond the right edge", {{0.9f, 0.1f}, {1.7f, 1.2f}}, {900, 100, 1000, 1000}},
        {"one point inside a pixel", {{0.1234f, 0.5005f}}, {123, 500, 124, 501}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redaction_box(redaction(c.pts), 1000, 1000), c.box) << c.name;
    }
    // A box is empty when it lies wholly off the page, when there are no points, or when a point
    // sits exactly on a pixel edge so that floor and ceil meet.
    const struct {
        const char* name;
        std::vector<Point> pts;
    } empty[] = {
        {"wholly right of the page", {{1.5f, 0.2f}, {2.0f, 0.4f}}},
        {"wholly left of the page", {{-0.5f, 0.2f}, {-0.1f, 0.4f}}},
        {"one point on a pixel edge", {{0.123f, 0.5f}}},
        {"equal corners on an edge", {{0.5f, 0.5f}, {0.5f, 0.5f}}},
        {"no points", {}},
    };
    for (const auto& c : empty) {
        EXPECT_TRUE(redaction_box(redaction(c.pts), 1000, 1000).empty()) << c.name;
    }
}

TEST(BurnRedactions, BlackBoxInACopyWhateverTheColour) {
    for (const PixelFormat fmt : {PixelFormat::Grey, PixelFormat::Rgb}) {
        // On this 40 × 20 picture the redaction from (0.25, 0.5) to (0.5, 1.0) covers x 10 to 19
        // and y 10 to 19. The yellow colour and the pen are ignored, and the box is black in every
        // channel.
        const Picture original = testing::solid_page(40, 20, fmt, 200);
        const Picture before = original;
        Annotation pen;
        pen.kind = AnnotationKind::Pen;
        pen.points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
        const Picture burned = burn_redactions(
            original, {pen, redaction({{0.25f, 0.5f}, {0.5f, 1.0f}}, {250, 204, 21})});
        EXPECT_EQ(original.pixels, before.pixels) << "the shared picture is never changed";
        ASSERT_EQ(burned.format, fmt);
        const std::size_t ch = burned.channels();
        for (std::uint32_t y = 0; y < 20; ++y) {
            for (std::uint32_t x = 0; x < 40; ++x) {
                const bool inside = x >= 10 && x < 20 && y >= 10;
                for (std::size_t c = 0; c < ch; ++c) {
                    ASSERT_EQ(burned.row(y)[x * ch + c], inside ? 0 : 200) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(burn_redactions(original, {pen}).pixels, original.pixels);
    }
    // RGBA comes back as RGB with three bytes per pixel, so row(3)[9] is pixel x = 3, outside the
    // 2 × 2 box, and keeps 90.
    Picture rgba = testing::solid_page(4, 4, PixelFormat::Rgba, 90);
    const Picture out = burn_redactions(rgba, {redaction({{0.0f, 0.0f}, {0.5f, 0.5f}})});
    EXPECT_EQ(out.format, PixelFormat::Rgb);
    EXPECT_EQ(out.row(0)[0], 0);
    EXPECT_EQ(out.row(3)[9], 90);
}

// Segment markers up to and including SOS.
std::vector<std::uint8_t> header_markers(const std::vector<std::uint8_t>& b) {
    // Starts with the second byte (SOI's marker code), then hops from segment to segment. A length
    // field counts its own two bytes but not the marker, so the next marker is at at + 2 + length.
    // The walk stops at SOS, because entropy-coded data follows it.
    std::vector<std::uint8_t> out{b.at(1)};
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        out.push_back(b[at + 1]);
        if (b[at + 1] == 0xDA) {
            break;
        }
        at += 2 + ((std::size_t{b[at + 2]} << 8) | b[at + 3]);
    }
    return out;
}

std::size_t find_segment(const std::vector<std::uint8_t>& b, std::uint8_t marker, int nth = 0) {
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        // nth is decremented only on a match, so nth = 1 returns the second segment with this
        // marker. The result is npos if no match comes before SOS.
        if (b[at + 1] == marker && nth-- == 0) {
            return at;
        }
        if (b[at + 1] == 0xDA) {
            break;
        }
        at += 2 + ((std::size_t{b[at + 2]} << 8) | b[at + 3]);
    }
    return std::string::npos;
}

// Base quantisation tables in natural row order. The test scales them by quality and compares
// them, in zigzag order, with the DQT segments.
constexpr std::uint8_t LUMINANCE[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t CHROMINANCE[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// ZIGZAG[i] is the natural index of the i-th entry as a DQT segment stores it.
constexpr int ZIGZAG[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

TEST(EncodePageJpeg, JfifHeaderSegmentOrderAndTables) {
    const std::uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    for (const int quality : {65, 85, 95}) {
        for (const PixelFormat fmt : {PixelFormat::Rgb, PixelFormat::Grey}) {
            const bool grey = fmt == PixelFormat::Grey;
            const auto jpeg = encode_page_jpeg(test_page(37, 23, fmt), {}, quality);
            ASSERT_TRUE(jpeg.ok()) << jpeg.error();
            const auto& b = jpeg.value().bytes;
            EXPECT_EQ(jpeg.value().grey, grey);
            ASSERT_GT(b.size(), sizeof head);
            EXPECT_TRUE(std::equal(std::begin(head), std::end(head), b.begin()));
            EXPECT_EQ(b[b.size() - 2], 0xFF);
            EXPECT_EQ(b[b.size() - 1], 0xD9);
            const std::vector<std::uint8_t> order =
                grey ? std::vector<std::uint8_t>{0xD8, 0xE0, 0xC0, 0xDB, 0xC4, 0xC4, 0xDA}
                     : std::vector<std::uint8_t>{0xD8, 0xE0, 0xC0, 0xDB, 0xDB,
                                                 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
            // Grey needs one quantisation table plus one DC and one AC Huffman table, while colour
            // needs two of each.
            EXPECT_EQ(header_markers(b), order);

            // Frame: 8 bits, 23 x 37, components 1..3 all sampled 1 x 1.
            const std::size_t sof = find_segment(b, 0xC0);
            EXPECT_EQ(b[sof + 4], 8);
            EXPECT_EQ((b[sof + 5] << 8) | b[sof + 6], 23);
            EXPECT_EQ((b[sof + 7] << 8) | b[sof + 8], 37);
            // Offset 4 past the marker is the sample precision, 5–6 the height and 7–8 the width,
            // so test_page(37, 23) reads 23 and then 37.
            ASSERT_EQ(b[sof + 9], grey ? 1 : 3);
            for (int c = 0; c < b[sof + 9]; ++c) {
                EXPECT_EQ(b[sof + 10 + 3 * c], c + 1);
                EXPECT_EQ(b[sof + 11 + 3 * c], 0x11);
                // Each component has id c + 1, 1 × 1 sampling (0x11), and quantisation table 0 for
                // luminance or 1 for chrominance.
                EXPECT_EQ(b[sof + 12 + 3 * c], c == 0 ? 0 : 1);
            }

            // For q = 85, s = 200 − 170 = 30, so a base value of 16 becomes (16 × 30 + 50) / 100 =
            // 5, clamped to 1..255.
            const int s = quality < 50 ? 5000 / quality : 200 - 2 * quality;
            for (int t = 0; t < (grey ? 1 : 2); ++t) {
                const std::size_t dqt = find_segment(b, 0xDB, t);
                // Length 67 is two length bytes, one precision/id byte and 64 entries.
                ASSERT_EQ((b[dqt + 2] << 8) | b[dqt + 3], 67);
                EXPECT_EQ(b[dqt + 4], t);  // 8-bit entries, table t
                for (int i = 0; i < 64; ++i) {
                    const int v = (t == 0 ? LUMINANCE : CHROMINANCE)[ZIGZAG[i]];
                    const int expected = std::clamp((v * s + 50) / 100, 1, 255);
                    ASSERT_EQ(b[dqt + 5 + static_cast<std::size_t>(i)], expected)
                        << "q " << quality << " table " << t << " entry " << i;
                }
            }

            // Typical Huffman tables: class/id and the code-length counts.
            const struct {
                std::uint8_t tc_th;
                std::uint8_t bits[16];
            } typical[] = {
                {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
                {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}},
                {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
                {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
            };
            // tc_th holds the class in the high nibble (0 for DC, 1 for AC) and the table id in
            // the low nibble. bits counts the codes of each length from 1 to 16.
            for (int t = 0; t < (grey ? 2 : 4); ++t) {
                const std::size_t dht = find_segment(b, 0xC4, t);
                ASSERT_NE(dht, std::string::npos);
                const auto& want = typical[t];
                EXPECT_EQ(b[dht + 4], want.tc_th);
                EXPECT_TRUE(std::equal(want.bits, want.bits + 16, b.begin() + dht + 5)) << t;
            }
        }
    }
    // q 85: the first row of the luminance table becomes 5 3 3 5 7 12 15 18.
    const auto q85 = encode_page_jpeg(test_page(8, 8, PixelFormat::Grey), {}, 85);
    const auto& b = q85.value().bytes;
    const std::size_t dqt = find_segment(b, 0xDB);
    const std::uint8_t row[8] = {5, 3, 3, 5, 7, 12, 15, 18};
    for (int x = 0; x < 8; ++x) {
        int zz = 0;
        while (ZIGZAG[zz] != x) {
            ++zz;
        }
        EXPECT_EQ(b[dqt + 5 + static_cast<std::size_t>(zz)], row[x]);
    }
}

TEST(EncodePageJpeg, BurnsRedactionsRowByRowLikeACopy) {
    for (const PixelFormat fmt : {PixelFormat::Rgb, PixelFormat::Grey, PixelFormat::Rgba}) {
        const Picture page = test_page(300, 200, fmt, 210);
        const std::vector<Annotation> anns = {redaction({{0.1f, 0.1f}, {0.4f, 0.5f}}),
                                              redaction({{0.3f, 0.45f}, {0.9f, 0.6f}})};
        const auto boxes = redaction_boxes(anns, page.width, page.height);
        ASSERT_EQ(boxes.size(), 2u);
        const auto streamed = encode_page_jpeg(page, boxes, 85);
        const auto copied = encode_page_jpeg(burn_redactions(page, anns), {}, 85);
        ASSERT_TRUE(streamed.ok() && copied.ok());
        // Burning rows while streaming must match encoding a burned copy byte for byte, for grey,
        // RGB and RGBA input alike. Only grey input yields a grey JPEG.
        EXPECT_EQ(streamed.value().bytes, copied.value().bytes) << static_cast<int>(fmt);
        EXPECT_EQ(streamed.value().grey, fmt == PixelFormat::Grey);

        // The covered pixels are gone from the image itself (away from the edge, where JPEG
        // ringing mixes in the neighbours).
        const Picture decoded =
            decode_jpeg(std::string(streamed.value().bytes.begin(), streamed.value().bytes.end()));
        const std::size_t ch = decoded.channels();
        // The first box covers x 30 to 119 and y 20 to 99. The checked area stays 8 pixels, one
        // JPEG block, inside it and allows values up to 12.
        for (std::uint32_t y = 28; y < 92; ++y) {
            for (std::uint32_t x = 38; x < 112; ++x) {
                for (std::size_t c = 0; c < ch; ++c) {
                    ASSERT_LE(decoded.row(y)[x * ch + c], 12) << x << "," << y;
                }
            }
        }
    }
}

TEST(EncodePageJpeg, CodecRefusals) {
    // JPEG stores width and height in 16 bits, so 70000 columns cannot be encoded and the error
    // names the dimension. An empty picture also fails with a message.
    const auto wide = encode_page_jpeg(testing::solid_page(70000, 1, PixelFormat::Rgb, 9), {}, 85);
    ASSERT_FALSE(wide.ok());
    EXPECT_NE(wide.error().find("dimension"), std::string::npos) << wide.error();
    const auto empty = encode_page_jpeg(Picture{}, {}, 85);
    ASSERT_FALSE(empty.ok());
    EXPECT_FALSE(empty.error().empty());
}

}  // namespace
}  // namespace tv
