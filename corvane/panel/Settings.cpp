// The settings button: the port is let go while the settings dialog is open, and opened again
// afterwards whatever the user chose.
#include "CorvaneApp.h"
#include "CorvaneDlg.h"
#include "IniFile.h"
#include "SettingsDlg.h"

void CCorvaneDlg::OnSettings() {
  CProjectorComm& comm = static_cast<CCorvaneApp*>(AfxGetApp())->comm;
  comm.Disconnect();
  ready = 0;
  CSettingsDlg dialog(this);
  if (dialog.DoModal() == IDOK) ApplyShortcut(CIniFile().GetInt("Corvane", "ShortCut"));
  ready = 1;
  int port = CIniFile().GetInt("Corvane", "CommPort");
  if (port == -1) port = 1;
  comm.Connect(port);  // a port that does not open is reported by the next operation
}
