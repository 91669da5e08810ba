// The user32 services our programs use: window classes, windows, messages, timers, input,
// focus, hooks, keyboard layout, system metrics. Written from the documented behaviour.
#pragma once

#include "ui/resource.h"
#include "ui/types.h"
#include "win32/kernel32.h"

// ---- Messages ------------------------------------------------------------------------------
#define WM_NULL 0x0000
// The numbers are those of the Windows messages; they are grouped by topic, not sorted, so
// WM_CANCELJOURNAL and WM_SETICON sit out of numeric order.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
// EndSessionOnSignals sends this to each top-level window, then WM_ENDSESSION with TRUE when all
// agreed or FALSE when one refused.
#define WM_QUERYENDSESSION 0x0011
// Posted by PostQuitMessage; GetMessageA returns FALSE when it takes this message, which is what
// ends the usual message loop.
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_CANCELMODE 0x001F
#define WM_CANCELJOURNAL 0x004B
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_GETMINMAXINFO 0x0024
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_VKEYTOITEM 0x002E
#define WM_CHARTOITEM 0x002F
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_QUERYDRAGICON 0x0037
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_SETICON 0x0080
#define WM_GETICON 0x007F
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_GETDLGCODE 0x0087
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONUP 0x00A2
#define WM_NCLBUTTONDBLCLK 0x00A3
#define WM_NCRBUTTONDOWN 0x00A4
#define WM_NCRBUTTONUP 0x00A5
#define WM_NCRBUTTONDBLCLK 0x00A6
// WM_KEYFIRST to WM_KEYLAST (0x0100 to 0x0109) is the filter range for keyboard messages in
// GetMessageA and PeekMessageA; it also covers 0x0107 to 0x0109, which have no name here.
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_DEADCHAR 0x0103
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0109
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENU 0x0116
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
// The moment at which the test library's WhenModalIdle actions run inside dialog boxes, message
// boxes and pop-up menus.
#define WM_ENTERIDLE 0x0121
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
// WM_MOUSEFIRST to WM_MOUSELAST spans 0x0200 to 0x020A, so a mouse filter also takes
// WM_MOUSEWHEEL; the non-client WM_NC mouse messages (0x00A0 to 0x00A6) lie outside it.
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSELAST 0x020A
#define WM_PARENTNOTIFY 0x0210
#define WM_ENTERMENULOOP 0x0211
#define WM_EXITMENULOOP 0x0212
#define WM_CAPTURECHANGED 0x0215
#define WM_MOVING 0x0216
#define WM_ENTERSIZEMOVE 0x0231
#define WM_EXITSIZEMOVE 0x0232
#define WM_QUERYNEWPALETTE 0x030F
#define WM_PALETTEISCHANGING 0x0310
#define WM_PALETTECHANGED 0x0311
#define WM_HOTKEY 0x0312
// Numbers from WM_USER up are free for a window class's own messages, from WM_APP up for the
// program's; the message filter below treats pointer-carrying messages under WM_USER differently.
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_ACTIVATE states, WM_SIZE kinds, WM_MOUSEACTIVATE answers.
#define WA_INACTIVE 0
// WA_ values arrive in the low word of WM_ACTIVATE's wParam and SIZE_ values in WM_SIZE's wParam;
// MA_ values are what a window returns from WM_MOUSEACTIVATE, and the ANDEAT ones drop the click
// that caused it.
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
#define MA_ACTIVATE 1
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4

// WM_SYSCOMMAND.
#define SC_SIZE 0xF000
// SC_ values arrive in WM_SYSCOMMAND's wParam, whose low four bits the system uses, so compare
// (wParam & 0xFFF0) with them.
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120

// Mouse key state (wParam of client mouse messages).
#define MK_LBUTTON 0x0001
// MK_ bits combine: the left button held with Shift gives a key state of 0x0005.
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

// WM_MOUSEWHEEL: wParam holds the key state and the distance (multiples of WHEEL_DELTA, positive
// away from the user); lParam is the pointer in screen coordinates.
#define WHEEL_DELTA 120
// Worked example: wParam 0xFF880000 has high word 0xFF88, which the short cast reads as -120, one
// notch toward the user; the low word is the MK_ key state.
#define GET_WHEEL_DELTA_WPARAM(w) (static_cast<short>(HIWORD(w)))
#define GET_KEYSTATE_WPARAM(w) (LOWORD(w))

