// The per-format halves of the picture codec, behind codec.h: each decoder takes the whole file in
// memory and each encoder returns the whole file, so that only codec.cpp touches the file system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "imaging/picture.h"

namespace tv::codec {

// The size check every decoder makes from the header, before any pixel memory exists: the
// decoded picture and one row of the stored layout must each stay within MAX_PICTURE_BYTES.
// Returns an empty text when the size is acceptable.
std::string check_size(const char* format, std::uint64_t width, std::uint64_t height,
                       std::uint64_t channels, std::uint64_t stored_row_bytes);

// A picture whose memory is reserved but not yet touched; rows are added one by one with
// append_row, so a file that breaks off early never fills the whole reservation.
Picture begin_picture(std::uint32_t width, std::uint32_t height, PixelFormat format);
std::uint8_t* append_row(Picture& p);

Expected<Picture> decode_png(std::span<const std::uint8_t> bytes);
Expected<Picture> decode_jpeg(std::span<const std::uint8_t> bytes);
Expected<Picture> decode_bmp(std::span<const std::uint8_t> bytes);
Expected<Picture> decode_tiff(std::span<const std::uint8_t> bytes);

// Grey, RGB or RGBA in; the file's bytes out.
Expected<std::vector<std::uint8_t>> encode_png(const Picture& p);
Expected<std::vector<std::uint8_t>> encode_jpeg(const Picture& p, int quality);
Expected<std::vector<std::uint8_t>> encode_bmp(const Picture& p);
Expected<std::vector<std::uint8_t>> encode_tiff(const Picture& p);

}  // namespace tv::codec
