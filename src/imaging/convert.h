// Pixel layout conversions.
#pragma once

#include "imaging/picture.h"

namespace tv {

// ITU-R BT.709 weights for RGB(A), alpha ignored: (2126 R + 7152 G + 722 B) / 10000, the
// quotient truncated. Grey is copied.
Picture to_grey(const Picture& p);
// Grey g becomes g, g, g; alpha is dropped.
Picture to_rgb(const Picture& p);
// Alpha 255; for textures.
Picture to_rgba(const Picture& p);

}  // namespace tv
