// An 8-bit picture in the artwork palette and the few primitives the drawings need. Every
// primitive clips to the picture, so a drawing can never write outside it. Coordinates are
// those of the panel's client area; `SetOrigin` places the picture's top-left corner in them,
// so a part of a page (a greyed group) is drawn by the same code as the page itself.
#pragma once

#include <initializer_list>
#include <vector>

#include "Palette.h"
#include "win32/types.h"

namespace artwork {

// The colours of a control's symbol: its own when the control is enabled, greys of the same
// lightness steps when it is disabled.
struct Ink {
  bool enabled = true;
  Index operator()(Index c) const;
};

class Canvas {
 public:
  Canvas(int width, int height, Index fill);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Rows top-down.
  const std::vector<Index>& Pixels() const { return pixels_; }
  Index At(int x, int y) const;  // in panel coordinates; kBlack outside

  void SetOrigin(int x, int y) { ox_ = x, oy_ = y; }

  void Pixel(int x, int y, Index c);
  void FillRect(const RECT& r, Index c);
  // One-pixel frame: top and left in `topLeft`, bottom and right in `bottomRight`.
  void Frame(const RECT& r, Index topLeft, Index bottomRight);
  // A classic push button: face, white and black outer frame, light and shadow inner frame;
  // `down` draws it pressed.
  void Button(const RECT& r, bool down = false);
  // A field sunk into the face, two pixels deep; the inside is left as it is.
  void Sunken(const RECT& r);
  // An etched groove along the rectangle's edge (shadow line, white line inside it).
  void Etched(const RECT& r);
  void Line(int x0, int y0, int x1, int y1, Index c);
  // Filled convex polygon (pixel centres inside or on an edge).
  void Polygon(std::initializer_list<POINT> points, Index c);
  void Disc(int cx, int cy, int radius, Index c);
  void Ring(int cx, int cy, int radius, Index c);
  // Capitals, digits and a few signs in a 3 x 5 font, `scale` pixels per dot, one dot apart.
  void Text(int x, int y, const char* text, Index c, int scale = 1);
  static int TextWidth(const char* text, int scale = 1);

 private:
  int width_, height_;
  int ox_ = 0, oy_ = 0;
  std::vector<Index> pixels_;
};

}  // namespace artwork
