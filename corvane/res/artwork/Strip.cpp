// The strip: eight buttons on the window's raised face, a grip between the page buttons and
// the source buttons, and the name under the hide button.
#include <cmath>

#include "Drawings.h"
#include "Font.h"
#include "Look.h"
#include "Sprite.h"

namespace artwork {
namespace {

// Two opposed blue arrows: the settings.
constexpr const char* kSettings[] = {
    ".........5.....",
    ".........55....",
    ".55555555445...",
    ".544444444444..",
    ".22222222442...",
    ".........42....",
    ".........2.....",
    "...............",
    ".....5.........",
    "....55.........",
    "...54455555555.",
    "..544444444442.",
    "...24422222222.",
    "....24.........",
    ".....2.........",
};

// A test card's colour bars and a screwdriver: the adjustment page.
constexpr const char* kAdjust[] = {
    "DDDDDDDDDDDDDD.",
    "DXXccZZMMrrBBD.",
    "DXXccZZMMrrBBD.",
    "DXXccZZMMrrBBD.",
    "DXXccZZMMrrBBD.",
    "DXXccZZMMrrBBD.",
    "DXXccZZMMrrBBD.",
    "DDDDDDDDDDDDDD.",
    "...............",
    "...............",
    ".pppppp........",
    "prrrrrrjLLLLLL.",
    "RrRrRrRhGGGGGGe",
    ".mmmmmm........",
    "...............",
};

// A folder with an arrow leaving it: the image page.
constexpr const char* kImage[] = {
    "...............",
    "...............",
    ".bbbb..........",
    "bvyyyb.........",
    "byYYYYbbbbbb...",
    "byYYYYYYYY1....",
    "byYYYYYYYY11...",
    "byYYYYY1111511.",
    "byYYYYY15555551",
    "byYYYYY1333331.",
    "byYYYYY111131..",
    "byYYYYYYYY11...",
    "byYYYYYYYY1....",
    "boooooooooob...",
    "bbbbbbbbbbbb...",
};

// A computer (screen on a desktop case) with its cable and plug.
constexpr const char* kComputer[] = {
    "..DDDDDDDDDD...",
    "..DllllllllD...",
    "..Dl555443GD...",
    "..Dl544333GD...",
    "..Dl433332GD...",
    "..Dl333322GD...",
    "..DjGGGGGGGD...",
    "..DDDDDDDDDD...",
    "....DjjjjD.....",
    "DDDDDDDDDDDDD..",
    "DlllllllllllD..",
    "DlGGGGllljVjDDD",
    "DiiiiiiiiiiiD.D",
    "DDDDDDDDDDDDD.D",
    ".............D.",
};

// A video player with its cable and plug.
constexpr const char* kVideo[] = {
    "...............",
    "DDDDDDDDDDDDDDD",
    "DeeeeeeeeeeeeeD",
    "DeKKKKKKKeuueeD",
    "DeeeeeeeeeeeeeD",
    "DeGeGeGeeeeeeeD",
    "DDDDDDDDDDDDDDD",
    ".GG.......D.GG.",
    "..........D....",
    "..........D....",
    "..........D....",
    "..LLyyyyy.D....",
    "iiLiYYYYYDD....",
    "..GGooooo......",
    "...............",
};

// A screen crossed out in red: picture and sound mute.
constexpr const char* kMute[] = {
    "...............",
    "DDDDDDDDDDDDDDD",
    "DlllllllllllllD",
    "DlRr1111111rRGD",
    "Dl1Rr11111rR1GD",
    "Dl11Rr111rR11GD",
    "Dl111RrRrR111GD",
    "Dl1111RrR1111GD",
    "Dl111RrRrR111GD",
    "Dl11Rr111rR11GD",
    "Dl1Rr11111rR1GD",
    "DlRr1111111rRGD",
    "DjGGGGGGGGGGGGD",
    "DDDDDDDDDDDDDDD",
    ".....DDDDD.....",
};

// The hide button's small cross.
constexpr const char* kHide[] = {
    "KK.KK",
    ".KKK.",
    ".KKK.",
    "KK.KK",
};

// The power symbol: a ring open at the top and a bar through the gap, smoothed.
Canvas Power() {
  constexpr int kSize = 14;
  constexpr double kCentre = 7.0, kOuter = 6.4, kInner = 4.4;
  Canvas layer(kSize, kSize);
  Smooth(
      layer,
      [&](double x, double y) {
        double dx = x - kCentre, dy = y - kCentre, d = std::hypot(dx, dy);
        bool ring = d <= kOuter && d >= kInner && !(dy < 0 && std::abs(dx) < -dy * 0.62);
        bool bar = x >= 6.0 && x <= 8.0 && y >= 0.6 && y <= 7.6;
        return ring || bar;
      },
      kRed);
  return layer;
}

struct StripButton {
  const RECT* rect;
  Canvas symbol;
};

const std::vector<StripButton>& Buttons() {
  static const std::vector<StripButton> buttons = {
      {&kSettingsButton, Sprite(kSettings)}, {&kAdjustButton, Sprite(kAdjust)}, {&kImageButton, Sprite(kImage)},
      {&kComputerButton, Sprite(kComputer)}, {&kVideoButton, Sprite(kVideo)},   {&kMuteButton, Sprite(kMute)},
      {&kPowerButton, Power()},              {&kHideButton, Sprite(kHide)},
  };
  return buttons;
}

// The grip: two raised ridges between the image button and the computer button.
void Grip(Canvas& c) {
  for (int x : {70, 73}) {
    c.VLine(x, 8, 23, kWhite);
    c.VLine(x + 1, 8, 23, kShadow);
    c.Pixel(x + 1, 8, kWhite);
  }
}

// The name under the hide button, with a line of the three primaries beneath it.
void Logo(Canvas& c) {
  const char* name = "corvane";
  const int x = 162, top = 16;
  DrawText(c, x + 1, top + 1, name, kWhite);
  DrawText(c, x, top, name, kBlue1);
  const int width = TextWidth(name), third = width / 3;
  const Index primaries[3] = {Cube(4, 0, 0), Cube(0, 3, 0), kBlue3};
  for (int i = 0; i < 3; ++i)
    c.HLine(x + i * third, i == 2 ? x + width - 1 : x + (i + 1) * third - 1, top + 9, primaries[i]);
}

}  // namespace

void PaintStrip(Canvas& c, const RECT* down) {
  const RECT strip{0, 0, kStripSize.cx, kStripSize.cy};
  c.FillRect(strip, kFace);
  WindowEdge(c, strip);
  Grip(c);
  Logo(c);
  for (const StripButton& b : Buttons()) {
    bool isDown = b.rect == down;
    if (isDown)
      DownButton(c, *b.rect);
    else
      RaisedButton(c, *b.rect);
    PlaceSymbol(c, *b.rect, b.symbol, isDown);
  }
}

void PaintPageBase(Canvas& c) {
  c.FillRect(RECT{0, kStripSize.cy, kPageSize.cx, kPageSize.cy}, kFace);
  WindowEdge(c, RECT{0, 0, kPageSize.cx, kPageSize.cy});
  // The strip's lower edge becomes a groove between the strip and the page.
  c.HLine(2, kPageSize.cx - 3, kStripSize.cy - 2, kShadow);
  c.HLine(2, kPageSize.cx - 3, kStripSize.cy - 1, kWhite);
}

Canvas DrawStrip() {
  Canvas c(kStripSize.cx, kStripSize.cy);
  PaintStrip(c, nullptr);
  return c;
}

}  // namespace artwork
