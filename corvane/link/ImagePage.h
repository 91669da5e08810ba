// The image page: choose a picture, set its zoom, send it to the projector.
#pragma once

#include "PanelPage.h"

class CImagePage : public CPanelPage {
 public:
  CImagePage();
  ~CImagePage() override;
  // The folder, send, zoom up and zoom down buttons, each while it is active.
  const RECT* HitTest(int x, int y) override;
  // The button's action; 1 for every button.
  int OnClick(const RECT* rect, CDC* dc) override;
  void Draw(CDC* dc) override;
  // The page's picture for the current state with the file name written into it.
  void DrawFileField(CDC* dc);
  // The zoom text ("100 %" ...) in its field.
  void DrawZoomField(CDC* dc);
  // Sends the chosen picture at the chosen zoom (nothing without a path, or while a send runs).
  void SendImageFile();

  int zoom;           // 0, 1, 2: 100, 200, 300 %
  CString path;       // the chosen picture file, empty until one is chosen
  CBitmap fileBitmap;  // the page with the send button enabled
  CBitmap offBitmap;   // the page with every control disabled
  // Set while SendImageFile runs. The channel and the page belong to the transfer then: the
  // panel's handlers that can still run (the tray icon, the shortcut, a second start, all
  // reached during the transfer's waits and its dispatch after every block) look at it.
  int sending;
};
