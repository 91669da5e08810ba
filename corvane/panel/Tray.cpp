// The tray icon's right click: the tray menu with its owner window, and the program's end
// through "E&xit".
#include "CorvaneDlg.h"
#include "TrayMenuWnd.h"
#include "resource.h"

UINT CTrayMenuWnd::Track(CMenu* popup) {
  if (!popup || !popup->GetSafeHmenu()) return 0;
  CPoint cursor;
  ::GetCursorPos(&cursor);
  // No cursor, brush or icon: the window is never seen; it only owns the menu and takes the
  // foreground, so that a click anywhere else closes the menu.
  LPCSTR cls = AfxRegisterWndClass(CS_NOCLOSE | CS_PARENTDC | CS_BYTEALIGNWINDOW);
  if (!CreateEx(0, cls, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr)) return 0;
  SetForegroundWindow();
  UINT command = static_cast<UINT>(popup->TrackPopupMenu(TPM_RETURNCMD, cursor.x, cursor.y, this));
  PostMessage(WM_USER, 0, 0);
  DestroyWindow();
  return command;
}

void CCorvaneDlg::OnTrayMenu() {
  CMenu menu;
  if (!menu.LoadMenu(IDR_TRAY_MENU)) return;
  if (!ready) {
    // An operation or dialog runs: it comes to the front instead of the menu.
    ShowWindow(SW_SHOW);
    ClampPosition();
    ApplyPlacement();
    GetLastActivePopup()->SetForegroundWindow();
  } else {
    UINT command;
    {
      CTrayMenuWnd owner;
      command = owner.Track(menu.GetSubMenu(0));
    }
    if (command == ID_TRAY_DISPLAY) {
      ShowPanel();
    } else if (command == ID_TRAY_EXIT) {
      DestroyWindow();  // saves the settings, removes the hook and the icon
      ::PostQuitMessage(0);
    }
  }
  menu.DestroyMenu();
}
