// The adjustment page: the strip with the adjustment button down, and a group box with the
// six items; and each item's greyed group.
#include "Drawings.h"

namespace artwork {
namespace {

// Item pictures, centred on (cx, cy).

void Brightness(Canvas& c, int cx, int cy, Ink ink) {  // sun
  c.Disc(cx, cy, 3, ink(kYellow));
  c.Ring(cx, cy, 3, ink(kDarkYellow));
  const int rays[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  for (const auto& r : rays) {
    int reach = r[0] && r[1] ? 5 : 7;
    int from = r[0] && r[1] ? 4 : 5;
    c.Line(cx + r[0] * from, cy + r[1] * from, cx + r[0] * reach, cy + r[1] * reach, ink(kDarkYellow));
  }
}

void Contrast(Canvas& c, int cx, int cy, Ink ink) {  // half-black disc
  c.Disc(cx, cy, 6, ink(kWhite));
  for (int y = -6; y <= 6; ++y)
    for (int x = -6; x < 0; ++x)
      if (x * x + y * y <= 42) c.Pixel(cx + x, cy + y, ink(kBlack));
  c.Ring(cx, cy, 6, ink(kBlack));
}

void Volume(Canvas& c, int cx, int cy, Ink ink) {  // loudspeaker with sound waves
  c.FillRect(RECT{cx - 7, cy - 2, cx - 4, cy + 3}, ink(kBlack));
  c.Polygon({{cx - 4, cy - 2}, {cx, cy - 6}, {cx, cy + 6}, {cx - 4, cy + 2}}, ink(kBlack));
  c.Line(cx + 3, cy - 2, cx + 3, cy + 2, ink(kBlue2));
  c.Line(cx + 5, cy - 4, cx + 6, cy - 2, ink(kBlue2));
  c.Line(cx + 6, cy - 1, cx + 6, cy + 1, ink(kBlue2));
  c.Line(cx + 6, cy + 2, cx + 5, cy + 4, ink(kBlue2));
}

void Sharpness(Canvas& c, int cx, int cy, Ink ink) {  // a sharp edge: black and white halves
  c.Polygon({{cx - 6, cy + 6}, {cx, cy - 6}, {cx, cy + 6}}, ink(kBlack));
  c.Polygon({{cx + 1, cy - 6}, {cx + 7, cy + 6}, {cx + 1, cy + 6}}, ink(kWhite));
  c.Line(cx + 1, cy - 6, cx + 7, cy + 6, ink(kShadow));
  c.Line(cx + 1, cy + 6, cx + 7, cy + 6, ink(kShadow));
}

void HKeystone(Canvas& c, int cx, int cy, Ink ink) {  // screen narrow on the left
  c.Polygon({{cx - 6, cy - 3}, {cx + 6, cy - 6}, {cx + 6, cy + 6}, {cx - 6, cy + 3}}, ink(kBlue4));
  c.Line(cx - 6, cy - 3, cx + 6, cy - 6, ink(kBlue1));
  c.Line(cx - 6, cy + 3, cx + 6, cy + 6, ink(kBlue1));
}

void VKeystone(Canvas& c, int cx, int cy, Ink ink) {  // screen narrow at the top
  c.Polygon({{cx - 4, cy - 6}, {cx + 4, cy - 6}, {cx + 7, cy + 6}, {cx - 7, cy + 6}}, ink(kBlue4));
  c.Line(cx - 4, cy - 6, cx - 7, cy + 6, ink(kBlue1));
  c.Line(cx + 4, cy - 6, cx + 7, cy + 6, ink(kBlue1));
}

using Picture = void (*)(Canvas&, int, int, Ink);
const Picture kPictures[kAdjustItemCount] = {Brightness, Contrast, Volume, Sharpness, HKeystone, VKeystone};

// A minus or plus sign on an 18 x 18 control; disabled signs are engraved in the classic way.
void Sign(Canvas& c, const RECT& r, bool plus, bool enabled) {
  auto draw = [&](int d, Index colour) {
    c.FillRect(RECT{r.left + 5 + d, r.top + 8 + d, r.right - 5 + d, r.top + 10 + d}, colour);
    if (plus) c.FillRect(RECT{r.left + 8 + d, r.top + 5 + d, r.left + 10 + d, r.bottom - 5 + d}, colour);
  };
  if (enabled) {
    draw(0, kBlack);
  } else {
    draw(1, kWhite);
    draw(0, kShadow);
  }
}

}  // namespace

void PaintAdjustGroup(Canvas& c, AdjustItem item, bool enabled) {
  const AdjustItemLayout& l = kAdjustItems[item];
  c.FillRect(l.group, kFace);
  const RECT picture{l.group.left, l.group.top, l.decrease.left, l.group.bottom};
  kPictures[item](c, (picture.left + picture.right) / 2, (picture.top + picture.bottom) / 2, Ink{enabled});
  c.Button(l.decrease);
  Sign(c, l.decrease, false, enabled);
  c.Button(l.increase);
  Sign(c, l.increase, true, enabled);
}

Canvas DrawAdjustPage() {
  Canvas c(kPageSize.cx, kPageSize.cy, kFace);
  PaintStrip(c, &kAdjustButton);
  PaintPageBase(c);
  c.Etched(RECT{22, 40, 177, 122});
  c.FillRect(RECT{27, 38, 29 + Canvas::TextWidth("ADJUSTMENT"), 44}, kFace);
  c.Text(28, 38, "ADJUSTMENT", kSlate);
  for (int i = 0; i < kAdjustItemCount; ++i) PaintAdjustGroup(c, static_cast<AdjustItem>(i), true);
  return c;
}

Canvas DrawGreyedGroup(AdjustItem item) {
  const RECT& g = kAdjustItems[item].group;
  Canvas c(g.right - g.left, g.bottom - g.top, kFace);
  c.SetOrigin(g.left, g.top);
  PaintAdjustGroup(c, item, false);
  return c;
}

}  // namespace artwork
