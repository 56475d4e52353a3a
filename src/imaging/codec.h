// Reading and writing picture files: PNG, JPEG, BMP and TIFF, the format recognised from the
// content (else from the extension), every layout converted to 8-bit grey or RGB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/unique_fd.h"
#include "imaging/picture.h"

namespace tv {

// One decoded picture may hold at most this much pixel data; checked before allocating.
inline constexpr std::uint64_t MAX_PICTURE_BYTES = 512ull * 1024 * 1024;

enum class ImageFormat { Png, Jpeg, Bmp, Tiff, Unknown };

struct DecodeOptions {
    // Grey pictures come out as 8-bit RGB as well, widened row by row while they are decoded,
    // so that no second whole picture is ever made for the conversion.
    bool rgb = false;
    // False: a path whose last part is a symbolic link fails instead of reading the link's
    // target (load_picture only).
    bool follow_links = true;
};

// From the leading bytes; Unknown when no signature matches.
ImageFormat detect_format(std::span<const std::uint8_t> bytes);
// From a file extension without dot, any letter case ("jpg", "TIF", also "apng", "jfif");
// Unknown otherwise.
ImageFormat format_from_extension(std::string_view extension);

// Whether a decoding failed for want of memory rather than for the file: every codec then gives
// the program's own memory text.
bool ran_out_of_memory(const std::string& error);

// Decodes to 8-bit grey (grey files) or 8-bit RGB (everything else). Orientation metadata is
// not applied. extension_hint is used only when the content matches no signature.
// Alpha is dropped (the colour samples are kept as stored), 16-bit samples are scaled to 8 bits,
// palettes are expanded to RGB, CMYK becomes RGB. A damaged, cut-short or unsupported file, or
// one whose header claims more than MAX_PICTURE_BYTES, fails with a text that starts with the
// format's name ("PNG: …"); the size is checked before any pixel memory is allocated.
// Safe to call from any thread. Never throws: a picture whose memory cannot be had fails too.
Expected<Picture> decode_picture(std::span<const std::uint8_t> bytes,
                                 std::string_view extension_hint = {}, DecodeOptions options = {});
// Decodes from the open file, read piece by piece (never copied whole into memory). Anything but
// a regular file fails at once without blocking (see FileSource::open), and a file whose first
// bytes match no signature, with no usable hint, fails after a few KiB have been read.
Expected<Picture> load_picture(const std::filesystem::path& path, std::string_view extension_hint,
                               DecodeOptions options = {});
// The same with the extension of the file name as the hint.
Expected<Picture> load_picture(const std::filesystem::path& path, DecodeOptions options = {});
// Decodes from a file the caller opened (see FileSource::adopt), read piece by piece as above.
Expected<Picture> load_picture(UniqueFd fd, std::string_view extension_hint,
                               DecodeOptions options = {});

// Writes grey, RGB or RGBA pixels in the format the path's extension names, in any letter case
// (png/apng, jpg/jpeg/jfif, tif/tiff, bmp); RGBA keeps its alpha except in JPEG. An unknown or
// missing extension is an error and creates no file. jpeg_quality 1..100 applies to JPEG only.
Expected<bool> save_picture(const Picture& picture, const std::filesystem::path& path,
                            int jpeg_quality = 90);

}  // namespace tv
