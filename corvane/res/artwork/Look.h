// The classic 3-D look every picture shares, lit from the top left: raised buttons whose
// outer edge lies exactly on the button's rectangle (white on the top and left, black on the
// bottom and right, a shadow line inside those), buttons held down, the window's edge, etched
// group boxes and the thin sunken edge of a display field.
//
// A button's look matches the panel's own pressed feedback (the inside copied one pixel right
// and down, a grey and white frame on the rectangle): the second line on the top and left is
// the face, so a pressed button shows a clean sunken face, and a button drawn down here
// (a page's own toggle button) looks like a pressed one on a lighter, checked face.
#pragma once

#include <string_view>

#include "Canvas.h"

namespace artwork {

void RaisedButton(Canvas& c, const RECT& r);
void DownButton(Canvas& c, const RECT& r);
// `symbol` centred in `area` (rounded up and left).
void Centre(Canvas& c, const RECT& area, const Canvas& symbol, bool greyed = false);
// `symbol` centred on the face of the button `r` (its inside less the shadow lines), moved
// one pixel right and down when the button is down.
void PlaceSymbol(Canvas& c, const RECT& r, const Canvas& symbol, bool down = false, bool greyed = false);
// The window's raised edge, two pixels wide, inside `r`.
void WindowEdge(Canvas& c, const RECT& r);
// An etched frame around `r` with its title set into the top line.
void GroupBox(Canvas& c, const RECT& r, std::string_view title, bool greyed = false);
// A one-pixel sunken edge just outside `r`.
void FieldEdge(Canvas& c, const RECT& r);

}  // namespace artwork
