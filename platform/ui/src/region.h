// Update regions: sets of rectangles without overlap.
#pragma once

#include <vector>

#include "ui/types.h"

namespace ui::detail {

// A set of rectangles without overlap (an update region).
class Region {
 public:
  bool Empty() const { return rects_.empty(); }
  void Clear() { rects_.clear(); }
  void Add(const RECT& r);
  void Subtract(const RECT& r);
  void Intersect(const RECT& r);
  void Offset(int dx, int dy);
  RECT Bounds() const;
  const std::vector<RECT>& Rects() const { return rects_; }

 private:
  std::vector<RECT> rects_;
};

bool RectEmpty(const RECT& r);
RECT RectIntersect(const RECT& a, const RECT& b);

}  // namespace ui::detail
