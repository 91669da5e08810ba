#include "PowerOffDlg.h"

#include "resource.h"

CPowerOffDlg::CPowerOffDlg(CWnd* parent) : CDialog(IDD_POWER_OFF, parent) {}

BOOL CPowerOffDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SendDlgItemMessage(IDC_POWER_ICON, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconA(nullptr, IDI_EXCLAMATION)));
  // The class library leaves a dialog where its template puts it (the owner's corner); centred
  // on the panel and kept inside the work area it is seen whole wherever the panel stands.
  CenterWindow();
  return TRUE;
}
