// The adjustment page: six items, each stepped down and up by its two controls.
#pragma once

#include "PanelPage.h"

class CAdjustPage : public CPanelPage {
 public:
  CAdjustPage();
  const RECT* HitTest(int x, int y) override;
  int OnClick(const RECT* rect, CDC* dc) override;
};
