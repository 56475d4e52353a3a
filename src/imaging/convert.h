// Pixel layout conversions.
#pragma once

#include "imaging/picture.h"

namespace tv {

// ITU-R BT.709 weights for RGB(A); grey is copied.
Picture to_grey(const Picture& p);
Picture to_rgb(const Picture& p);
// Alpha 255; for textures.
Picture to_rgba(const Picture& p);

}  // namespace tv
