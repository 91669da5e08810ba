// The program's icon: a projector seen from the front, its lens on the right.
#include <cmath>

#include "Drawings.h"

namespace artwork {
namespace {

Rgba Opaque(int red, int green, int blue) { return Rgba{double(red), double(green), double(blue), 1}; }

Shape Below(double y0) {
  return [y0](double, double y) { return y >= y0; };
}
Shape Above(double y0) {
  return [y0](double, double y) { return y < y0; };
}

// The nearest palette entry to a colour, by weighted distance.
Index Nearest(const Rgba& c) {
  Index best = 0;
  double bestDistance = -1;
  const auto& palette = Palette();
  for (int i = 0; i < 256; ++i) {
    double dr = palette[i].red - c.red, dg = palette[i].green - c.green, db = palette[i].blue - c.blue;
    double d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    if (bestDistance < 0 || d < bestDistance) best = static_cast<Index>(i), bestDistance = d;
  }
  return best;
}

}  // namespace

VectorImage DrawIconAt(int size) {
  VectorImage v(size);
  // Its shadow on the desk.
  v.Fill(Ellipse(16, 28, 14.5, 2.2), Solid(0, 0, 0, 0.25));
  // Feet.
  for (double x : {6.0, 22.0}) v.Fill(RoundRect(x, 23, x + 4, 28, 1), Solid(52, 56, 64));
  // The case: a dark outline, the front lit from above, the top surface lighter still.
  const Shape face = RoundRect(3, 7, 29, 25, 2.6);
  v.Fill(RoundRect(2, 6, 30, 26, 3.5), Solid(44, 48, 58));
  v.Fill(face, Vertical(12, Opaque(236, 238, 242), 25, Opaque(160, 164, 176)));
  v.Fill(Both(face, Above(11)), Vertical(7, Opaque(255, 255, 255), 11, Opaque(220, 224, 232)));
  v.Fill(Both(face, Both(Below(11), Above(12))), Solid(138, 144, 156));
  // Air vents on the left of the front, and the three primaries the projector mixes.
  for (double y : {14.0, 17.0}) v.Fill(RoundRect(5, y, 12, y + 2, 1), Solid(64, 70, 82));
  const int primaries[3][3] = {{220, 40, 40}, {40, 170, 60}, {40, 90, 220}};
  for (int i = 0; i < 3; ++i)
    v.Fill(RoundRect(5 + i * 2.5, 20.5, 7 + i * 2.5, 22.5, 0.4),
           Solid(primaries[i][0], primaries[i][1], primaries[i][2]));
  // Status light on the top.
  v.Fill(Ellipse(6.5, 9, 1.2, 1), Solid(60, 210, 90));
  // The lens: its barrel, a bright metal ring, the blue glass and a highlight.
  const double cx = 21, cy = 17;
  v.Fill(Ellipse(cx, cy, 7.5, 7.5), Solid(36, 40, 50));
  v.Fill(Ellipse(cx, cy, 6.5, 6.5), Vertical(10.5, Opaque(246, 248, 252), 23.5, Opaque(112, 118, 130)));
  v.Fill(Ellipse(cx, cy, 4.8, 4.8), Radial(cx - 1.3, cy - 1.3, 5.6, Opaque(96, 160, 250), Opaque(8, 26, 86)));
  v.Fill(Ellipse(cx - 1.8, cy - 1.9, 1.6, 1.2), Solid(255, 255, 255, 0.9));
  return v;
}

IconPicture DrawIcon() {
  constexpr int kSize = 32;
  VectorImage v = DrawIconAt(kSize);
  IconPicture icon{Canvas(kSize, kSize, kBlack), Canvas(kSize, kSize, 0)};
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const Rgba& p = v.Pixels()[static_cast<size_t>(y) * kSize + static_cast<size_t>(x)];
      // The icon's mask has no partial cover: half-covered edge pixels and the faint shadow
      // are left to the desktop.
      if (p.alpha < 0.5) continue;
      icon.image.Pixel(x, y, Nearest(p));
      icon.opaque.Pixel(x, y, 1);
    }
  return icon;
}

}  // namespace artwork
