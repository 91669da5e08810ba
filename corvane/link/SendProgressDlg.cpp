#include "SendProgressDlg.h"

#include <cstring>

#include "resource.h"

BEGIN_MESSAGE_MAP(CSendProgressDlg, CDialog)
  ON_WM_PAINT()
END_MESSAGE_MAP()

CSendProgressDlg::CSendProgressDlg(CWnd* parent) : CDialog(IDD_SEND_PROGRESS, parent) {}

void CSendProgressDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_PROGRESS, progress);
  DDX_Text(dx, IDC_FILE_NAME, path);
}

// The name is painted by the dialog itself, in the panel's font, so the static only holds the
// text and the place.
BOOL CSendProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CWnd* name = GetDlgItem(IDC_FILE_NAME)) name->ShowWindow(SW_HIDE);
  return TRUE;
}

void CSendProgressDlg::OnPaint() {
  CPaintDC dc(this);
  CWnd* field = GetDlgItem(IDC_FILE_NAME);
  if (!field) return;
  CRect place;
  field->GetWindowRect(&place);
  ScreenToClient(&place);
  // The file name: what follows the last separator (a path without one is all name).
  const char* name = path;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  CFont* font = m_pParentWnd ? m_pParentWnd->GetFont() : nullptr;
  CFont* old = font ? dc.SelectObject(font) : nullptr;
  dc.SetBkColor(::GetSysColor(COLOR_BTNFACE));
  dc.DrawText(name, static_cast<int>(std::strlen(name)), &place, DT_END_ELLIPSIS);
  if (old) dc.SelectObject(old);
}
