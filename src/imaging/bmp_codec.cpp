// BMP through stb_image and stb_image_write, compiled here for BMP alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
// picture with a black bottom; the header tells how long the pixel data has to be.
std::string check_complete(std::span<const std::uint8_t> b) {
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
    if (std::uint64_t{offset} + row * h > b.size())
        return "BMP: data is truncated";
    return {};
}

void append_bytes(void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
    auto* d = static_cast<std::uint8_t*>(data);
    v->insert(v->end(), d, d + size);
}

}  // namespace

Expected<Picture> decode_bmp(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return Error{"BMP: file is too large"};
    const auto len = static_cast<int>(bytes.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp))
        return Error{std::string("BMP: ") + stbi_failure_reason()};
    // A top-down file reports its height negative here.
    const auto uw = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(w)));
    const auto uh = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(h)));
    std::string err = check_size("BMP", uw, uh, 3, uw * 4);
    if (!err.empty())
        return Error{err};
    err = check_complete(bytes);
    if (!err.empty())
        return Error{err};
    stbi_uc* px = stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, 3);
    if (px == nullptr)
        return Error{std::string("BMP: ") + stbi_failure_reason()};
    Picture out = make_picture(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                               PixelFormat::Rgb);
    std::memcpy(out.pixels.data(), px, out.pixels.size());
    stbi_image_free(px);
    return out;
}

Expected<std::vector<std::uint8_t>> encode_bmp(const Picture& p) {
    if (p.width > INT32_MAX || p.height > INT32_MAX)
        return Error{"BMP: picture is too large"};
    std::vector<std::uint8_t> bytes;
    if (!stbi_write_bmp_to_func(append_bytes, &bytes, static_cast<int>(p.width),
                                static_cast<int>(p.height), static_cast<int>(p.channels()),
                                p.pixels.data()))
        return Error{"BMP: cannot encode the picture"};
    return bytes;
}

}  // namespace tv::codec
