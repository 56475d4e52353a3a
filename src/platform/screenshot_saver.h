// Writes the window picture of a screenshot run to the path given on the command line, in the
// format that the path's extension names.
#pragma once

#include <string>

#include "imaging/picture.h"

namespace tv {

// picture: the window's pixels as RGBA, top row first. Missing folders are created first. An
// extension other than png, apng, jpg, jpeg, jfif, tif, tiff or bmp (any letter case) writes
// nothing. Failures are silent: the run ends either way.
void screenshot_saver(const std::string& path, const Picture& picture);

}  // namespace tv
