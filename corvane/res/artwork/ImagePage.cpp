// The image page in its three looks: the strip with the image button down, and a group box
// with the folder button, the file-name field, the zoom field with its arrows and the send
// button.
#include "Drawings.h"
#include "Font.h"
#include "Look.h"
#include "Sprite.h"

namespace artwork {
namespace {

constexpr const char* kFolder[] = {
    ".bbbb..........",
    "bvyyyb.........",
    "byYYYYbbbbbbb..",
    "byYYYYYYYYYYYb.",
    "byYYYYYYYYYYYb.",
    "byYYYYYYYYYYYb.",
    "byYYYYYYYYYYYb.",
    "byYYYYYYYYYYYb.",
    "byYYYYYYYYYYYb.",
    "byYYYYYYYYYYYb.",
    "boooooooooooob.",
    "bbbbbbbbbbbbbb.",
};

constexpr const char* kUp[] = {
    "..K..",
    ".KKK.",
    "KKKKK",
};
constexpr const char* kDown[] = {
    "KKKKK",
    ".KKK.",
    "..K..",
};

Canvas ImagePage(bool controls, bool send) {
  Canvas c(kPageSize.cx, kPageSize.cy);
  PaintStrip(c, &kImageButton);
  PaintPageBase(c);
  GroupBox(c, RECT{18, 40, 191, 122}, "Picture", !controls);

  RaisedButton(c, kFolderButton);
  PlaceSymbol(c, kFolderButton, Sprite(kFolder), false, !controls);
  // The fields keep the face colour inside (the panel writes on them with that background).
  // The name field's edge lies one pixel further right, so the colour the page samples at
  // its top-right corner is the field's own.
  c.FillRect(kFileNameField, kFace);
  FieldEdge(c, RECT{kFileNameField.left, kFileNameField.top, kFileNameFieldSample.x + 1, kFileNameField.bottom});
  c.FillRect(kZoomField, kFace);
  FieldEdge(c, kZoomField);

  const int labelTop = (kZoomField.top + kZoomField.bottom - kCapHeight) / 2;
  if (controls)
    DrawText(c, kFolderButton.left, labelTop, "Zoom", kBlack);
  else
    DrawTextGreyed(c, kFolderButton.left, labelTop, "Zoom");
  RaisedButton(c, kZoomUpButton);
  PlaceSymbol(c, kZoomUpButton, Sprite(kUp), false, !controls);
  RaisedButton(c, kZoomDownButton);
  PlaceSymbol(c, kZoomDownButton, Sprite(kDown), false, !controls);

  RaisedButton(c, kSendButton);
  const char* label = "Send";
  const int x = kSendButton.left + 1 + (kSendButton.right - kSendButton.left - 3 - TextWidth(label)) / 2;
  const int top = kSendButton.top + 1 + (kSendButton.bottom - kSendButton.top - 3 - kCapHeight) / 2;
  if (controls && send)
    DrawText(c, x, top, label, kBlack);
  else
    DrawTextGreyed(c, x, top, label);
  return c;
}

}  // namespace

Canvas DrawImagePageFile() { return ImagePage(true, true); }
Canvas DrawImagePage() { return ImagePage(true, false); }
Canvas DrawImagePageOff() { return ImagePage(false, false); }

}  // namespace artwork
