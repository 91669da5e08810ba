// One drawing function per picture of the panel. Each returns the finished picture; the
// generator turns it into the bitmap resource of the number given beside it. The pages carry
// a copy of the strip, so the strip and the adjustment group are also offered as parts.
#pragma once

#include "Canvas.h"
#include "PanelLayout.h"
#include "Vector.h"

namespace artwork {

// Pieces shared by several pictures.
// The strip in the top 32 rows; `down` (one of the strip's button rectangles, or null) is
// drawn pressed, as a page shows its own toggle button.
void PaintStrip(Canvas& c, const RECT* down);
// The face and frame of the page area below the strip.
void PaintPageBase(Canvas& c);
// One adjustment item (picture, minus and plus control) within its group rectangle.
void PaintAdjustGroup(Canvas& c, AdjustItem item, bool enabled);

Canvas DrawStrip();                    // 130: 199 x 32
Canvas DrawAdjustPage();               // 131: 199 x 129
Canvas DrawImagePageFile();            // 129: 199 x 129, a file chosen: send enabled
Canvas DrawImagePage();                // 139: 199 x 129, no file yet: send disabled
Canvas DrawImagePageOff();             // 155: 199 x 129, pictures not supported: all disabled
Canvas DrawGreyedGroup(AdjustItem item);  // 144 .. 149: the size of the item's group

// 128: the program's icon, 32 x 32; `opaque` holds 1 where the icon is drawn, 0 where the
// desktop shows through.
struct IconPicture {
  Canvas image;
  Canvas opaque;
};
IconPicture DrawIcon();
// The same drawing at any size, in true colour with transparency, for the desktop's icon
// theme.
VectorImage DrawIconAt(int size);

}  // namespace artwork
