// A small vector painter for the program's icon, so that one drawing comes out at every size
// the desktop asks for: shapes in a 32 x 32 unit square, painted in order with smooth edges
// into a true-colour picture with transparency.
#pragma once

#include <functional>
#include <vector>

namespace artwork {

struct Rgba {
  double red = 0, green = 0, blue = 0;  // 0 .. 255
  double alpha = 0;                     // 0 .. 1, not premultiplied
};

// Is the point (in units) inside the shape?
using Shape = std::function<bool(double x, double y)>;
// The colour at a point (in units).
using Paint = std::function<Rgba(double x, double y)>;

Shape RoundRect(double left, double top, double right, double bottom, double radius);
Shape Ellipse(double cx, double cy, double rx, double ry);
Shape Both(Shape a, Shape b);     // inside both
Shape Without(Shape a, Shape b);  // inside a, outside b

Paint Solid(int red, int green, int blue, double alpha = 1);
// From `top` at y0 to `bottom` at y1, held beyond them.
Paint Vertical(double y0, Rgba top, double y1, Rgba bottom);
// From `centre` at (cx, cy) to `edge` at distance r.
Paint Radial(double cx, double cy, double r, Rgba centre, Rgba edge);

class VectorImage {
 public:
  explicit VectorImage(int size);
  int Size() const { return size_; }
  const std::vector<Rgba>& Pixels() const { return pixels_; }
  // Paints `shape` with `paint` over what is there, each pixel by the share of it covered.
  void Fill(const Shape& shape, const Paint& paint);

 private:
  int size_;
  std::vector<Rgba> pixels_;
};

}  // namespace artwork