// WM_NCHITTEST results.
#define HTERROR (-2)
// HTERROR and HTTRANSPARENT are negative, so WM_NCHITTEST results must be compared as signed
// LRESULT values, not as UINT.
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTMENU 5
#define HTHSCROLL 6
#define HTVSCROLL 7
#define HTMINBUTTON 8
#define HTMAXBUTTON 9
#define HTLEFT 10
#define HTRIGHT 11
#define HTTOP 12
#define HTTOPLEFT 13
#define HTTOPRIGHT 14
#define HTBOTTOM 15
#define HTBOTTOMLEFT 16
#define HTBOTTOMRIGHT 17
#define HTBORDER 18
#define HTCLOSE 20

// ---- Styles --------------------------------------------------------------------------------
#define WS_OVERLAPPED 0x00000000L
// WS_OVERLAPPED is 0, so it cannot be tested with &: an overlapped window is one with neither
// WS_POPUP nor WS_CHILD. WS_CAPTION is WS_BORDER | WS_DLGFRAME (0x00800000 | 0x00400000), so a
// caption test must compare (style & WS_CAPTION) == WS_CAPTION; a non-zero result alone may be
// just a border.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
// WS_GROUP shares 0x00020000 with WS_MINIMIZEBOX, and WS_TABSTOP shares 0x00010000 with
// WS_MAXIMIZEBOX: the bit means group or tab stop on a dialog control and a caption box on a
// window with a system menu.
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Expands to 0x00CF0000: caption, system menu, thick frame and both caption boxes.
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_NOACTIVATE 0x08000000L

// Class styles.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_BYTEALIGNCLIENT 0x1000
#define CS_BYTEALIGNWINDOW 0x2000
#define CS_GLOBALCLASS 0x4000

// Equals INT_MIN (-2147483648) with a 32-bit int; passed to CreateWindowExA for a position or
// size, it asks for a default instead of a coordinate.
#define CW_USEDEFAULT (static_cast<int>(0x80000000))

// ---- Window positions and showing ------------------------------------------------------------
#define SW_HIDE 0
// SW_NORMAL is the same command as SW_SHOWNORMAL, and SW_MAXIMIZE the same as SW_SHOWMAXIMIZED;
// these are ShowWindow commands, not bits, so they are never ORed together.
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// SWP_ flags are bits: SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER (0x0007) makes SetWindowPos keep
// position, size and order, leaving only show, hide or frame flags to act.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400

// HWND_TOP and HWND_DESKTOP are both the null pointer, and HWND_TOPMOST and HWND_NOTOPMOST are the
// pointers for -1 and -2, so a null insert_after in SetWindowPos means the top, not "no value".
#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))
#define HWND_DESKTOP (reinterpret_cast<HWND>(0))
#define HWND_BROADCAST (reinterpret_cast<HWND>(0xffff))

// GetWindow.
#define GW_HWNDFIRST 0
// GW_ values are GetWindow's cmd and GA_ values GetAncestor's flags; the sets overlap (GA_PARENT
// is 1 like GW_HWNDLAST), so each belongs only with its own function.
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3

// Window longs.
#define GWL_WNDPROC (-4)
// Negative indexes pick built-in window fields; the GWL_ and GWLP_ spellings of one field share a
// number. GetWindowLongA returns a LONG, too narrow for a pointer where pointers are 64-bit, so
// window procedures and pointer user data go through the Ptr calls.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_USERDATA (-21)
#define GWL_ID (-12)
#define GWLP_ID (-12)
#define GCL_STYLE (-26)
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HICON (-14)
#define GCLP_WNDPROC (-24)
// Extra bytes of dialog windows (cbWndExtra of the dialog class is DLGWINDOWEXTRA).
#define DWLP_MSGRESULT 0
// Byte offsets in a dialog's extra window bytes: result, then dialog procedure, then user data.
// Where LRESULT and DLGPROC are 8 bytes each, DWLP_DLGPROC is 8 and DWLP_USER 16, so the three end
// at byte 24, within DLGWINDOWEXTRA's 30.
#define DWLP_DLGPROC static_cast<int>(sizeof(LRESULT))
#define DWLP_USER static_cast<int>(DWLP_DLGPROC + sizeof(DLGPROC))
#define DLGWINDOWEXTRA 30

