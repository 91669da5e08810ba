// The adjustment page: the strip with the adjustment button down, and a group box with the
// six items; and each item's greyed group.
#include <cmath>

#include "Drawings.h"
#include "Look.h"
#include "Sprite.h"

namespace artwork {
namespace {

// Item pictures.

// A sun: a disc and eight rays.
Canvas Sun() {
  Canvas layer(15, 15);
  const Index ray = Cube(4, 3, 0);
  for (int i = 0; i < 2; ++i) {
    for (int d : {-1, 1}) {
      layer.Pixel(7, 7 + d * (6 + i), ray);
      layer.Pixel(7 + d * (6 + i), 7, ray);
      layer.Pixel(7 + d * (4 + i), 7 + d * (4 + i), ray);
      layer.Pixel(7 + d * (4 + i), 7 - d * (4 + i), ray);
    }
  }
  auto disc = [](double cx, double cy, double r) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) <= r; };
  };
  Smooth(layer, disc(7.5, 7.5, 3.9), ray);
  Smooth(layer, disc(7.5, 7.5, 3.0), Cube(5, 4, 1));
  Smooth(layer, disc(6.8, 6.8, 1.6), Cube(5, 5, 3));
  return layer;
}

// A loudspeaker and the sound leaving it.
constexpr const char* kSpeaker[] = {
    "...............",
    "......DD.......",
    ".....DjD.......",
    "....DjiD.......",
    "DDDDjiiD.......",
    "DLLLjiiD.......",
    "DLjjjiiD.......",
    "DLjjjiiD.......",
    "DLjjjiiD.......",
    "DjjjjiiD.......",
    "DDDDDiiD.......",
    "....DiiD.......",
    ".....DiD.......",
    "......DD.......",
    "...............",
};

Canvas Volume() {
  Canvas layer = Sprite(kSpeaker);
  for (double r : {3.6, 6.4})
    Smooth(
        layer,
        [r](double x, double y) {
          double dx = x - 6.5, dy = y - 7.5, d = std::hypot(dx, dy);
          return dx > 0 && std::abs(dy) < dx * 1.25 && d >= r && d <= r + 1.15;
        },
        kBlue2);
  return layer;
}

// A half-dark disc.
Canvas Contrast() {
  Canvas layer(14, 14);
  auto disc = [](double r) {
    return [r](double x, double y) { return std::hypot(x - 7.0, y - 7.0) <= r; };
  };
  Smooth(layer, disc(6.6), kBlack);
  Smooth(layer, disc(5.4), kWhite);
  Smooth(layer, [&](double x, double y) { return x < 7.0 && disc(5.4)(x, y); }, kBlack);
  return layer;
}

// A sharp wedge, its left side lit: black edges, widening by one pixel every two rows.
Canvas Sharpness() {
  Canvas layer(15, 14);
  for (int y = 0; y < 14; ++y) {
    const int half = y / 2;
    for (int x = 7 - half; x <= 7 + half; ++x) {
      bool edge = x == 7 - half || x == 7 + half || y == 13;
      layer.Pixel(x, y, edge ? kBlack : x < 7 ? kGrey224 : x == 7 ? kGrey144 : kGrey96);
    }
  }
  return layer;
}

// A projected picture drawn as a trapezoid: narrow at the top (vertical keystone) or at the
// left (horizontal keystone).
Canvas Keystone(bool vertical) {
  Canvas layer(15, 15);
  auto shape = [vertical](double inset) {
    return [vertical, inset](double x, double y) {
      double along = vertical ? y : x, across = vertical ? x : y;
      if (along < 2.0 + inset || along > 13.0 - inset) return false;
      double half = 3.5 + (along - 2.0) * (3.0 / 11.0) - inset * 1.05;
      return std::abs(across - 7.5) <= half;
    };
  };
  Smooth(layer, shape(0), kBlue2);
  Smooth(layer, shape(1.0), kBlue6);
  Smooth(layer, [&](double x, double y) { return shape(1.0)(x, y) && (vertical ? y > 9.5 : x > 9.5); }, kBlue5);
  return layer;
}

Canvas Picture(AdjustItem item) {
  switch (item) {
    case kBrightness: return Sun();
    case kContrast: return Contrast();
    case kVolume: return Volume();
    case kSharpness: return Sharpness();
    case kHKeystone: return Keystone(false);
    case kVKeystone: return Keystone(true);
    case kAdjustItemCount: break;
  }
  return Canvas(1, 1);
}

// A minus or plus sign, two pixels thick.
Canvas Sign(bool plus) {
  Canvas layer(8, 8);
  layer.FillRect(RECT{0, 3, 8, 5}, kBlack);
  if (plus) layer.FillRect(RECT{3, 0, 5, 8}, kBlack);
  return layer;
}

}  // namespace

void PaintAdjustGroup(Canvas& c, AdjustItem item, bool enabled) {
  const AdjustItemLayout& l = kAdjustItems[item];
  c.FillRect(l.group, kFace);
  Centre(c, RECT{l.group.left, l.group.top, l.decrease.left - 1, l.group.bottom}, Picture(item), !enabled);
  RaisedButton(c, l.decrease);
  PlaceSymbol(c, l.decrease, Sign(false), false, !enabled);
  RaisedButton(c, l.increase);
  PlaceSymbol(c, l.increase, Sign(true), false, !enabled);
}

Canvas DrawAdjustPage() {
  Canvas c(kPageSize.cx, kPageSize.cy);
  PaintStrip(c, &kAdjustButton);
  PaintPageBase(c);
  GroupBox(c, RECT{20, 40, 179, 122}, "Adjustment");
  for (int i = 0; i < kAdjustItemCount; ++i) PaintAdjustGroup(c, static_cast<AdjustItem>(i), true);
  return c;
}

Canvas DrawGreyedGroup(AdjustItem item) {
  const RECT& g = kAdjustItems[item].group;
  Canvas c(g.right - g.left, g.bottom - g.top);
  c.SetOrigin(g.left, g.top);
  PaintAdjustGroup(c, item, false);
  return c;
}

}  // namespace artwork
