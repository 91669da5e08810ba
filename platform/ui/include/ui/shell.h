// The shell services our programs use: the task bar position query and the notification-area
// icon.
#pragma once

#include "ui/user32.h"

#define ABM_GETTASKBARPOS 0x00000005
#define ABE_LEFT 0
#define ABE_TOP 1
#define ABE_RIGHT 2
#define ABE_BOTTOM 3

// ABM_GETTASKBARPOS fills rc and uEdge with the task bar's rectangle and edge; TRUE on success.
UINT_PTR WINAPI SHAppBarMessage(DWORD message, PAPPBARDATA data);

// ---- Notification-area icon ------------------------------------------------------------------
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

// The record in its version-5 layout. Callers set cbSize to the size of the layout they fill:
// NOTIFYICONDATAA_V1_SIZE (up to szTip[64]) or NOTIFYICONDATAA_V2_SIZE (all fields below), the
// sizes a 32-bit caller counts; larger values are taken as the whole record.
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  UINT uTimeout;
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
};
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;
#define NOTIFYICONDATAA_V1_SIZE 88
#define NOTIFYICONDATAA_V2_SIZE 488

// Adds, changes or removes the icon `uID` of window `hWnd` in the notification area; the
// callback message is for the mouse on the icon (wParam uID, lParam the mouse message). NIM_ADD
// and a NIM_MODIFY of the icon answer whether the back end shows it: FALSE where the desktop
// has no notification area it can use (callers run on without the icon). NIM_ADD of an icon
// that is there, and NIM_MODIFY or NIM_DELETE of one that is not, fail.
BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

// Names the menu that the right click on icon `uID` of `hWnd` shows (`hMenu`, usually the first
// pop-up of a menu resource; its entries are copied, the caller keeps the menu). Desktops that
// draw an icon's menu themselves (StatusNotifierItem hosts) show these entries; a choice made
// there reaches the owner as a right click whose TrackPopupMenu answers the chosen command
// (ui::input::TrayMenuChoice). A null menu takes the entries away. FALSE when the icon is not
// there or the menu is not a menu.
BOOL WINAPI Shell_NotifyIconMenuA(HWND hWnd, UINT uID, HMENU hMenu);
