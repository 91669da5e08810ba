// The program's icon: a small projector.
#include "Drawings.h"

namespace artwork {

IconPicture DrawIcon() {
  IconPicture icon{Canvas(32, 32, kBlack), Canvas(32, 32, 0)};
  Canvas& c = icon.image;
  const RECT body{2, 10, 30, 25}, button{7, 8, 13, 10}, feet[2] = {{5, 25, 9, 27}, {23, 25, 27, 27}};
  for (const RECT& r : {body, button, feet[0], feet[1]}) icon.opaque.FillRect(r, 1);

  c.FillRect(body, kGrey208);
  c.Frame(body, kBlack, kBlack);
  c.Frame(RECT{body.left + 1, body.top + 1, body.right - 1, body.bottom - 1}, kWhite, kShadow);
  c.FillRect(button, kGrey64);
  for (const RECT& f : feet) c.FillRect(f, kGrey64);
  for (int y : {14, 17, 20}) c.HLine(6, 14, y, kShadow);
  return icon;
}

}  // namespace artwork
