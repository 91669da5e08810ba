/*
 * Draws the shared 3-D elements from Canvas frames and fills, each fitted to the rectangle it
 * edges. Symbols go through Centre, which hands them to Canvas::Stamp.
 */
#include "Look.h"

#include "Font.h"

namespace artwork {

void RaisedButton(Canvas& c, const RECT& r) {
  c.FillRect(r, kFace);
  c.Frame(r, kWhite, kBlack);
  // The inner line is face on the top and left, so only the bottom and right get an inner shadow.
  c.Frame(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, kFace, kShadow);
}

void DownButton(Canvas& c, const RECT& r) {
  c.Checker(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, kWhite, kFace);
  c.Frame(r, kShadow, kWhite);
}

// Integer division puts an odd leftover pixel on the right and bottom: a 15-wide symbol in a
// 16-wide area starts at offset 0.
void Centre(Canvas& c, const RECT& area, const Canvas& symbol, bool greyed) {
  c.Stamp(symbol, area.left + (area.right - area.left - symbol.Width()) / 2,
          area.top + (area.bottom - area.top - symbol.Height()) / 2, greyed);
}

void PlaceSymbol(Canvas& c, const RECT& r, const Canvas& symbol, bool down, bool greyed) {
  const int shift = down ? 1 : 0;
  Centre(c, RECT{r.left + 1 + shift, r.top + 1 + shift, r.right - 2 + shift, r.bottom - 2 + shift}, symbol, greyed);
}

void WindowEdge(Canvas& c, const RECT& r) {
  c.Frame(r, kGrey224, kBlack);
  c.Frame(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, kWhite, kShadow);
}

void GroupBox(Canvas& c, const RECT& r, std::string_view title, bool greyed) {
  c.Frame(RECT{r.left, r.top, r.right - 1, r.bottom - 1}, kShadow, kShadow);
  c.Frame(RECT{r.left + 1, r.top + 1, r.right, r.bottom}, kWhite, kWhite);
  // The title's top sits kCapHeight / 2 = 3 rows above the frame, so the letters straddle the
  // etched line. Both of the line's rows are cleared to the face, two pixels beyond each side of
  // the text.
  const int x = r.left + 8, top = r.top - kCapHeight / 2;
  c.FillRect(RECT{x - 2, r.top, x + TextWidth(title) + 2, r.top + 2}, kFace);
  if (greyed)
    DrawTextGreyed(c, x, top, title);
  else
    DrawText(c, x, top, title, kBlack);
}

void FieldEdge(Canvas& c, const RECT& r) {
  c.Frame(RECT{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, kShadow, kWhite);
}

}  // namespace artwork
