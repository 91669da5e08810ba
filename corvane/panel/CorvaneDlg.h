// The panel: a borderless window drawn from bitmaps, a strip of eight buttons with one of two
// pages below it. It lives hidden in the tray and comes up on request.
#pragma once

#include "AdjustPage.h"
#include "ImagePage.h"
#include "PanelLayout.h"
#include "afx/afxwin.h"

// The tray icon's callback message, also posted by a second start of the program.
#define WM_TRAYNOTIFY (WM_USER + 0x201)
// What the keyboard hook sends for every keystroke of the desktop (the hook library's number).
#ifndef WM_HOOKKEY
#define WM_HOOKKEY 0x464
#endif

constexpr UINT kTrayIconId = 256;
constexpr UINT_PTR kRepeatTimer = 256;
constexpr UINT kRepeatMs = 750;

class CCorvaneDlg : public CDialog {
  DECLARE_MESSAGE_MAP()

 public:
  explicit CCorvaneDlg(CWnd* parent = nullptr);
  ~CCorvaneDlg() override;

  // Makes `newPage` (null: none) current in memDC; neither moves nor repaints the window.
  void SelectPage(CPanelPage* newPage);
  // Moves and sizes the window for the current page at the stored position, lifted so that a
  // page stays inside the work area; the stored position is kept.
  void ApplyPlacement();
  // Moves the stored position so the strip lies inside the work area.
  void ClampPosition();
  // The stored position from the settings, or a default corner by the task bar when either
  // coordinate is -1.
  void InitPosition(int x, int y);
  // Brings the panel up: strip first, the port checked when it has just come up, then the page.
  void ShowPanel();
  // Shortcut table index (out of range: 0, "OFF"); installs or removes the keyboard hook and
  // claims the entry's key combinations on the desktop (only a claimed key can be held back
  // from the application that has the focus).
  void ApplyShortcut(int index);

  // The buttons' operations.
  void OnPower();
  void OnMute();
  void OnSourceF1();
  void OnSourceF2();
  void OnAdjust();
  void OnImage();
  void OnSettings();
  // One step of an adjustment item (AdjustItem) down or up, for the adjustment page's controls:
  // 1, or 0 when the user chose Cancel in the communication error message.
  int StepAdjustment(int item, BOOL increase);

  // The window's palette: replaced (the previous one is returned to the caller) and realised.
  CPalette* SetPalette(CPalette* newPalette);
  // Realises the palette into the window; 1 when colours changed (the window is then redrawn).
  LRESULT RealizePalette(BOOL background);

  BOOL OnInitDialog() override;

  CPalette* palette;         // owned
  CPanelPage* page;          // current page, or null: the strip alone
  CAdjustPage adjustPage;
  CImagePage imagePage;
  int shortcut;
  CDC memDC;                 // the complete picture of the window; the only source of painting
  CFont font;
  CBitmap stripBitmap;
  CSize stripSize;
  int posX, posY;            // stored top-left position, screen pixels
  int moving;                // set while the program moves the window itself
  int source;
  int ready;                 // clear while an operation, dialog or port check runs
  int justShown;             // set when shown, cleared on losing the focus or hiding
  CBitmap* oldBitmap;
  CFont* oldFont;
  HICON icon;
  int ctrlHeld, altHeld;     // Ctrl and Alt as the keyboard hook last reported them
  int adjustSupported[kAdjustItemCount];  // in the order of AdjustItem
  int imageSupported;
  const RECT* pressed;       // the pressed button's rectangle (a layout constant), or null

 protected:
  void OnOK() override {}
  void OnCancel() override {}

  int OnCreate(LPCREATESTRUCT cs);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  LRESULT OnNcHitTest(CPoint screen);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonDblClk(UINT flags, CPoint point);
  void OnMouseMove(UINT flags, CPoint point);
  void OnTimer(UINT_PTR id);
  void OnLButtonUp(UINT flags, CPoint point);
  void OnShowWindow(BOOL show, UINT status);
  void OnMove(int x, int y);
  void OnKillFocus(CWnd* newWnd);
  void OnDestroy();
  BOOL OnQueryEndSession();
  BOOL OnQueryNewPalette();
  void OnPaletteChanged(CWnd* changer);
  LRESULT OnTrayNotify(WPARAM id, LPARAM mouse);
  LRESULT OnHookKey(WPARAM key, LPARAM flags);
  // The tray icon's right click: the tray menu.
  void OnTrayMenu();

 private:
  void Press(CPoint point, bool repeat);
  void DrawPressed(const RECT* rect);
  void RunAction(const RECT* rect);
  // What WM_DESTROY and WM_QUERYENDSESSION both do: save the settings and let go of the hook,
  // the drawing objects, the tray icon and the palette. A second call finds them gone.
  void SaveAndRelease();
  void AddTrayIcon();
  void RemoveTrayIcon();
  // The desktop combinations of the chosen shortcut: claimed beside the hook, given back with it.
  void ClaimShortcutKeys();
  void ReleaseShortcutKeys();
  void BuildFont();
  CPalette* CreateStripPalette();
};
