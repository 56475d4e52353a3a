// Resampling: the triangle-filter resize and the area-averaging thumbnail resize.
#pragma once

#include <cstdint>

#include "imaging/picture.h"

namespace tv {

// Separable triangle (linear) filter whose support widens with the scale when shrinking.
// Same pixel layout as the input.
Picture resize_triangle(const Picture& p, std::uint32_t width, std::uint32_t height);

// Each target pixel averages the source area it covers when shrinking; bilinear when enlarging.
// Same pixel layout as the input.
Picture resize_thumbnail(const Picture& p, std::uint32_t width, std::uint32_t height);

}  // namespace tv
