#include "AdjustPage.h"

#include "CorvaneDlg.h"
#include "resource.h"

namespace {

// The order in which the page asks its items, for hit tests and for greying.
constexpr AdjustItem kPageOrder[] = {kBrightness, kContrast, kSharpness, kVolume, kHKeystone, kVKeystone};

// The support flags live in the panel, the program's main window.
CCorvaneDlg* Panel() { return dynamic_cast<CCorvaneDlg*>(AfxGetMainWnd()); }

bool Supported(CCorvaneDlg* panel, AdjustItem item) { return panel && panel->adjustSupported[item] != 0; }

}  // namespace

CAdjustPage::CAdjustPage() : CPanelPage(IDB_ADJUST_PAGE) {}

const RECT* CAdjustPage::HitTest(int x, int y) {
  const POINT p{x, y};
  CCorvaneDlg* panel = Panel();
  for (AdjustItem item : kPageOrder) {
    const AdjustItemLayout& layout = kAdjustItems[item];
    for (const RECT* control : {&layout.decrease, &layout.increase})
      if (::PtInRect(control, p)) return Supported(panel, item) ? control : nullptr;
  }
  return nullptr;
}

int CAdjustPage::OnClick(const RECT* rect, CDC*) {
  CCorvaneDlg* panel = Panel();
  if (!panel) return 1;
  for (AdjustItem item : kPageOrder) {
    if (rect == &kAdjustItems[item].decrease) return panel->StepAdjustment(item, FALSE);
    if (rect == &kAdjustItems[item].increase) return panel->StepAdjustment(item, TRUE);
  }
  return 1;
}

void CAdjustPage::Draw(CDC* dc) {
  // The page's bitmap is the one in `dc`, greyed by an earlier draw perhaps: start afresh.
  CDC source;
  source.CreateCompatibleDC(dc);
  CBitmap fresh;
  fresh.LoadBitmap(IDB_ADJUST_PAGE);
  CBitmap* old = source.SelectObject(&fresh);
  dc->BitBlt(0, 0, size.cx, size.cy, &source, 0, 0, SRCCOPY);
  CCorvaneDlg* panel = Panel();
  for (AdjustItem item : kPageOrder) {
    if (!panel || Supported(panel, item)) continue;
    const AdjustItemLayout& layout = kAdjustItems[item];
    CBitmap greyed;
    greyed.LoadBitmap(layout.greyed);
    source.SelectObject(&greyed);
    dc->BitBlt(layout.group.left, layout.group.top, layout.group.right - layout.group.left,
               layout.group.bottom - layout.group.top, &source, 0, 0, SRCCOPY);
    source.SelectObject(&fresh);
    greyed.DeleteObject();
  }
  source.SelectObject(old);
  fresh.DeleteObject();
}
