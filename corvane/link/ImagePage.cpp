#include "ImagePage.h"

#include "resource.h"

// The base's bitmap is the page with the send button disabled.
CImagePage::CImagePage() : CPanelPage(IDB_IMAGE_PAGE) {
  fileBitmap.LoadBitmap(IDB_IMAGE_PAGE_FILE);
  offBitmap.LoadBitmap(IDB_IMAGE_PAGE_OFF);
}

CImagePage::~CImagePage() {
  fileBitmap.DeleteObject();
  offBitmap.DeleteObject();
}

// The buttons come with the picture choice and transfer; until then the page is a drag area.
const RECT* CImagePage::HitTest(int, int) { return nullptr; }

int CImagePage::OnClick(const RECT*, CDC*) { return 1; }