// ---- Message retrieval ---------------------------------------------------------------------
#define PM_NOREMOVE 0x0000
// PeekMessageA's remove argument: with PM_NOREMOVE the message stays queued and the next Peek or
// Get sees it again; PM_NOYIELD may be ORed with either.
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Queue-status bits for GetQueueStatus and the wake_mask of MsgWaitForMultipleObjects. Worked
// values: QS_INPUT is 0x0007, QS_ALLEVENTS 0x00BF and QS_ALLINPUT 0x00FF; QS_ALLPOSTMESSAGE
// (0x0100) is in none of them.
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_ALLEVENTS | QS_SENDMESSAGE)
// Only the messages other threads sent are handled; nothing is returned (PeekMessage gives FALSE).
#define PM_QS_SENDMESSAGE (QS_SENDMESSAGE << 16)

// SendMessageTimeoutA flags: SMTO_ABORTIFHUNG gives up at once on a receiver that is not
// answering; SMTO_BLOCK keeps the caller from handling other messages while it waits.
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002

// ---- Hooks ---------------------------------------------------------------------------------
#define WH_JOURNALRECORD 0
// WH_ values are SetWindowsHookExA's hook kinds and HC_ values the codes hook procedures receive;
// HCBT_CREATEWND and HCBT_DESTROYWND are WH_CBT codes, the first with a CBT_CREATEWNDA as lParam.
#define WH_JOURNALPLAYBACK 1
#define WH_KEYBOARD 2
#define WH_GETMESSAGE 3
#define WH_CALLWNDPROC 4
#define WH_CBT 5
#define WH_MOUSE 7
#define HC_ACTION 0
#define HC_GETNEXT 1
#define HC_SKIP 2
#define HC_NOREMOVE 3
#define HC_SYSMODALON 4
#define HC_SYSMODALOFF 5
#define HCBT_CREATEWND 3
#define HCBT_DESTROYWND 4

// ---- Virtual keys --------------------------------------------------------------------------
#define VK_LBUTTON 0x01
// Letter and digit keys have no names here: their virtual key is the upper-case ASCII code ('A' is
// 0x41, '7' is 0x37). The numpad digits run from 0x60 and the function keys from 0x70, so Fn is
// VK_F1 + n - 1: F10 gives 0x79, VK_F10.
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
// VK_SHIFT, VK_CONTROL and VK_MENU (the Alt key) stand for either side; VK_LSHIFT to VK_RMENU
// below name one side each.
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_NUMPAD9 0x69
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F10 0x79
#define VK_F12 0x7B
#define VK_F15 0x7E
#define VK_F24 0x87
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_OEM_NEC_EQUAL 0x92
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE
#define VK_OEM_8 0xDF
#define VK_OEM_102 0xE2

// MapVirtualKeyA map_type: key to scan code, scan code to key, key to unshifted character, and
// scan code to the side-specific key (VK_LSHIFT rather than VK_SHIFT).
#define MAPVK_VK_TO_VSC 0
#define MAPVK_VSC_TO_VK 1
#define MAPVK_VK_TO_CHAR 2
#define MAPVK_VSC_TO_VK_EX 3

// KF_ bits sit in the high word of a key message's lParam: KF_EXTENDED is lParam bit 24,
// KF_ALTDOWN bit 29, KF_REPEAT bit 30 and KF_UP bit 31. Example: lParam 0xC0000001 has high word
// 0xC000, so KF_UP and KF_REPEAT are set, as for a key released.
#define KF_EXTENDED 0x0100
#define KF_ALTDOWN 0x2000
#define KF_REPEAT 0x4000
#define KF_UP 0x8000

// ---- System metrics and parameters ---------------------------------------------------------
#define SM_CXSCREEN 0
// GetSystemMetrics indexes; SM_CXFIXEDFRAME and SM_CYFIXEDFRAME are other names for the dialog
// frame sizes, not separate metrics.
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79

// SystemParametersInfoA actions; SPI_GETWORKAREA fills the RECT passed as data with the part of
// the screen not covered by the task bar.
#define SPI_GETWORKAREA 0x0030
#define SPI_GETNONCLIENTMETRICS 0x0029

