#include "Vector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace artwork {

Shape RoundRect(double left, double top, double right, double bottom, double radius) {
  return [=](double x, double y) {
    if (x < left || x > right || y < top || y > bottom) return false;
    double dx = std::max({left + radius - x, 0.0, x - (right - radius)});
    double dy = std::max({top + radius - y, 0.0, y - (bottom - radius)});
    return dx * dx + dy * dy <= radius * radius;
  };
}

Shape Ellipse(double cx, double cy, double rx, double ry) {
  return [=](double x, double y) {
    double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1;
  };
}

Shape Both(Shape a, Shape b) {
  return [a = std::move(a), b = std::move(b)](double x, double y) { return a(x, y) && b(x, y); };
}

Shape Without(Shape a, Shape b) {
  return [a = std::move(a), b = std::move(b)](double x, double y) { return a(x, y) && !b(x, y); };
}

Paint Solid(int red, int green, int blue, double alpha) {
  return [=](double, double) { return Rgba{double(red), double(green), double(blue), alpha}; };
}

namespace {
Rgba Mix(const Rgba& a, const Rgba& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return Rgba{a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t,
              a.alpha + (b.alpha - a.alpha) * t};
}
}  // namespace

Paint Vertical(double y0, Rgba top, double y1, Rgba bottom) {
  return [=](double, double y) { return Mix(top, bottom, (y - y0) / (y1 - y0)); };
}

Paint Radial(double cx, double cy, double r, Rgba centre, Rgba edge) {
  return [=](double x, double y) { return Mix(centre, edge, std::hypot(x - cx, y - cy) / r); };
}

VectorImage::VectorImage(int size) : size_(size), pixels_(static_cast<size_t>(size) * static_cast<size_t>(size)) {}

void VectorImage::Fill(const Shape& shape, const Paint& paint) {
  // Small icons get more samples per pixel: their edges are most of what one sees.
  const int samples = size_ <= 48 ? 8 : 4;
  const double unit = 32.0 / size_;
  for (int py = 0; py < size_; ++py)
    for (int px = 0; px < size_; ++px) {
      int hits = 0;
      for (int sy = 0; sy < samples; ++sy)
        for (int sx = 0; sx < samples; ++sx)
          hits += shape((px + (sx + 0.5) / samples) * unit, (py + (sy + 0.5) / samples) * unit);
      if (hits == 0) continue;
      Rgba src = paint((px + 0.5) * unit, (py + 0.5) * unit);
      src.alpha *= double(hits) / (samples * samples);
      Rgba& dst = pixels_[static_cast<size_t>(py) * static_cast<size_t>(size_) + static_cast<size_t>(px)];
      const double alpha = src.alpha + dst.alpha * (1 - src.alpha);
      if (alpha <= 0) continue;
      auto over = [&](double s, double d) { return (s * src.alpha + d * dst.alpha * (1 - src.alpha)) / alpha; };
      dst = Rgba{over(src.red, dst.red), over(src.green, dst.green), over(src.blue, dst.blue), alpha};
    }
}

}  // namespace artwork
