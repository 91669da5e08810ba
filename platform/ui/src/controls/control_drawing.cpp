// The parts the standard controls draw alike: button faces, greyed text, arrows.
#include "controls.h"

namespace ui::controls {

void DrawButtonFace(HDC dc, RECT r, bool pressed, bool default_frame) {
  if (default_frame) {
    // The default frame is a one-pixel black border, with the face drawn inside it.
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&r, -1, -1);
  }
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  // Pressed: a flat shadow frame instead of raised edges.
  if (pressed) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_3DSHADOW));
  } else {
    DrawEdge(dc, &r, BDR_RAISEDOUTER | BDR_RAISEDINNER, BF_RECT);
  }
}

void DrawDisabledText(HDC dc, const std::string& text, RECT r, UINT format) {
  int mode = SetBkMode(dc, TRANSPARENT);
  // A highlight copy one pixel down and right, then grey text on top, gives the embossed look; the
  // DC's mode and colour are restored afterwards.
  COLORREF old = SetTextColor(dc, GetSysColor(COLOR_3DHIGHLIGHT));
  RECT shadow = r;
  OffsetRect(&shadow, 1, 1);
  DrawTextA(dc, text.c_str(), -1, &shadow, format);
  SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  DrawTextA(dc, text.c_str(), -1, &r, format);
  SetTextColor(dc, old);
  SetBkMode(dc, mode);
}

void DrawArrow(HDC dc, const RECT& r, bool up, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  for (int i = 0; i < 4; ++i) {
    // Four one-pixel rows about the centre: a down arrow has rows 7, 5, 3 and 1 wide from cy-1, an
    // up arrow 1, 3, 5 and 7 wide from cy-2.
    int y = up ? cy - 2 + i : cy - 1 + i;
    RECT line{cx - 3 + i, y, cx + 4 - i, y + 1};
    if (up) line = RECT{cx - i, y, cx + 1 + i, y + 1};
    FillRect(dc, &line, b);
  }
  DeleteObject(b);
}

}  // namespace ui::controls
