// The strip: eight buttons on a raised face, a grip between the page buttons and the source
// buttons, and the name under the hide button.
#include "Drawings.h"

namespace artwork {
namespace {

// Symbols, drawn from the button's top-left corner (x, y).

void Settings(Canvas& c, int x, int y, Ink ink) {  // two opposed blue arrows
  c.FillRect(RECT{x + 4, y + 5, x + 12, y + 8}, ink(kBlue3));
  c.Polygon({{x + 11, y + 3}, {x + 15, y + 6}, {x + 11, y + 10}}, ink(kBlue3));
  c.FillRect(RECT{x + 8, y + 12, x + 16, y + 15}, ink(kBlue2));
  c.Polygon({{x + 8, y + 10}, {x + 4, y + 13}, {x + 8, y + 17}}, ink(kBlue2));
}

void Adjust(Canvas& c, int x, int y, Ink ink) {  // colour bars with a screwdriver
  const Index bars[4] = {kRed, kGreen, kBlue, kYellow};
  for (int i = 0; i < 4; ++i) c.FillRect(RECT{x + 4 + 3 * i, y + 4, x + 7 + 3 * i, y + 11}, ink(bars[i]));
  c.Frame(RECT{x + 3, y + 3, x + 17, y + 12}, ink(kBlack), ink(kBlack));
  c.FillRect(RECT{x + 3, y + 13, x + 8, y + 16}, ink(kOrange));
  c.Line(x + 8, y + 14, x + 15, y + 14, ink(kBlack));
  c.Line(x + 8, y + 15, x + 16, y + 15, ink(kShadow));
}

void Folder(Canvas& c, int x, int y, Ink ink) {  // folder, used by the image buttons
  c.FillRect(RECT{x + 3, y + 5, x + 8, y + 7}, ink(kDarkYellow));
  c.FillRect(RECT{x + 3, y + 7, x + 16, y + 16}, ink(kYellow));
  c.Frame(RECT{x + 3, y + 7, x + 16, y + 16}, ink(kDarkYellow), ink(kDarkYellow));
}

void Image(Canvas& c, int x, int y, Ink ink) {  // folder with an arrow
  Folder(c, x - 1, y, ink);
  c.FillRect(RECT{x + 8, y + 10, x + 13, y + 13}, ink(kBlue3));
  c.Polygon({{x + 12, y + 8}, {x + 16, y + 11}, {x + 12, y + 14}}, ink(kBlue3));
}

void Monitor(Canvas& c, int x, int y, Ink ink) {
  c.FillRect(RECT{x + 3, y + 3, x + 16, y + 12}, ink(kBlack));
  c.FillRect(RECT{x + 4, y + 4, x + 15, y + 11}, ink(kBlue4));
  c.FillRect(RECT{x + 8, y + 12, x + 11, y + 14}, ink(kShadow));
  c.FillRect(RECT{x + 5, y + 14, x + 14, y + 15}, ink(kGrey64));
}

void Computer(Canvas& c, int x, int y, Ink ink) {  // computer with its cable
  Monitor(c, x, y, ink);
  c.Line(x + 14, y + 16, x + 16, y + 16, ink(kBlack));
  c.Line(x + 16, y + 16, x + 16, y + 12, ink(kBlack));
}

void Video(Canvas& c, int x, int y, Ink ink) {  // video player with its cable
  c.FillRect(RECT{x + 2, y + 6, x + 17, y + 12}, ink(kGrey64));
  c.Frame(RECT{x + 2, y + 6, x + 17, y + 12}, ink(kGrey112), ink(kBlack));
  c.Line(x + 4, y + 9, x + 10, y + 9, ink(kBlack));
  c.Pixel(x + 14, y + 8, ink(kGreen));
  c.Line(x + 9, y + 12, x + 9, y + 15, ink(kBlack));
  c.Line(x + 9, y + 15, x + 16, y + 15, ink(kBlack));
}

void Mute(Canvas& c, int x, int y, Ink ink) {  // crossed-out screen
  Monitor(c, x, y, ink);
  for (int d = 0; d < 2; ++d) {
    c.Line(x + 4 + d, y + 3, x + 14 + d, y + 11, ink(kRed));
    c.Line(x + 14 + d, y + 3, x + 4 + d, y + 11, ink(kRed));
  }
}

void Power(Canvas& c, int x, int y, Ink ink) {  // power symbol
  const int cx = x + 10, cy = y + 10;
  c.Ring(cx, cy, 6, ink(kLeafGreen));
  c.Ring(cx, cy, 5, ink(kLeafGreen));
  c.FillRect(RECT{cx - 2, cy - 7, cx + 3, cy - 2}, kFace);
  c.FillRect(RECT{cx, cy - 7, cx + 1, cy + 1}, ink(kLeafGreen));
}

void Hide(Canvas& c, int x, int y, Ink ink) {  // small cross
  c.Line(x + 2, y + 2, x + 5, y + 5, ink(kBlack));
  c.Line(x + 5, y + 2, x + 2, y + 5, ink(kBlack));
}

struct StripButton {
  const RECT* rect;
  void (*symbol)(Canvas&, int, int, Ink);
};
const StripButton kButtons[] = {
    {&kSettingsButton, Settings}, {&kAdjustButton, Adjust}, {&kImageButton, Image},
    {&kComputerButton, Computer}, {&kVideoButton, Video},   {&kMuteButton, Mute},
    {&kPowerButton, Power},       {&kHideButton, Hide},
};

}  // namespace

void PaintStrip(Canvas& c, const RECT* down) {
  const RECT strip{0, 0, kStripSize.cx, kStripSize.cy};
  c.FillRect(strip, kFace);
  c.Frame(strip, kWhite, kBlack);
  c.Frame(RECT{1, 1, strip.right - 1, strip.bottom - 1}, kGrey224, kShadow);
  // The grip between the page buttons and the source buttons: two ridges.
  for (int x : {70, 73}) c.Frame(RECT{x, 8, x + 2, 24}, kWhite, kShadow);
  c.Text(164, 18, "CORVANE", kSlate);
  for (const StripButton& b : kButtons) {
    bool pressed = b.rect == down;
    c.Button(*b.rect, pressed);
    int shift = pressed ? 1 : 0;
    b.symbol(c, b.rect->left + shift, b.rect->top + shift, Ink{});
  }
}

void PaintPageBase(Canvas& c) {
  const RECT page{0, kStripSize.cy, kPageSize.cx, kPageSize.cy};
  c.FillRect(page, kFace);
  c.Frame(page, kWhite, kBlack);
  c.Frame(RECT{1, page.top + 1, page.right - 1, page.bottom - 1}, kGrey224, kShadow);
}

Canvas DrawStrip() {
  Canvas c(kStripSize.cx, kStripSize.cy, kFace);
  PaintStrip(c, nullptr);
  return c;
}

}  // namespace artwork
