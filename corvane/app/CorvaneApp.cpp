#include "CorvaneApp.h"

#include "CorvaneDlg.h"
#include "CorvaneResources.h"
#include "resource.h"

// The executable is "corvane" as Linux programs are named; the title of the message boxes
// stays the program's own name.
CCorvaneApp::CCorvaneApp() : CWinApp("Corvane") {}

BOOL CCorvaneApp::InitInstance() {
  RegisterCorvaneResources();
  CString title;
  title.LoadString(IDS_APP_TITLE);
  CMutex mutex(TRUE, title);
  CSingleLock lock(&mutex);
  if (!lock.Lock(0)) {
    // Another instance runs: bring its panel (or the dialog it has open) up, as a double click
    // on its tray icon does.
    if (CWnd* running = CWnd::FindWindow(WC_DIALOG, title)) {
      CWnd* popup = running->GetLastActivePopup();
      popup->ShowWindow(SW_SHOW);
      popup->SetForegroundWindow();
      popup->PostMessage(WM_TRAYNOTIFY, 0, WM_LBUTTONDBLCLK);
    }
    return FALSE;
  }

  Enable3dControls();
  auto* panel = new CCorvaneDlg;
  m_pMainWnd = panel;
  panel->Create(IDD_CORVANE_DIALOG, nullptr);
  Run();
  m_pMainWnd = nullptr;
  delete panel;
  lock.Unlock();
  return FALSE;
}
