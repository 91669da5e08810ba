// True-colour pictures with transparency as PNG files (the desktop's icon theme).
#pragma once

#include <string>

#include "Vector.h"

namespace artwork {

// Writes 8-bit RGBA; false, with nothing left behind, on failure.
bool WritePng(const VectorImage& image, const std::string& path);

}  // namespace artwork
