// The image page in its three looks: the strip with the image button down, and a group box
// with the folder button, the file-name field, the zoom field with its arrows and the send
// button.
#include "Drawings.h"

namespace artwork {
namespace {

void FolderSymbol(Canvas& c, const RECT& r, Ink ink) {
  const int x = r.left, y = r.top;
  c.FillRect(RECT{x + 4, y + 5, x + 9, y + 7}, ink(kDarkYellow));
  c.FillRect(RECT{x + 4, y + 7, x + 17, y + 16}, ink(kYellow));
  c.Frame(RECT{x + 4, y + 7, x + 17, y + 16}, ink(kDarkYellow), ink(kDarkYellow));
  c.Line(x + 6, y + 11, x + 14, y + 11, ink(kDarkYellow));
}

// A triangle of three rows centred in a zoom arrow button, pointing up or down.
void Arrow(Canvas& c, const RECT& r, bool up, Ink ink) {
  const int cx = (r.left + r.right) / 2, top = r.top + 3;
  for (int i = 0; i < 3; ++i) {
    int row = up ? top + i : top + 2 - i;
    c.FillRect(RECT{cx - i, row, cx + i + 1, row + 1}, ink(kBlack));
  }
}

void SendLabel(Canvas& c, const RECT& r, bool enabled) {
  const char* text = "SEND";
  const int x = r.left + (r.right - r.left - Canvas::TextWidth(text, 2)) / 2;
  const int y = r.top + (r.bottom - r.top - 10) / 2;
  if (enabled) {
    c.Text(x, y, text, kBlack, 2);
  } else {
    c.Text(x + 1, y + 1, text, kWhite, 2);
    c.Text(x, y, text, kShadow, 2);
  }
}

Canvas ImagePage(bool controls, bool send) {
  Canvas c(kPageSize.cx, kPageSize.cy, kFace);
  PaintStrip(c, &kImageButton);
  PaintPageBase(c);
  c.Etched(RECT{18, 44, 188, 118});
  c.FillRect(RECT{23, 42, 25 + Canvas::TextWidth("PICTURE"), 48}, kFace);
  c.Text(24, 42, "PICTURE", kSlate);

  c.Button(kFolderButton);
  FolderSymbol(c, kFolderButton, Ink{controls});
  // The fields keep the face colour inside (the panel writes on them with that background);
  // their frames stay outside, so the colour sample point at the name field's right edge is
  // still inside.
  c.FillRect(kFileNameField, kFace);
  c.Frame(RECT{kFileNameField.left - 1, kFileNameField.top - 1, kFileNameFieldSample.x + 2, kFileNameField.bottom + 1},
          kShadow, kWhite);
  c.Text(24, 93, "ZOOM", controls ? kSlate : kShadow);
  c.FillRect(kZoomField, kFace);
  c.Frame(RECT{kZoomField.left - 1, kZoomField.top - 1, kZoomField.right + 1, kZoomField.bottom + 1}, kShadow, kWhite);
  c.Button(kZoomUpButton);
  Arrow(c, kZoomUpButton, true, Ink{controls});
  c.Button(kZoomDownButton);
  Arrow(c, kZoomDownButton, false, Ink{controls});
  c.Button(kSendButton);
  SendLabel(c, kSendButton, controls && send);
  return c;
}

}  // namespace

Canvas DrawImagePageFile() { return ImagePage(true, true); }
Canvas DrawImagePage() { return ImagePage(true, false); }
Canvas DrawImagePageOff() { return ImagePage(false, false); }

}  // namespace artwork
