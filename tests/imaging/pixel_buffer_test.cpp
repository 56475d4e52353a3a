// The pixel storage of pictures: reads like a byte vector, keeps large pictures in mappings of
// their own and gives them back to the system when the last owner lets go.
#include "imaging/pixel_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/picture.h"

namespace tv {
namespace {

constexpr std::size_t BIG = PixelBuffer::MAPPED_MIN_BYTES;

bool all_zero(const PixelBuffer& b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; });
}

TEST(PixelBuffer, NewBytesAreZeroAndBigBuffersAreMapped) {
    struct Case {
        std::size_t size;
        bool mapped;
    } cases[] = {{0, false}, {1, false}, {BIG - 1, false}, {BIG, true}, {26099520, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::size_t before = pixel_bytes_mapped();
        {
            PixelBuffer b(c.size);
            EXPECT_EQ(b.size(), c.size);
            EXPECT_EQ(b.empty(), c.size == 0);
            EXPECT_EQ(b.mapped(), c.mapped);
            EXPECT_EQ(b.end() - b.begin(), static_cast<std::ptrdiff_t>(c.size));
            EXPECT_TRUE(all_zero(b));
            EXPECT_EQ(pixel_bytes_mapped() > before, c.mapped);
            EXPECT_GE(pixel_bytes_mapped(), before + (c.mapped ? c.size : 0));
        }
        EXPECT_EQ(pixel_bytes_mapped(), before) << "dropped, so given back";
    }
}

TEST(PixelBuffer, CopiesAreDeepAndMovesHandOver) {
    for (std::size_t size : {std::size_t{5}, BIG + 3}) {
        SCOPED_TRACE(size);
        PixelBuffer a(size);
        for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<std::uint8_t>(i * 7);
        }
        PixelBuffer copy = a;
        EXPECT_EQ(copy, a);
        EXPECT_NE(copy.data(), a.data());
        copy[size - 1] ^= 0xFF;
        EXPECT_FALSE(copy == a) << "writing the copy leaves the original";

        const std::uint8_t* storage = a.data();
        PixelBuffer moved = std::move(a);
        EXPECT_EQ(moved.data(), storage);
        EXPECT_TRUE(a.empty());  // NOLINT: a moved-from buffer is empty by contract
        a = moved;
        EXPECT_EQ(a, moved);
    }
}

TEST(PixelBuffer, ReadsLikeAByteVector) {
    PixelBuffer b = {1, 2, 3};
    EXPECT_EQ(b, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(b == (std::vector<std::uint8_t>{1, 2}));
    const std::vector<std::uint8_t> back = b;
    EXPECT_EQ(back, (std::vector<std::uint8_t>{1, 2, 3}));
    b = std::vector<std::uint8_t>{9};
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], 9);
    std::fill(b.begin(), b.end(), std::uint8_t{4});
    EXPECT_EQ(b, PixelBuffer(1, 4));
}

// Growing keeps the bytes and adds zeros, also where a mapped buffer once held other bytes; a
// decoder fills a picture this way, a slice at a time.
TEST(PixelBuffer, GrowingKeepsTheBytesAndAddsZeros) {
    PixelBuffer b;
    b.reserve(1000);
    b.resize(600);
    std::fill(b.begin(), b.end(), std::uint8_t{0xAB});
    b.reserve(3 * BIG);  // from the heap into a mapping
    EXPECT_TRUE(b.mapped());
    b.resize(2 * BIG);
    std::fill(b.begin() + 600, b.end(), std::uint8_t{0xCD});
    b.resize(10);
    b.resize(3 * BIG);  // the bytes past 10 were written once: they must read as zero again
    EXPECT_TRUE(std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t v) { return v == 0xAB; }));
    EXPECT_TRUE(std::all_of(b.begin() + 10, b.end(), [](std::uint8_t v) { return v == 0; }));
    b[3 * BIG - 1] = 0x11;
    b.reserve(40 * BIG);  // a bigger mapping takes the pages over
    b.resize(40 * BIG);
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(b[3 * BIG - 1], 0x11);
    EXPECT_EQ(b[40 * BIG - 1], 0);
}

TEST(PixelBuffer, TruncateGivesTheRestBack) {
    PixelBuffer b(8 * BIG, 3);
    const std::size_t before = pixel_bytes_mapped();
    b.truncate(BIG);
    EXPECT_EQ(b.size(), BIG);
    EXPECT_EQ(b[BIG - 1], 3);
    EXPECT_EQ(pixel_bytes_mapped() + 7 * BIG, before);
    b.truncate(0);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(pixel_bytes_mapped() + 8 * BIG, before);
}

// A shared page picture keeps its memory as long as anyone (a page, a worker) holds it.
TEST(PixelBuffer, SharedPictureGoesBackWithItsLastOwner) {
    const std::size_t before = pixel_bytes_mapped();
    PicturePtr page = share(make_picture(2480, 3508, PixelFormat::Rgb));
    const std::size_t bytes = page->pixels.size();
    PicturePtr worker = page;
    EXPECT_GE(pixel_bytes_mapped(), before + bytes);
    page.reset();
    EXPECT_GE(pixel_bytes_mapped(), before + bytes);
    worker.reset();
    EXPECT_EQ(pixel_bytes_mapped(), before);
}

}  // namespace
}  // namespace tv
