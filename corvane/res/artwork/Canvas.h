// An 8-bit picture in the artwork palette and the few primitives the drawings need. Every
// primitive clips to the picture, so a drawing can never write outside it. Coordinates are
// those of the panel's client area; `SetOrigin` places the picture's top-left corner in them,
// so a part of a page (a greyed group) is drawn by the same code as the page itself.
//
// Symbols are drawn on their own small canvas (a layer) whose face-coloured pixels count as
// transparent, and stamped onto the picture with `Stamp`, normally or greyed.
#pragma once

#include <vector>

#include "Palette.h"
#include "win32/types.h"

namespace artwork {

class Canvas {
 public:
  Canvas(int width, int height, Index fill = kFace);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Rows top-down.
  const std::vector<Index>& Pixels() const { return pixels_; }
  Index At(int x, int y) const;  // in panel coordinates; kFace outside

  void SetOrigin(int x, int y) { ox_ = x, oy_ = y; }

  void Pixel(int x, int y, Index c);
  void FillRect(const RECT& r, Index c);
  // A checkerboard of `a` and `b`, `a` where x + y is even.
  void Checker(const RECT& r, Index a, Index b);
  void HLine(int x0, int x1, int y, Index c);  // x0 to x1 inclusive
  void VLine(int x, int y0, int y1, Index c);  // y0 to y1 inclusive
  // One-pixel frame: top and left in `topLeft`, bottom and right in `bottomRight`; the
  // top-right and bottom-left corners take `bottomRight`, as a classic edge does.
  void Frame(const RECT& r, Index topLeft, Index bottomRight);

  // A layer's pixels at (x, y); its face-coloured pixels are left out. Greyed: every pixel
  // becomes a grey of about its lightness, and a white copy one pixel down and right lies
  // beneath, the engraved look of a disabled control.
  void Stamp(const Canvas& layer, int x, int y, bool greyed = false);

 private:
  int width_, height_;
  int ox_ = 0, oy_ = 0;
  std::vector<Index> pixels_;
};

}  // namespace artwork
