// BMP through stb_image and stb_image_write, compiled here for BMP alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace tv::codec {
namespace {

// stb_image allocates the decoded picture itself. The one request of exactly the picture's size
// is answered with the memory of the Picture that is to hold it, so that the pixels are decoded
// in place instead of being copied from a second whole picture; everything else goes to malloc.
struct BmpTarget {
    void* data = nullptr;
    std::size_t size = 0;
    bool taken = false;
};
thread_local BmpTarget* bmp_target = nullptr;

void* bmp_malloc(std::size_t n) {
    if (bmp_target != nullptr && !bmp_target->taken && n == bmp_target->size) {
        bmp_target->taken = true;
        return bmp_target->data;
    }
    return std::malloc(n);
}

void bmp_free(void* p) {
    if (bmp_target != nullptr && p != nullptr && p == bmp_target->data)
        return;
    std::free(p);
}

[[maybe_unused]] void* bmp_realloc(void* p, std::size_t n) {
    // The BMP reader never grows the picture; should it ever, it fails as if out of memory.
    if (bmp_target != nullptr && p != nullptr && p == bmp_target->data)
        return nullptr;
    return std::realloc(p, n);
}

}  // namespace
}  // namespace tv::codec

#define STBI_MALLOC(sz) tv::codec::bmp_malloc(sz)
#define STBI_FREE(p) tv::codec::bmp_free(p)
#define STBI_REALLOC(p, newsz) tv::codec::bmp_realloc(p, newsz)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "imaging/codec.h"
#include "imaging/codec_formats.h"

namespace tv::codec {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// stb_image reads past the end of a BMP as zeros, so a cut-off file would come back as a
// picture with a black bottom; the header (b, the first bytes) tells how long the pixel data has
// to be, file_size how long it is.
std::string check_complete(std::span<const std::uint8_t> b, std::uint64_t file_size) {
    if (b.size() < 26)
        return "BMP: data is truncated";
    const std::uint32_t offset = le32(b.data() + 10);
    const std::uint32_t header = le32(b.data() + 14);
    std::uint64_t w = 0, h = 0, bpp = 0, compression = 0;
    if (header == 12) {
        w = le16(b.data() + 18);
        h = le16(b.data() + 20);
        bpp = le16(b.data() + 24);
    } else {
        if (b.size() < 34)
            return "BMP: data is truncated";
        w = static_cast<std::uint32_t>(
            std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b.data() + 18)))));
        h = static_cast<std::uint32_t>(
            std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b.data() + 22)))));
        bpp = le16(b.data() + 28);
        compression = le32(b.data() + 30);
    }
    // Only uncompressed and bit-field layouts are read; stb_image would allocate the whole
    // picture before noticing anything else.
    if (compression != 0 && compression != 3)
        return "BMP: unsupported compression";
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return "BMP: unsupported bit depth";
    const std::uint64_t row = (w * bpp + 31) / 32 * 4;
    if (h != 0 && row > (UINT64_MAX - offset) / h)
        return "BMP: corrupt header";
    if (std::uint64_t{offset} + row * h > file_size)
        return "BMP: data is truncated";
    return {};
}

int source_read(void* user, char* data, int size) {
    if (size <= 0)
        return 0;
    return static_cast<int>(
        static_cast<ByteSource*>(user)->read(data, static_cast<std::size_t>(size)));
}

// A negative count steps back.
void source_skip(void* user, int n) {
    auto* src = static_cast<ByteSource*>(user);
    const std::uint64_t at = src->tell();
    if (n < 0)
        src->seek(at >= static_cast<std::uint64_t>(-static_cast<std::int64_t>(n))
                      ? at - static_cast<std::uint64_t>(-static_cast<std::int64_t>(n))
                      : 0);
    else
        src->seek(at + static_cast<std::uint64_t>(n));
}

int source_eof(void* user) {
    auto* src = static_cast<ByteSource*>(user);
    return src->tell() >= src->size() ? 1 : 0;
}

constexpr stbi_io_callbacks SOURCE_CALLBACKS = {source_read, source_skip, source_eof};

void append_bytes(void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
    auto* d = static_cast<std::uint8_t*>(data);
    v->insert(v->end(), d, d + size);
}

// stb_image's reason for the last failure on this thread; its "outofmem" in our own words.
Error failure() {
    const std::string_view reason = stbi_failure_reason();
    if (reason == "outofmem")
        return out_of_memory();
    return Error{"BMP: " + std::string(reason)};
}

}  // namespace

Expected<Picture> decode_bmp(ByteSource& src) {
    std::uint8_t head[34];
    const std::size_t head_size = src.read(head, sizeof head);
    src.seek(0);
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_callbacks(&SOURCE_CALLBACKS, &src, &w, &h, &comp))
        return failure();
    // A top-down file reports its height negative here.
    const auto uw = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(w)));
    const auto uh = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(h)));
    std::string err = check_size("BMP", uw, uh, 3, uw * 4);
    if (!err.empty())
        return Error{err};
    err = check_complete(std::span<const std::uint8_t>(head, head_size), src.size());
    if (!err.empty())
        return Error{err};
    Picture out = make_picture(static_cast<std::uint32_t>(uw), static_cast<std::uint32_t>(uh),
                               PixelFormat::Rgb);
    BmpTarget target{out.pixels.data(), out.pixels.size(), false};
    src.seek(0);
    bmp_target = &target;
    stbi_uc* px = stbi_load_from_callbacks(&SOURCE_CALLBACKS, &src, &w, &h, &comp, 3);
    bmp_target = nullptr;
    if (px == nullptr)
        return failure();
    if (px != out.pixels.data()) {
        // Only if the reader asked for a size other than the one it announced.
        const bool same_size =
            static_cast<std::uint64_t>(w) == uw && static_cast<std::uint64_t>(h) == uh;
        if (same_size)
            std::memcpy(out.pixels.data(), px, out.pixels.size());
        stbi_image_free(px);
        if (!same_size)
            return Error{"BMP: the picture size changed while reading"};
    }
    return out;
}

// The longest header the writer puts before the rows (the one of a picture with alpha).
constexpr std::uint64_t BMP_HEADER_MAX = 14 + 124;

Expected<std::vector<std::uint8_t>> encode_bmp(const Picture& p) {
    if (p.width > INT32_MAX || p.height > INT32_MAX)
        return Error{"BMP: picture is too large"};
    std::vector<std::uint8_t> bytes;
    try {
        // The whole file at once: grown by doubling, a large page would need up to three times
        // its size while it is written. Rows are 3 bytes a pixel (4 with alpha), padded to 4.
        const std::uint64_t pixel_bytes = p.channels() == 4 ? 4 : 3;
        bytes.reserve(BMP_HEADER_MAX +
                      p.height * ((p.width * pixel_bytes + 3) & ~std::uint64_t{3}));
        if (!stbi_write_bmp_to_func(append_bytes, &bytes, static_cast<int>(p.width),
                                    static_cast<int>(p.height), static_cast<int>(p.channels()),
                                    p.pixels.data()))
            return Error{"BMP: cannot encode the picture"};
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
    return bytes;
}

}  // namespace tv::codec
