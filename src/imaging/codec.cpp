/*
 * Picks a decoder for a picture from its first bytes, falling back to the file name's extension,
 * and sends memory buffers, paths and already opened descriptors through one ByteSource-based
 * path. Saving goes the other way: the target path's extension picks the encoder, the whole file
 * is built in memory and then written with stdio. The file also holds helpers the format decoders
 * share: a size check against the decoding limit, a picture that grows row by row, and an
 * out-of-memory error whose text ran_out_of_memory recognises by comparison.
 */
#include "imaging/codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "imaging/codec_formats.h"

namespace tv {

namespace codec {

// Returns an empty string when the picture fits, else a text naming the format and the dimensions.
// channels is the bytes per decoded pixel and stored_row_bytes the length of a row as the format
// stores it; both are checked against MAX_PICTURE_BYTES. BMP, for example, passes 3 and width * 4.
std::string check_size(const char* format, std::uint64_t width, std::uint64_t height,
                       std::uint64_t channels, std::uint64_t stored_row_bytes) {
    std::string dims = std::to_string(width) + " x " + std::to_string(height);
    // A zero side is refused before the limit test, with its own message.
    if (width == 0 || height == 0)
        return std::string(format) + ": picture has no pixels (" + dims + ")";
    // Each factor is below 2^32 and channels below 8, so the products cannot wrap.
    const std::uint64_t bytes = width * height;
    if (bytes > MAX_PICTURE_BYTES / channels || stored_row_bytes > MAX_PICTURE_BYTES)
        return std::string(format) + ": picture of " + dims +
               " pixels is larger than the decoding limit of 512 MiB";
    return {};
}

// The picture starts with no pixels; rows are added with append_row. With a format value of 3, a
// 10000 x 10000 picture would need 300,000,000 bytes, but only 4 MiB is reserved here.
Picture begin_picture(std::uint32_t width, std::uint32_t height, PixelFormat format) {
    Picture p;
    p.width = width;
    p.height = height;
    p.format = format;
    // A first slice only: a damaged file usually fails within its first rows, and then the
    // whole claimed size was never asked for.
    p.pixels.reserve(std::min(std::size_t{width} * height * static_cast<std::size_t>(format),
                              std::size_t{4} << 20));
    return p;
}

// Adds one stride of pixels and returns where the new row starts, or nullptr when memory runs out.
// The first time capacity runs short, the whole height is reserved at once, so later rows need no
// more reallocations.
std::uint8_t* append_row(Picture& p) {
    const std::size_t at = p.pixels.size();
    try {
        if (at + p.stride() > p.pixels.capacity())
            p.pixels.reserve(p.stride() * p.height);
        p.pixels.resize(at + p.stride());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return p.pixels.data() + at;
}

Error out_of_memory() {
    return Error{std::string(memory_text())};
}

// The row must have room for 3 * width bytes, with the grey samples in its first width bytes.
// Example with width 2 and samples a, b: x = 1 fills bytes 3 to 5 with b, then x = 0 fills bytes 0
// to 2 with a.
void widen_grey_row(std::uint8_t* row, std::uint32_t width) {
    // From the end backwards: sample x moves to 3x and later, which has been read already.
    for (std::size_t x = width; x-- > 0;) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = row[x];
}

}  // namespace codec

namespace {

bool starts_with(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> sig) {
    if (b.size() < sig.size())
        return false;
    return std::equal(sig.begin(), sig.end(), b.begin());
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_lower(std::string_view a, std::string_view lower_b) {
    if (a.size() != lower_b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower_b[i])
            return false;
    return true;
}

// Takes the text after the last dot of the file name, with its case kept: "a.tar.BMP" gives "BMP".
// A name such as ".bmp" counts as having no extension.
std::string extension_of(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

}  // namespace

// TIFF is accepted in both byte orders, with 42 for classic files and 43 for BigTIFF.
ImageFormat detect_format(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}))
        return ImageFormat::Png;
    if (starts_with(bytes, {0xff, 0xd8, 0xff}))
        return ImageFormat::Jpeg;
    if (starts_with(bytes, {'B', 'M'}))
        return ImageFormat::Bmp;
    if (starts_with(bytes, {'I', 'I', 42, 0}) || starts_with(bytes, {'M', 'M', 0, 42}) ||
        starts_with(bytes, {'I', 'I', 43, 0}) || starts_with(bytes, {'M', 'M', 0, 43}))
        return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

ImageFormat format_from_extension(std::string_view e) {
    if (equals_lower(e, "png") || equals_lower(e, "apng"))
        return ImageFormat::Png;
    if (equals_lower(e, "jpg") || equals_lower(e, "jpeg") || equals_lower(e, "jfif"))
        return ImageFormat::Jpeg;
    if (equals_lower(e, "bmp"))
        return ImageFormat::Bmp;
    if (equals_lower(e, "tif") || equals_lower(e, "tiff"))
        return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

namespace {

// The signature wins over the hint, so a PNG named .jpg decodes as PNG. With fewer than 16 bytes,
// n is smaller and longer signatures simply fail to match. The seek back to 0 lets every decoder
// start from the beginning.
Expected<Picture> decode_source(ByteSource& src, std::string_view extension_hint,
                                DecodeOptions options) {
    // Every signature fits in the first few bytes.
    std::uint8_t head[16];
    const std::size_t n = src.read(head, sizeof head);
    src.seek(0);
    ImageFormat f = detect_format(std::span<const std::uint8_t>(head, n));
    if (f == ImageFormat::Unknown)
        f = format_from_extension(extension_hint);
    try {
        switch (f) {
            case ImageFormat::Png:
                return codec::decode_png(src, options.rgb);
            case ImageFormat::Jpeg:
                return codec::decode_jpeg(src, options.rgb);
            case ImageFormat::Bmp:
                return codec::decode_bmp(src);
            case ImageFormat::Tiff:
                return codec::decode_tiff(src, options.rgb);
            case ImageFormat::Unknown:
                break;
        }
    } catch (const std::bad_alloc&) {
        // Only our own small allocations around the libraries can end up here.
        return codec::out_of_memory();
    }
    // Reached when neither the signature nor the hint names a known format.
    return Error{"unsupported picture format"};
}

}  // namespace

Expected<Picture> decode_picture(std::span<const std::uint8_t> bytes,
                                 std::string_view extension_hint, DecodeOptions options) {
    MemorySource src(bytes);
    return decode_source(src, extension_hint, options);
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string io_error(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

Expected<Picture> load_picture(const std::filesystem::path& path, std::string_view extension_hint,
                               DecodeOptions options) {
    // The error text from FileSource::open already names the path, so it is passed on as it is.
    Expected<std::unique_ptr<FileSource>> file = FileSource::open(path, options.follow_links);
    if (!file)
        return Error{file.error()};
    return decode_source(*file.value(), extension_hint, options);
}

Expected<Picture> load_picture(const std::filesystem::path& path, DecodeOptions options) {
    return load_picture(path, extension_of(path), options);
}

Expected<Picture> load_picture(UniqueFd fd, std::string_view extension_hint,
                               DecodeOptions options) {
    Expected<std::unique_ptr<FileSource>> file = FileSource::adopt(std::move(fd));
    if (!file)
        return Error{file.error()};
    return decode_source(*file.value(), extension_hint, options);
}

// The format comes from the extension alone. The whole file is encoded in memory before the file
// is opened, so an encoding failure leaves an existing file untouched. Returns true on success.
Expected<bool> save_picture(const Picture& picture, const std::filesystem::path& path,
                            int jpeg_quality) {
    if (picture.empty())
        return Error{"cannot write a picture without pixels"};
    if (picture.pixels.size() != picture.stride() * picture.height)
        return Error{"picture pixel buffer does not match its size"};
    const std::string ext = extension_of(path);
    // Starts as an error, so each case either assigns a result or returns.
    Expected<std::vector<std::uint8_t>> data = Error{};
    switch (format_from_extension(ext)) {
        case ImageFormat::Png:
            data = codec::encode_png(picture);
            break;
        case ImageFormat::Jpeg:
            data = codec::encode_jpeg(picture, jpeg_quality);
            break;
        case ImageFormat::Bmp:
            data = codec::encode_bmp(picture);
            break;
        case ImageFormat::Tiff:
            data = codec::encode_tiff(picture);
            break;
        case ImageFormat::Unknown:
            return Error{ext.empty() ? "no file extension to choose the picture format from"
                                     : "unsupported picture file extension: " + ext};
    }
    if (!data)
        return Error{data.error()};
    File f(std::fopen(path.c_str(), "wb"));
    if (!f)
        return Error{io_error("cannot create", path, errno)};
    const std::vector<std::uint8_t>& out = *data;
    if (std::fwrite(out.data(), 1, out.size(), f.get()) != out.size())
        return Error{io_error("cannot write", path, errno)};
    // Released first so that the deleter does not close the stream again. fclose writes out the
    // buffered bytes, so its failure counts as a failed write.
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0)
        return Error{io_error("cannot write", path, errno)};
    return true;
}

// Works only because out_of_memory builds its text from the same memory_text.
bool ran_out_of_memory(const std::string& error) {
    return error == memory_text();
}

}  // namespace tv
