// Symbols as rows of characters, one character a pixel, and shapes with smoothed edges; both
// make layers for `Canvas::Stamp` (face-coloured pixels are transparent).
#pragma once

#include <functional>
#include <span>

#include "Canvas.h"

namespace artwork {

using Rows = std::span<const char* const>;

// A layer from rows of equal length. '.' is transparent; the other characters are the
// palette entries of the legend in Sprite.cpp.
Canvas Sprite(Rows rows);

// Paints `colour` where `inside(x, y)` holds, x and y in pixels with (0.5, 0.5) the centre of
// the top-left pixel; edge pixels get the palette colour nearest to the mix with what is
// beneath in proportion to their coverage, so curves look smooth at 1:1.
void Smooth(Canvas& layer, const std::function<bool(double x, double y)>& inside, Index colour);

}  // namespace artwork
