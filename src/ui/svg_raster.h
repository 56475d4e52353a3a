// Rasterising the single-colour icon drawings with librsvg, which is opened at the first use
// rather than linked. Shared by the program and by the build step that rasterises the icons at
// their usual size ahead of time.
#pragma once

#include <string>

namespace tv {

// The icon document with its root element filled white: the drawings carry no colour, so that a
// tint can give them any.
std::string white_drawing(std::string svg);

// White RGBA pixels with the drawing's coverage in alpha, size x size; empty on failure. Any
// thread.
std::string rasterise_svg(const std::string& svg, int size);

}  // namespace tv
