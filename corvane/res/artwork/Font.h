// The pictures' own lettering: a small proportional face of one-pixel strokes, seven pixels
// from the baseline to the top of a capital (the size the panel's own text comes out at),
// two below for descenders. Only the letters the pictures use are drawn.
#pragma once

#include <string_view>

#include "Canvas.h"

namespace artwork {

inline constexpr int kCapHeight = 7;

int TextWidth(std::string_view text);
// `top` is the row of a capital's top; the baseline is kCapHeight rows below it.
void DrawText(Canvas& c, int x, int top, std::string_view text, Index colour);
// The engraved grey of disabled text.
void DrawTextGreyed(Canvas& c, int x, int top, std::string_view text);

}  // namespace artwork