// ---- Window classes and windows --------------------------------------------------------------
ATOM WINAPI RegisterClassA(const WNDCLASSA* wc);
// Both register calls return a class atom, 0 on failure; CreateWindowExA then finds the class by
// its lpszClassName.
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc);
BOOL WINAPI UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
int WINAPI GetClassNameA(HWND hwnd, LPSTR buffer, int size);
DWORD WINAPI GetClassLongA(HWND hwnd, int index);
ULONG_PTR WINAPI GetClassLongPtrA(HWND hwnd, int index);

HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
inline HWND CreateWindowA(LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                          int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                          LPVOID param) {
  return CreateWindowExA(0, class_name, window_name, style, x, y, width, height, parent, menu,
                         instance, param);
}
BOOL WINAPI DestroyWindow(HWND hwnd);
BOOL WINAPI IsWindow(HWND hwnd);
BOOL WINAPI IsChild(HWND parent, HWND hwnd);
HWND WINAPI GetParent(HWND hwnd);
HWND WINAPI GetWindow(HWND hwnd, UINT cmd);
HWND WINAPI GetAncestor(HWND hwnd, UINT flags);
HWND WINAPI GetTopWindow(HWND hwnd);
HWND WINAPI GetDesktopWindow();
HWND WINAPI GetDlgItem(HWND dialog, int id);
int WINAPI GetDlgCtrlID(HWND hwnd);
using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);
BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM param);

LONG WINAPI GetWindowLongA(HWND hwnd, int index);
LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value);
LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
// Named values attached to a window; RemovePropA returns the stored data so the caller can free
// what it points to.
BOOL WINAPI SetPropA(HWND hwnd, LPCSTR name, HANDLE data);
HANDLE WINAPI GetPropA(HWND hwnd, LPCSTR name);
HANDLE WINAPI RemovePropA(HWND hwnd, LPCSTR name);

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text);
int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
int WINAPI GetWindowTextLengthA(HWND hwnd);

BOOL WINAPI ShowWindow(HWND hwnd, int cmd);
BOOL WINAPI IsWindowVisible(HWND hwnd);
BOOL WINAPI IsIconic(HWND hwnd);
BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable);
BOOL WINAPI IsWindowEnabled(HWND hwnd);
BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL WINAPI SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect);
BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect);
BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point);
BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point);
// The return value packs the horizontal offset between the two windows in its low word and the
// vertical offset in its high word; a null window stands for the screen.
int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
// Grows a client rectangle to the window rectangle that a window of these styles needs; pass the
// same styles as to CreateWindowExA, and menu TRUE when the window has a menu bar.
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style);

// ---- Activation, focus, capture --------------------------------------------------------------
BOOL WINAPI SetForegroundWindow(HWND hwnd);
HWND WINAPI GetForegroundWindow();
HWND WINAPI GetActiveWindow();
HWND WINAPI SetFocus(HWND hwnd);
HWND WINAPI GetFocus();
HWND WINAPI GetLastActivePopup(HWND hwnd);
// Returns the window that held the capture before, null when none.
HWND WINAPI SetCapture(HWND hwnd);
BOOL WINAPI ReleaseCapture();
HWND WINAPI GetCapture();
BOOL WINAPI GetCursorPos(LPPOINT point);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
UINT WINAPI GetDoubleClickTime();
// GetKeyState is negative (high bit set) while the key is down as of the message being handled,
// and its low bit is the toggle of keys such as VK_CAPITAL; GetAsyncKeyState reads the state at
// the time of the call instead.
SHORT WINAPI GetKeyState(int vk);
SHORT WINAPI GetAsyncKeyState(int vk);
BOOL WINAPI MessageBeep(UINT type);

// IDC_ARROW and IDI_APPLICATION share the number 32512 but belong to different loaders,
// LoadCursorA and LoadIconA.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
// An icon resource of the program (its HICON is the registry's ui::res::IconResource, which
// lives as long as the process), or, with a null instance and an IDI_* number, a system icon
// (an HICON that is that number; the drawing layer draws it).
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);

// ---- Messages -------------------------------------------------------------------------------
LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// SendMessageA runs the window procedure and returns its result, while PostMessageA only queues
// the message; SendMessageTimeoutA stores the result through its last argument and returns 0 when
// it timed out or failed.
LRESULT WINAPI SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT flags,
                                   UINT timeout, PDWORD_PTR result);
BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL WINAPI PostThreadMessageA(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
void WINAPI PostQuitMessage(int exit_code);
// GetMessageA returns FALSE for WM_QUIT and -1 on an error such as an invalid window, so a loop
// should go on only while the result is above zero.
BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max);
BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
BOOL WINAPI TranslateMessage(const MSG* msg);
LRESULT WINAPI DispatchMessageA(const MSG* msg);
// Answers a message sent from another thread before the handler returns, so the sender can go on.
BOOL WINAPI ReplyMessage(LRESULT result);
DWORD WINAPI GetQueueStatus(UINT flags);
// Waits for any (or all) handles, or for input of `wake_mask` in the thread's queue:
// WAIT_OBJECT_0 + count when input came. Time-outs run on the tick clock.
DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                       DWORD timeout, DWORD wake_mask);
LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// ---- Timers ---------------------------------------------------------------------------------
UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
// A window timer sends WM_TIMER every elapse milliseconds until KillTimer is called with the same
// window and id; setting an id that already runs resets that timer.
BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id);

// ---- Painting (the drawing layer supplies the device contexts) -------------------------------
BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// A null rect means the whole client area; the invalid area is painted at the next WM_PAINT, or at
// once through UpdateWindow.
BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect);
BOOL WINAPI UpdateWindow(HWND hwnd);
BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
// Each BeginPaint must be matched by an EndPaint with the same PAINTSTRUCT; ScopedPaint pairs them
// so an early return cannot skip one.
HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// RDW_ flags combine: RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME (0x0485)
// invalidates the whole window, frame and children included, with erasing.
#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOERASE 0x0020
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400

// ---- Hooks ---------------------------------------------------------------------------------
HHOOK WINAPI SetWindowsHookExA(int type, HOOKPROC proc, HINSTANCE module, DWORD thread_id);
// thread_id 0 installs the hook for every thread; the test library can make the desktop refuse
// such keyboard and mouse hooks. A hook procedure passes an event on to the rest of the chain
// through CallNextHookEx.
BOOL WINAPI UnhookWindowsHookEx(HHOOK hook);
LRESULT WINAPI CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam);

// ---- Hot keys ------------------------------------------------------------------------------------
// A combination claimed for the whole desktop: its press becomes WM_HOTKEY (wParam the id, lParam
// the MOD_* flags in the low word and the key in the high word) for the window, or for the
// thread's queue when the window is null. With a keyboard hook for every thread installed in the
// process, the hooks decide about the press instead, as about any key.
#define MOD_ALT 0x0001
// Worked value: Ctrl+Shift+F12 registered as MOD_CONTROL | MOD_SHIFT (0x0006) with VK_F12 (0x7B)
// arrives with lParam 0x007B0006.
#define MOD_CONTROL 0x0002
#define MOD_SHIFT 0x0004
#define MOD_WIN 0x0008
#define MOD_NOREPEAT 0x4000
// Codes a failing RegisterHotKey or UnregisterHotKey leaves for GetLastError: a window of another
// thread, a combination already claimed, or an id never registered.
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_HOTKEY_ALREADY_REGISTERED 1409L
#define ERROR_HOTKEY_NOT_REGISTERED 1419L
BOOL WINAPI RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
BOOL WINAPI UnregisterHotKey(HWND hwnd, int id);

// ---- Keyboard layout (the desktop's active layout; United States without one) --------------------
SHORT WINAPI VkKeyScanA(CHAR ch);
// VkKeyScanA gives the key in the low byte and the shift state in the high byte (1 Shift, 2 Ctrl,
// 4 Alt), or -1 when no key of the layout types the character; '!' on the United States layout
// gives 0x0131, Shift with the 1 key.
UINT WINAPI MapVirtualKeyA(UINT code, UINT map_type);

