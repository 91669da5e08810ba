/*
 * Fills the settings dialog from the settings file and stores the chosen port and shortcut back.
 * OnInitDialog lists the ports among COM1 to COM9 that the probe reports present, each item
 * carrying its port number, and preselects the stored port and shortcut; OnOK writes both
 * selections. Every point of the window answers as its caption, so the dialog is dragged from
 * anywhere.
 */
#include "SettingsDlg.h"

#include "CommPort.h"
#include "IniFile.h"
#include "ShortcutTable.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CSettingsDlg, CDialog)
  ON_WM_NCHITTEST()
END_MESSAGE_MAP()

CSettingsDlg::CSettingsDlg(CWnd* parent) : CDialog(IDD_SETTINGS, parent) {}

void CSettingsDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_SHORTCUT_LIST, shortcutList);
  DDX_Control(dx, IDC_PORT_LIST, portList);
}

BOOL CSettingsDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CIniFile settings;
  int port = settings.GetInt("Corvane", "CommPort");
  // A missing setting reads as -1 and is taken as port 1.
  if (port == -1) port = 1;

  portList.ResetContent();
  const DWORD present = CCommPort::ProbePorts();
  for (int n = 1; n <= 9; ++n) {
    // Bit n of the mask marks COMn; bit 0 is never read.
    if (!(present & (1u << n))) continue;
    CString name;
    name.Format("COM%d", n);
    int at = portList.AddString(name);
    portList.SetItemData(at, static_cast<DWORD_PTR>(n));
  }
  // The first listed port stays selected when the stored one is absent.
  portList.SetCurSel(0);
  for (int i = 0; i < portList.GetCount(); ++i)
    if (static_cast<int>(portList.GetItemData(i)) == port) {
      portList.SetCurSel(i);
      break;
    }

  shortcutList.ResetContent();
  for (const ShortcutEntry& entry : kShortcuts) {
    CString text;
    text.LoadString(entry.text);
    shortcutList.AddString(text);
  }
  int shortcut = settings.GetInt("Corvane", "ShortCut");
  // A stored index out of range, -1 for a missing key included, falls back to the first shortcut.
  if (shortcut < 0 || shortcut >= kShortcutCount) shortcut = 0;
  shortcutList.SetCurSel(shortcut);
  return TRUE;
}

void CSettingsDlg::OnOK() {
  CIniFile settings;
  // With no port listed nothing is selected and the list answers -1, which is stored: it
  // reads back as port 1.
  settings.WriteInt("Corvane", "CommPort", static_cast<int>(portList.GetItemData(portList.GetCurSel())));
  settings.WriteInt("Corvane", "ShortCut", shortcutList.GetCurSel());
  CDialog::OnOK();
}

LRESULT CSettingsDlg::OnNcHitTest(CPoint) { return HTCAPTION; }
