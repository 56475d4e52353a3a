// Resampling: the triangle-filter resize, the area-averaging thumbnail resize and the reduction
// by a power of two.
#pragma once

#include <cstdint>

#include "imaging/picture.h"

namespace tv {

// Separable triangle (linear) filter whose support widens with the scale when shrinking:
// columns first, then rows; output sample i is centred on (i + 0.5) * ratio - 0.5 and weighs the
// input samples closer than max(ratio, 1) by 1 - distance / max(ratio, 1), normalised, in single
// precision; the result is clamped and rounded half away from zero. The same size is a copy.
// Same pixel layout as the input.
Picture resize_triangle(const Picture& p, std::uint32_t width, std::uint32_t height);
// resize_triangle(to_grey(p), width, height), byte for byte, without the full-size grey picture
// in between: each input row is made grey as the resize reaches it.
Picture resize_triangle_grey(const Picture& p, std::uint32_t width, std::uint32_t height);

// Each target pixel averages the source area it covers when shrinking (partly covered source
// pixels count by the covered fraction); bilinear between pixel centres when enlarging; each
// axis on its own. Exact integer arithmetic, rounded half up. Same pixel layout as the input.
// A large picture is shrunk in bands of rows on up to four threads.
Picture resize_thumbnail(const Picture& p, std::uint32_t width, std::uint32_t height);

// The picture reduced by 2^level on both axes, ceil(width / 2^level) x ceil(height / 2^level)
// pixels: each is the mean of its block of 2^level x 2^level source pixels, rounded half up,
// where the blocks of the last column and row hold only what is left of the picture. Level 0
// is a copy. Same pixel layout as the input. A large picture is reduced in bands of rows on up
// to four threads.
Picture reduce_by_power_of_two(const Picture& p, unsigned level);

}  // namespace tv
