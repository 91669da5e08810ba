// Handle types and structures of the window layer, shared by user32, gdi and shell parts.
#pragma once

#include "win32/types.h"

// Each handle name becomes a pointer to a struct type of its own, so an HDC passed where an HWND
// is expected does not compile; the int member only gives the struct a body. HCURSOR below is the
// same type as HICON, so those two convert freely, and HGDIOBJ is void*, so any of these handle
// pointers converts to it, which lets one select or delete call take pens, brushes, fonts and
// bitmaps alike.
#define DECLARE_UI_HANDLE(name) \
  struct name##__ {             \
    int unused;                 \
  };                            \
  using name = name##__*

DECLARE_UI_HANDLE(HWND);
DECLARE_UI_HANDLE(HMENU);
DECLARE_UI_HANDLE(HICON);
DECLARE_UI_HANDLE(HDC);
DECLARE_UI_HANDLE(HBRUSH);
DECLARE_UI_HANDLE(HBITMAP);
DECLARE_UI_HANDLE(HFONT);
DECLARE_UI_HANDLE(HPALETTE);
DECLARE_UI_HANDLE(HPEN);
DECLARE_UI_HANDLE(HRGN);
DECLARE_UI_HANDLE(HHOOK);
DECLARE_UI_HANDLE(HMONITOR);
using HCURSOR = HICON;
using HGDIOBJ = void*;
using PDWORD_PTR = DWORD_PTR*;

#undef DECLARE_UI_HANDLE

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using HOOKPROC = LRESULT(CALLBACK*)(int code, WPARAM, LPARAM);
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);
using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

// The record GetMessageA and PeekMessageA fill and DispatchMessageA routes to the window procedure
// of hwnd.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;
using PMSG = MSG*;

// Filled by BeginPaint and handed back unchanged to EndPaint; ScopedPaint keeps one for each paint
// for that reason.
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
using LPWNDCLASSA = WNDCLASSA*;

struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};

// The fields run cy, cx, y, x, the reverse of CreateWindowExA's x, y, width, height parameters, so
// code reading these values must go by name, not by position.
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
using LPCREATESTRUCTA = CREATESTRUCTA*;
using CREATESTRUCT = CREATESTRUCTA;
using LPCREATESTRUCT = CREATESTRUCTA*;

struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};
using LPWINDOWPOS = WINDOWPOS*;

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

struct NCCALCSIZE_PARAMS {
  RECT rgrc[3];
  WINDOWPOS* lppos;
};

struct MOUSEHOOKSTRUCT {
  POINT pt;
  HWND hwnd;
  UINT wHitTestCode;
  ULONG_PTR dwExtraInfo;
};
using LPMOUSEHOOKSTRUCT = MOUSEHOOKSTRUCT*;

struct EVENTMSG {
  UINT message;
  UINT paramL;
  UINT paramH;
  DWORD time;
  HWND hwnd;
};
using LPEVENTMSG = EVENTMSG*;
using PEVENTMSG = EVENTMSG*;

struct CWPSTRUCT {
  LPARAM lParam;
  WPARAM wParam;
  UINT message;
  HWND hwnd;
};

struct CBT_CREATEWNDA {
  CREATESTRUCTA* lpcs;
  HWND hwndInsertAfter;
};
using LPCBT_CREATEWNDA = CBT_CREATEWNDA*;

// The header of every WM_NOTIFY message.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

// Filled by SHAppBarMessage with ABM_GETTASKBARPOS: rc is the task bar's rectangle and uEdge one
// of the ABE_ values.
struct APPBARDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uCallbackMessage;
  UINT uEdge;
  RECT rc;
  LPARAM lParam;
};
using PAPPBARDATA = APPBARDATA*;
