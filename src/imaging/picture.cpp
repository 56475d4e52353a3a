/*
 * Builds a zero-filled picture of width × height pixels, each taking as many bytes as the format's
 * value.
 */
#include "imaging/picture.h"

namespace tv {

Picture make_picture(std::uint32_t width, std::uint32_t height, PixelFormat format) {
    Picture p;
    p.width = width;
    p.height = height;
    p.format = format;
    p.pixels = PixelBuffer(std::size_t{width} * height * static_cast<std::size_t>(format));
    return p;
}

}  // namespace tv
