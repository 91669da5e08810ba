// A 32-bit surface (0x00RRGGBB, rows top-down) and the one painter every primitive draws
// through: it clips to a list of rectangles and to the surface, and never writes outside.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "win32/types.h"

namespace ui::gdi {

// Largest side of a surface; bigger requests fail instead of allocating.
constexpr int kMaxSide = 16384;

struct Surface {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  // Resizes, keeping the pixels of the overlap and filling the rest; false for a bad size.
  bool Resize(int w, int h, std::uint32_t fill = 0);
  std::uint32_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
  const std::uint32_t* Row(int y) const {
    return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
  }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

inline bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return Empty(r) ? RECT{0, 0, 0, 0} : r;
}
inline RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

class Painter {
 public:
  Painter() = default;
  // `clip` in surface coordinates; it is cut to the surface.
  Painter(Surface* surface, const std::vector<RECT>& clip);

  bool Valid() const { return surface_ != nullptr && !clip_.empty(); }
  Surface* surface() const { return surface_; }
  // Every visible pixel of `r` (surface coordinates): f(x, y, pixel&).
  template <class F>
  void ForEach(const RECT& r, F&& f) {
    for (const RECT& c : clip_) {
      RECT i = Intersect(r, c);
      if (Empty(i)) continue;
      for (LONG y = i.top; y < i.bottom; ++y) {
        std::uint32_t* row = surface_->Row(y);
        for (LONG x = i.left; x < i.right; ++x) f(x, y, row[x]);
      }
    }
  }
  void Fill(const RECT& r, std::uint32_t pixel);
  void Set(int x, int y, std::uint32_t pixel);
  bool Visible(int x, int y) const;
  // The bounds of what `r` touches after clipping.
  RECT Clipped(const RECT& r) const;

 private:
  Surface* surface_ = nullptr;
  std::vector<RECT> clip_;
};

// Applies a ternary raster operation to 24-bit colours (dest, source, pattern).
std::uint32_t ApplyRop(DWORD rop, std::uint32_t dst, std::uint32_t src, std::uint32_t pat);
// Whether a raster operation reads the source, the pattern, or the destination.
bool RopUsesSource(DWORD rop);
bool RopUsesPattern(DWORD rop);

}  // namespace ui::gdi
