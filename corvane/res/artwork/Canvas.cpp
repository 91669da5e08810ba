/*
 * Holds an 8-bit picture as a row-major vector and draws through Pixel, which shifts panel
 * coordinates by the origin and drops anything outside. Every other primitive is built on Pixel,
 * so all of them clip the same way. Stamp copies a layer's non-face pixels, optionally as greys
 * chosen by weighted lightness, with a white copy beneath.
 */
#include "Canvas.h"

namespace artwork {
namespace {

// Weighted 30/59/11 out of 100, so white gives 255, kFace (192 grey) gives 192 and black gives 0.
int Lightness(Index c) {
  const Colour& rgb = Palette()[c];
  return (rgb.red * 30 + rgb.green * 59 + rgb.blue * 11) / 100;
}

// The grey a disabled symbol shows for a colour: dark ink the classic shadow grey, light
// parts paler, never the face itself (they would vanish).
Index GreyFor(Index c) {
  int l = Lightness(c);
  // With these thresholds black maps to kShadow, kFace to kGrey176 and white to kGrey224.
  return l < 110 ? kShadow : l < 170 ? kGrey144 : l < 215 ? kGrey176 : kGrey224;
}

}  // namespace

Canvas::Canvas(int width, int height, Index fill)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}

Index Canvas::At(int x, int y) const {
  x -= ox_, y -= oy_;
  // Reads outside the picture return the face, the colour Stamp treats as transparent.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kFace;
  return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

void Canvas::Pixel(int x, int y, Index c) {
  x -= ox_, y -= oy_;
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = c;
}

void Canvas::FillRect(const RECT& r, Index c) {
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) Pixel(x, y, c);
}

void Canvas::Checker(const RECT& r, Index a, Index b) {
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) Pixel(x, y, (x + y) % 2 == 0 ? a : b);
}

void Canvas::HLine(int x0, int x1, int y, Index c) {
  for (int x = x0; x <= x1; ++x) Pixel(x, y, c);
}

void Canvas::VLine(int x, int y0, int y1, Index c) {
  for (int y = y0; y <= y1; ++y) Pixel(x, y, c);
}

void Canvas::Frame(const RECT& r, Index topLeft, Index bottomRight) {
  // Empty or inverted rectangles draw nothing. For {0,0,4,4} the top row covers x 0..2 and the
  // right column covers y 0..3, so the top-right corner takes bottomRight.
  if (r.right <= r.left || r.bottom <= r.top) return;
  HLine(r.left, r.right - 2, r.top, topLeft);
  VLine(r.left, r.top, r.bottom - 2, topLeft);
  HLine(r.left, r.right - 1, r.bottom - 1, bottomRight);
  VLine(r.right - 1, r.top, r.bottom - 1, bottomRight);
}

void Canvas::Stamp(const Canvas& layer, int x, int y, bool greyed) {
  const int w = layer.Width(), h = layer.Height();
  auto ink = [&](int lx, int ly) {
    return lx >= 0 && ly >= 0 && lx < w && ly < h &&
           layer.pixels_[static_cast<size_t>(ly) * static_cast<size_t>(w) + static_cast<size_t>(lx)] != kFace;
  };
  // The loops run one row and one column past the layer, so the white copy of the bottom and right
  // ink, tested at (lx-1, ly-1), still lands.
  for (int ly = 0; ly <= h; ++ly)
    for (int lx = 0; lx <= w; ++lx) {
      if (ink(lx, ly)) {
        Index c = layer.pixels_[static_cast<size_t>(ly) * static_cast<size_t>(w) + static_cast<size_t>(lx)];
        Pixel(x + lx, y + ly, greyed ? GreyFor(c) : c);
      } else if (greyed && ink(lx - 1, ly - 1)) {
        Pixel(x + lx, y + ly, kWhite);
      }
    }
}

}  // namespace artwork
