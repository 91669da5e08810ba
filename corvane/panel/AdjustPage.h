// The adjustment page: six items, each stepped down and up by its two controls. Items the
// projector did not acknowledge are drawn greyed and do not respond.
#pragma once

#include "PanelPage.h"

class CAdjustPage : public CPanelPage {
 public:
  CAdjustPage();
  // The control rectangle (one of the layout's constants) at x, y when its item is supported.
  const RECT* HitTest(int x, int y) override;
  // Steps the control's item: 1, or 0 after Cancel in the communication error message; 1 for
  // any rectangle that is not one of the page's controls.
  int OnClick(const RECT* rect, CDC* dc) override;
  // A fresh copy of the page's picture with the unsupported items greyed.
  void Draw(CDC* dc) override;
};
