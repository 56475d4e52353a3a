// Automatic straightening: finds the skew of a page's text lines, turns the page straight and
// cuts away the scanner background around the sheet.
// Layer: straightening engine; uses imaging/ only, never the application.
#pragma once

#include <optional>

#include "imaging/picture.h"

namespace tv {

struct StraightenResult {
    Picture picture;  // RGB when turned, else the input's layout; cropped when a crop was found
    float source_size[2]{};  // W0, H0 of the input picture in pixels
    float rotation = 0.0f;   // radians the content was turned by; 0 when not turned
    float crop[4]{};         // x, y, width, height in pixels of the turned picture
};

// None when the page needs neither a turn nor a crop. Pure; safe on any thread.
std::optional<StraightenResult> straighten(const Picture& picture);

}  // namespace tv