// ---- Menus (the data; TrackPopupMenu comes with the drawing layer) -------------------------------
#define MF_BYCOMMAND 0x00000000
// MF_BYCOMMAND, MF_STRING, MF_ENABLED and MF_UNCHECKED are 0, the defaults, so they cannot be
// tested with &; MF_BYPOSITION turns the item argument from a command id into a zero-based
// position.
#define MF_BYPOSITION 0x00000400
#define MF_STRING 0x00000000
#define MF_ENABLED 0x00000000
#define MF_GRAYED 0x00000001
#define MF_DISABLED 0x00000002
#define MF_UNCHECKED 0x00000000
#define MF_CHECKED 0x00000008
// With MF_POPUP, AppendMenuA's id_or_popup carries the sub-menu's HMENU instead of a command id.
#define MF_POPUP 0x00000010
#define MF_SEPARATOR 0x00000800
HMENU WINAPI CreateMenu();
HMENU WINAPI CreatePopupMenu();
BOOL WINAPI DestroyMenu(HMENU menu);
BOOL WINAPI IsMenu(HMENU menu);
// A menu resource: a menu bar whose entries are the template's items (pop-ups included).
HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name);
BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id_or_popup, LPCSTR text);
HMENU WINAPI GetSubMenu(HMENU menu, int position);
int WINAPI GetMenuItemCount(HMENU menu);
UINT WINAPI GetMenuItemID(HMENU menu, int position);
int WINAPI GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
// GetMenuState returns the item's MF_ flags, or 0xFFFFFFFF when the item does not exist;
// EnableMenuItem and CheckMenuItem return the state before the change.
UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags);
BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable);
DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT check);

// ---- System -------------------------------------------------------------------------------
int WINAPI GetSystemMetrics(int index);
BOOL WINAPI SystemParametersInfoA(UINT action, UINT param, PVOID data, UINT win_ini);
HWND WINAPI FindWindowA(LPCSTR class_name, LPCSTR window_name);

// Which messages other processes may post to a window of ours. Nothing but WM_NULL crosses
// unless allowed here; a message below WM_USER that carries a pointer never crosses (allowing
// it succeeds without effect).
#define MSGFLT_RESET 0
// MSGFLT_ALLOW lets the message through, MSGFLT_DISALLOW blocks it again and MSGFLT_RESET restores
// the default; a given CHANGEFILTERSTRUCT has cbSize set by the caller and gets one of the
// MSGFLTINFO_ values in ExtStatus.
#define MSGFLT_ALLOW 1
#define MSGFLT_DISALLOW 2
#define MSGFLTINFO_NONE 0
#define MSGFLTINFO_ALREADYALLOWED_FORWND 1
#define MSGFLTINFO_ALREADYDISALLOWED_FORWND 2
#define MSGFLTINFO_ALLOWED_HIGHER 3
typedef struct tagCHANGEFILTERSTRUCT {
  DWORD cbSize;
  DWORD ExtStatus;
} CHANGEFILTERSTRUCT, *PCHANGEFILTERSTRUCT;
BOOL WINAPI ChangeWindowMessageFilterEx(HWND hwnd, UINT message, DWORD action,
                                        PCHANGEFILTERSTRUCT change);
DWORD WINAPI GetSysColor(int index);

// ---- Rectangles and points -------------------------------------------------------------------
BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom);
// RECT right and bottom are exclusive: PtInRect on {0, 0, 10, 10} is TRUE for (9, 9) and FALSE for
// (10, 0), and IsRectEmpty is TRUE when right <= left or bottom <= top.
BOOL WINAPI SetRectEmpty(LPRECT rect);
BOOL WINAPI IsRectEmpty(const RECT* rect);
BOOL WINAPI PtInRect(const RECT* rect, POINT point);
BOOL WINAPI OffsetRect(LPRECT rect, int dx, int dy);
// InflateRect moves every side outward, so the width grows by 2 * dx; negative values shrink the
// rectangle.
BOOL WINAPI InflateRect(LPRECT rect, int dx, int dy);
BOOL WINAPI EqualRect(const RECT* a, const RECT* b);

// Worked example: MAKELPARAM(10, 20) is 0x0014000A, low word first. The DWORD cast before widening
// keeps the upper half zero where LPARAM is 64-bit, so MAKELPARAM(-1, -1) is 0xFFFFFFFF, not a
// negative value.
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELRESULT(l, h) (static_cast<LRESULT>(static_cast<DWORD>(MAKELONG(l, h))))
// The short cast keeps negative coordinates: a low word of 0xFFF6 gives -10 where LOWORD alone
// gives 65526, as for a point left of or above a window's origin.
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))
