#include "ImagePage.h"

#include <cstring>

#include "CorvaneApp.h"
#include "CorvaneDlg.h"
#include "ImageSender.h"
#include "PanelSendUi.h"
#include "PreviewFileDialog.h"
#include "resource.h"

namespace {

// The page is the panel's, and the panel is the program's main window.
CCorvaneDlg* Panel() { return static_cast<CCorvaneDlg*>(AfxGetMainWnd()); }

bool ImageSupported() {
  CCorvaneDlg* panel = Panel();
  return panel && panel->imageSupported;
}

bool Inside(const RECT& r, int x, int y) {
  POINT p{x, y};
  return ::PtInRect(&r, p) != FALSE;
}

constexpr UINT kZoomTexts[] = {IDS_ZOOM_100, IDS_ZOOM_200, IDS_ZOOM_300};
constexpr int kMaxZoom = 2;

}  // namespace

// The base's bitmap is the page with the send button disabled.
CImagePage::CImagePage() : CPanelPage(IDB_IMAGE_PAGE), zoom(0), sending(0) {
  fileBitmap.LoadBitmap(IDB_IMAGE_PAGE_FILE);
  offBitmap.LoadBitmap(IDB_IMAGE_PAGE_OFF);
}

CImagePage::~CImagePage() {
  fileBitmap.DeleteObject();
  offBitmap.DeleteObject();
}

// An inactive folder or zoom button ends the search; an inactive send button does not.
const RECT* CImagePage::HitTest(int x, int y) {
  const bool on = ImageSupported();
  if (Inside(kFolderButton, x, y)) return on ? &kFolderButton : nullptr;
  if (Inside(kSendButton, x, y) && on && !path.IsEmpty()) return &kSendButton;
  if (Inside(kZoomUpButton, x, y)) return on ? &kZoomUpButton : nullptr;
  if (Inside(kZoomDownButton, x, y)) return on ? &kZoomDownButton : nullptr;
  return nullptr;
}

int CImagePage::OnClick(const RECT* rect, CDC* dc) {
  CCorvaneDlg* panel = Panel();
  if (rect == &kFolderButton) {
    CString filter;
    filter.LoadString(IDS_IMAGE_FILTER);
    CPreviewFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, filter, panel);
    // A picture whose preview did not load is never taken.
    if (dialog.DoModal() == IDOK && dialog.lastLoadResult == 0) {
      path = dialog.GetPathName();
      Draw(dc);
    }
  } else if (rect == &kSendButton) {
    if (panel) panel->EnableWindow(FALSE);
    SendImageFile();
    if (panel) {
      panel->EnableWindow(TRUE);
      panel->SetForegroundWindow();
    }
  } else if (rect == &kZoomUpButton) {
    if (zoom < kMaxZoom) ++zoom;
    DrawZoomField(dc);
  } else if (rect == &kZoomDownButton) {
    if (zoom > 0) --zoom;
    DrawZoomField(dc);
  }
  return 1;
}

void CImagePage::Draw(CDC* dc) {
  DrawFileField(dc);
  DrawZoomField(dc);
}

void CImagePage::DrawFileField(CDC* dc) {
  CBitmap* picture = !ImageSupported() ? &offBitmap : !path.IsEmpty() ? &fileBitmap : &bitmap;
  dc->SelectObject(picture);
  // The field's own colour in the artwork, so a shorter name leaves nothing of a longer one.
  dc->FillSolidRect(&kFileNameField, dc->GetPixel(kFileNameFieldSample));
  const char* name = path;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  RECT field = kFileNameField;
  dc->DrawText(name, static_cast<int>(std::strlen(name)), &field, DT_END_ELLIPSIS);
}

void CImagePage::DrawZoomField(CDC* dc) {
  CString text;
  text.LoadString(kZoomTexts[zoom]);
  RECT field = kZoomField;
  dc->DrawText(text, &field, DT_RIGHT | DT_VCENTER);
}

void CImagePage::SendImageFile() {
  if (sending || path.IsEmpty()) return;
  sending = 1;
  CPanelSendUi ui(Panel());
  ::SendImageFile(static_cast<CCorvaneApp*>(AfxGetApp())->comm, path, static_cast<WORD>(100 * (zoom + 1)), ui);
  sending = 0;
}
