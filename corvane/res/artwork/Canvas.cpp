#include "Canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace artwork {
namespace {

// 3 x 5 glyphs, one row per entry, bit 2 the left dot.
struct Glyph {
  char ch;
  unsigned char rows[5];
};
constexpr Glyph kFont[] = {
    {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}}, {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}},
    {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}}, {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}},
    {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}}, {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}}, {'M', {5, 7, 7, 5, 5}},
    {'N', {6, 5, 5, 5, 5}}, {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}}, {'R', {6, 5, 6, 5, 5}},
    {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}}, {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}},
    {'W', {5, 5, 7, 7, 5}}, {'Z', {7, 1, 2, 4, 7}}, {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}},
    {'2', {6, 1, 2, 4, 7}}, {'3', {6, 1, 2, 1, 6}}, {'%', {5, 1, 2, 4, 5}}, {'-', {0, 0, 7, 0, 0}},
    {'+', {0, 2, 7, 2, 0}},
};

const Glyph* Find(char ch) {
  for (const Glyph& g : kFont)
    if (g.ch == ch) return &g;
  return nullptr;
}

}  // namespace

Index Ink::operator()(Index c) const {
  if (enabled || c == kFace) return c;
  const Colour& rgb = Palette()[c];
  int lightness = (rgb.red * 30 + rgb.green * 59 + rgb.blue * 11) / 100;
  return lightness < 100 ? kShadow : lightness < 190 ? kGrey144 : kGrey224;
}

Canvas::Canvas(int width, int height, Index fill)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}

Index Canvas::At(int x, int y) const {
  x -= ox_, y -= oy_;
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kBlack;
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

void Canvas::Frame(const RECT& r, Index topLeft, Index bottomRight) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  for (LONG x = r.left; x < r.right; ++x) Pixel(x, r.top, topLeft), Pixel(x, r.bottom - 1, bottomRight);
  for (LONG y = r.top; y < r.bottom - 1; ++y) Pixel(r.left, y, topLeft);
  for (LONG y = r.top; y < r.bottom; ++y) Pixel(r.right - 1, y, bottomRight);
}

void Canvas::Button(const RECT& r, bool down) {
  FillRect(r, kFace);
  RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  if (down) {
    Frame(r, kBlack, kWhite);
    Frame(inner, kShadow, kGrey224);
  } else {
    Frame(r, kWhite, kBlack);
    Frame(inner, kGrey224, kShadow);
  }
}

void Canvas::Sunken(const RECT& r) {
  Frame(r, kShadow, kWhite);
  Frame(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, kBlack, kGrey224);
}

void Canvas::Etched(const RECT& r) {
  Frame(RECT{r.left, r.top, r.right - 1, r.bottom - 1}, kShadow, kShadow);
  Frame(RECT{r.left + 1, r.top + 1, r.right, r.bottom}, kWhite, kWhite);
}

void Canvas::Line(int x0, int y0, int x1, int y1, Index c) {
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
  for (;;) {
    Pixel(x0, y0, c);
    if (x0 == x1 && y0 == y1) return;
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

void Canvas::Polygon(std::initializer_list<POINT> points, Index c) {
  std::vector<POINT> p(points);
  if (p.size() < 3) return;
  LONG x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const POINT& q : p) x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  for (LONG y = y0; y <= y1; ++y)
    for (LONG x = x0; x <= x1; ++x) {
      // Inside a convex polygon: on the same side of every edge (either winding).
      int sign = 0;
      bool inside = true;
      for (size_t i = 0; i < p.size() && inside; ++i) {
        const POINT& a = p[i];
        const POINT& b = p[(i + 1) % p.size()];
        long cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        if (cross == 0) continue;
        int s = cross > 0 ? 1 : -1;
        if (sign == 0) sign = s;
        else if (s != sign) inside = false;
      }
      if (inside) Pixel(x, y, c);
    }
}

void Canvas::Disc(int cx, int cy, int radius, Index c) {
  for (int y = -radius; y <= radius; ++y)
    for (int x = -radius; x <= radius; ++x)
      if (x * x + y * y <= radius * radius + radius) Pixel(cx + x, cy + y, c);
}

void Canvas::Ring(int cx, int cy, int radius, Index c) {
  int inner = (radius - 1) * (radius - 1) + (radius - 1);
  for (int y = -radius; y <= radius; ++y)
    for (int x = -radius; x <= radius; ++x) {
      int d = x * x + y * y;
      if (d <= radius * radius + radius && d > inner) Pixel(cx + x, cy + y, c);
    }
}

void Canvas::Text(int x, int y, const char* text, Index c, int scale) {
  for (; *text; ++text, x += 4 * scale) {
    const Glyph* g = Find(*text);
    if (!g) continue;  // a blank
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (g->rows[row] & (4 >> col))
          FillRect(RECT{x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale}, c);
  }
}

int Canvas::TextWidth(const char* text, int scale) {
  int n = static_cast<int>(std::strlen(text));
  return n == 0 ? 0 : (4 * n - 1) * scale;
}

}  // namespace artwork
