#include "Sprite.h"

#include <cmath>
#include <cstring>

namespace artwork {
namespace {

struct Legend {
  char ch;
  Index colour;
};
// The characters of every symbol, grouped by hue, darkest first.
constexpr Legend kLegend[] = {
    {'.', kFace},
    // greys
    {'K', kBlack}, {'D', kGrey64}, {'e', kGrey96}, {'G', kShadow}, {'h', kGrey144}, {'i', kGrey176},
    {'j', kGrey208}, {'L', kGrey224}, {'l', kGrey240},
    // blues
    {'1', kBlue1}, {'2', kBlue2}, {'3', kBlue3}, {'4', kBlue4}, {'5', kBlue5},
    // yellows and browns
    {'b', Cube(3, 2, 0)}, {'o', Cube(4, 3, 0)}, {'Y', Cube(5, 4, 1)}, {'y', Cube(5, 5, 3)}, {'v', Cube(5, 5, 4)},
    // reds and greens
    {'m', Cube(3, 0, 0)}, {'R', Cube(4, 0, 0)}, {'r', kRed}, {'p', Cube(5, 2, 2)}, {'V', Cube(0, 2, 0)},
    {'u', Cube(1, 4, 1)},
    // the bars of a test picture
    {'X', kYellow}, {'c', kCyan}, {'Z', kGreen}, {'M', kMagenta}, {'B', kBlue},
};

Index Lookup(char ch) {
  for (const Legend& l : kLegend)
    if (l.ch == ch) return l.colour;
  return kMagenta;  // an unknown character shows up loudly
}

// The palette entry for `ink` covering `share` of a pixel over `under`: among the entries
// that lie close to the straight line between the two colours (so an edge never takes on a
// foreign hue), the one nearest to the mix; the two colours themselves always qualify.
Index Blend(Index ink, Index under, double share) {
  const auto& palette = Palette();
  const Colour &a = palette[under], &b = palette[ink];
  const double d[3] = {double(b.red - a.red), double(b.green - a.green), double(b.blue - a.blue)};
  const double length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (length2 == 0) return ink;
  Index best = share >= 0.5 ? ink : under;
  double bestError = std::abs((share >= 0.5 ? 1.0 : 0.0) - share);
  for (int i = 0; i < 256; ++i) {
    const Colour& p = palette[i];
    const double v[3] = {double(p.red - a.red), double(p.green - a.green), double(p.blue - a.blue)};
    const double t = (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / length2;
    if (t <= 0 || t >= 1) continue;
    double off2 = 0;
    for (int k = 0; k < 3; ++k) off2 += (v[k] - t * d[k]) * (v[k] - t * d[k]);
    if (off2 > 14.0 * 14.0) continue;
    if (std::abs(t - share) < bestError) best = static_cast<Index>(i), bestError = std::abs(t - share);
  }
  return best;
}

}  // namespace

Canvas Sprite(Rows rows) {
  const int h = static_cast<int>(rows.size());
  const int w = h ? static_cast<int>(std::strlen(rows[0])) : 0;
  Canvas layer(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w && rows[static_cast<size_t>(y)][x]; ++x)
      layer.Pixel(x, y, Lookup(rows[static_cast<size_t>(y)][x]));
  return layer;
}

void Smooth(Canvas& layer, const std::function<bool(double, double)>& inside, Index colour) {
  constexpr int kSamples = 4;
  for (int y = 0; y < layer.Height(); ++y)
    for (int x = 0; x < layer.Width(); ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx)
          hits += inside(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
      if (hits == 0) continue;
      Index c = Blend(colour, layer.At(x, y), double(hits) / (kSamples * kSamples));
      if (c != kFace) layer.Pixel(x, y, c);
    }
}

}  // namespace artwork
