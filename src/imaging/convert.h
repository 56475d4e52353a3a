// Pixel layout conversions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/picture.h"

namespace tv {

// ITU-R BT.709 weights for RGB(A), alpha ignored: (2126 R + 7152 G + 722 B) / 10000, the
// quotient truncated. Grey is copied.
Picture to_grey(const Picture& p);
// The same conversion for n packed pixels of the given layout, into n grey bytes; for callers
// that need one row at a time rather than a whole grey picture.
void to_grey_pixels(const std::uint8_t* src, PixelFormat format, std::uint8_t* dst, std::size_t n);
// Grey g becomes g, g, g; alpha is dropped.
Picture to_rgb(const Picture& p);
// Alpha 255; for textures.
Picture to_rgba(const Picture& p);
// The same for n packed pixels of the given layout, into 4 n bytes R, G, B, A; for callers that
// widen a band of rows at a time.
void to_rgba_pixels(const std::uint8_t* src, PixelFormat format, std::uint8_t* dst, std::size_t n);

}  // namespace tv
