// Geometric edits that make a new picture: crop and quarter turns.
#pragma once

#include <cstdint>

#include "imaging/picture.h"

namespace tv {

// The rectangle is clamped to the picture.
Picture crop(const Picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t width,
             std::uint32_t height);
// The same pixels as crop, in p's own buffer: the kept rows move to its start and the memory
// after them goes back.
void crop_in_place(Picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height);
// The pixel at (x, y) goes to (H-1-y, x) clockwise and to (y, W-1-x) counter-clockwise.
Picture rotate_quarter(const Picture& p, bool clockwise);

}  // namespace tv
