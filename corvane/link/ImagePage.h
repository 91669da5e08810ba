// The image page: choose a picture, set its zoom, send it to the projector.
#pragma once

#include "PanelPage.h"

class CImagePage : public CPanelPage {
 public:
  CImagePage();
  ~CImagePage() override;
  const RECT* HitTest(int x, int y) override;
  int OnClick(const RECT* rect, CDC* dc) override;

  CBitmap fileBitmap;  // the page with the send button enabled
  CBitmap offBitmap;   // the page with every control disabled
};
