#include "AdjustPage.h"

#include "resource.h"

CAdjustPage::CAdjustPage() : CPanelPage(IDB_ADJUST_PAGE) {}

// The step controls come with the projector's step operations; until then the whole page is
// a drag area.
const RECT* CAdjustPage::HitTest(int, int) { return nullptr; }

int CAdjustPage::OnClick(const RECT*, CDC*) { return 1; }
