// Surfaces, the clipping painter and raster operations.
#include "surface.h"

namespace ui::gdi {

// Same size returns early, keeping the pixels. Otherwise the overlap is copied row by row from the
// old row width to the new one. For example 4 x 3 to 2 x 5 keeps the first 2 pixels of each of the
// 3 old rows, and the last 2 rows get `fill`.
bool Surface::Resize(int w, int h, std::uint32_t fill) {
  if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide) return false;
  if (w == width && h == height) return true;
  std::vector<std::uint32_t> next(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
  int cw = std::min(w, width), ch = std::min(h, height);
  for (int y = 0; y < ch; ++y)
    std::copy(Row(y), Row(y) + cw, next.data() + static_cast<size_t>(y) * static_cast<size_t>(w));
  pixels.swap(next);
  width = w;
  height = h;
  return true;
}

// Clip pieces are cut to the surface and empty ones dropped, so Valid is false when nothing can be
// drawn.
Painter::Painter(Surface* surface, const std::vector<RECT>& clip) : surface_(surface) {
  if (!surface_) return;
  RECT bounds{0, 0, surface_->width, surface_->height};
  for (const RECT& c : clip) {
    RECT i = Intersect(c, bounds);
    if (!Empty(i)) clip_.push_back(i);
  }
}

void Painter::Fill(const RECT& r, std::uint32_t pixel) {
  ForEach(r, [pixel](LONG, LONG, std::uint32_t& p) { p = pixel; });
}

bool Painter::Visible(int x, int y) const {
  for (const RECT& c : clip_)
    if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) return true;
  return false;
}

void Painter::Set(int x, int y, std::uint32_t pixel) {
  if (surface_ && Visible(x, y)) surface_->Row(y)[x] = pixel;
}

// The bounding box of every clip piece's overlap with `r`; empty when none overlaps.
RECT Painter::Clipped(const RECT& r) const {
  RECT out{0, 0, 0, 0};
  for (const RECT& c : clip_) out = Union(out, Intersect(r, c));
  return out;
}

std::uint32_t ApplyRop(DWORD rop, std::uint32_t d, std::uint32_t s, std::uint32_t p) {
  switch (rop) {
    case 0x00CC0020: return s;                       // SRCCOPY
    case 0x00EE0086: return (s | d) & 0xFFFFFF;      // SRCPAINT
    case 0x008800C6: return s & d;                   // SRCAND
    case 0x00660046: return (s ^ d) & 0xFFFFFF;      // SRCINVERT
    case 0x00330008: return ~s & 0xFFFFFF;           // NOTSRCCOPY
    case 0x00F00021: return p;                       // PATCOPY
    case 0x00550009: return ~d & 0xFFFFFF;           // DSTINVERT
    case 0x00000042: return 0;                       // BLACKNESS
    case 0x00FF0062: return 0xFFFFFF;                // WHITENESS
    default: break;
  }
  // The operation's index byte is the truth table over (pattern, source, destination).
  std::uint32_t table = (rop >> 16) & 0xFF, out = 0;
  for (int i = 0; i < 8; ++i) {
    if (!((table >> i) & 1)) continue;
    std::uint32_t term = ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    out |= term;
  }
  return out & 0xFFFFFF;
}

bool RopUsesSource(DWORD rop) {
  std::uint32_t t = (rop >> 16) & 0xFF;
  // Compares the table entries with the source bit set (2, 3, 6, 7, shifted down) against those
  // with it clear (0, 1, 4, 5). If they differ, the result depends on the source.
  return ((t >> 2) & 0x33) != (t & 0x33);
}

bool RopUsesPattern(DWORD rop) {
  std::uint32_t t = (rop >> 16) & 0xFF;
  // The pattern bit splits the table into its high and low halves; different halves mean the
  // pattern matters.
  return ((t >> 4) & 0x0F) != (t & 0x0F);
}

}  // namespace ui::gdi
