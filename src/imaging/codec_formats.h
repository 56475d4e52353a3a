// The per-format halves of the picture codec, behind codec.h: each decoder reads its file through a
// ByteSource and each encoder returns the whole file, so that only codec.cpp opens files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "imaging/byte_source.h"
#include "imaging/picture.h"

namespace tv::codec {

// The size check every decoder makes from the header, before any pixel memory exists: the
// decoded picture and one row of the stored layout must each stay within MAX_PICTURE_BYTES.
// Returns an empty text when the size is acceptable.
std::string check_size(const char* format, std::uint64_t width, std::uint64_t height,
                       std::uint64_t channels, std::uint64_t stored_row_bytes);

// A picture whose memory is reserved but not yet touched; rows are added one by one with
// append_row, so a file that breaks off early never fills the whole reservation. append_row
// gives nullptr when the memory cannot be had; it never throws, since decoders call it between
// the calls of C libraries that must be cleaned up.
Picture begin_picture(std::uint32_t width, std::uint32_t height, PixelFormat format);
std::uint8_t* append_row(Picture& p);

// The failure of a codec whose memory ran out, in the program's own words: a library's text for
// it ("Insufficient memory (case 0)") means nothing to the user and is never translated.
Error out_of_memory();

// Grey samples at the start of row become grey RGB triples of the same row, in place.
void widen_grey_row(std::uint8_t* row, std::uint32_t width);

// Each reads from the source's current position, which is the start of the file. `rgb` as in
// DecodeOptions.
Expected<Picture> decode_png(ByteSource& src, bool rgb);
Expected<Picture> decode_jpeg(ByteSource& src, bool rgb);
Expected<Picture> decode_bmp(ByteSource& src);
Expected<Picture> decode_tiff(ByteSource& src, bool rgb);

// Grey, RGB or RGBA in; the file's bytes out.
Expected<std::vector<std::uint8_t>> encode_png(const Picture& p);
Expected<std::vector<std::uint8_t>> encode_jpeg(const Picture& p, int quality);
Expected<std::vector<std::uint8_t>> encode_bmp(const Picture& p);
Expected<std::vector<std::uint8_t>> encode_tiff(const Picture& p);

}  // namespace tv::codec
