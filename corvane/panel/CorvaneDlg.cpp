#include "CorvaneDlg.h"

#include <cstring>
#include <memory>
#include <vector>

#include "CorvaneApp.h"
#include "IniFile.h"
#include "KeyboardHook.h"
#include "PortSearch.h"
#include "resource.h"

namespace {

constexpr COLORREF kFace = RGB(192, 192, 192);
constexpr RECT kStripArea{0, 0, kStripSize.cx, kStripSize.cy};

CProjectorComm& Comm() { return static_cast<CCorvaneApp*>(AfxGetApp())->comm; }

// The strip's buttons in the order the hit test asks them, and in the order a press does.
const RECT* const kHitOrder[] = {&kHideButton,     &kPowerButton,    &kMuteButton,   &kComputerButton,
                                 &kVideoButton,    &kSettingsButton, &kAdjustButton, &kImageButton};
const RECT* const kPressOrder[] = {&kHideButton,  &kPowerButton,    &kMuteButton,  &kAdjustButton,
                                   &kImageButton, &kComputerButton, &kVideoButton, &kSettingsButton};

bool Inside(const RECT* r, POINT p) { return r && ::PtInRect(r, p); }

int CALLBACK FirstFont(const LOGFONTA* font, const TEXTMETRICA*, DWORD, LPARAM found) {
  *reinterpret_cast<LOGFONTA*>(found) = *font;
  return 0;  // the first description is enough
}

}  // namespace

BEGIN_MESSAGE_MAP(CCorvaneDlg, CDialog)
  ON_WM_CREATE()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_NCHITTEST()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_MOUSEMOVE()
  ON_WM_TIMER()
  ON_WM_LBUTTONUP()
  ON_WM_SHOWWINDOW()
  ON_WM_MOVE()
  ON_WM_KILLFOCUS()
  ON_WM_DESTROY()
  ON_WM_QUERYENDSESSION()
  ON_WM_QUERYNEWPALETTE()
  ON_WM_PALETTECHANGED()
  ON_MESSAGE(WM_TRAYNOTIFY, OnTrayNotify)
  ON_MESSAGE(WM_HOOKKEY, OnHookKey)
END_MESSAGE_MAP()

CCorvaneDlg::CCorvaneDlg(CWnd* parent)
    : CDialog(IDD_CORVANE_DIALOG, parent),
      palette(nullptr),
      page(nullptr),
      shortcut(0),
      stripSize(kStripSize.cx, kStripSize.cy),
      posX(0),
      posY(0),
      moving(0),
      source(1),
      ready(1),
      justShown(0),
      oldBitmap(nullptr),
      oldFont(nullptr),
      icon(::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(IDI_CORVANE))),
      ctrlHeld(0),
      altHeld(0),
      imageSupported(1),
      pressed(nullptr) {
  for (int& flag : adjustSupported) flag = 1;
}

CCorvaneDlg::~CCorvaneDlg() {
  // Destroyed while its window still stands: the window goes first, while the members its
  // WM_DESTROY needs are alive.
  if (m_hWnd) DestroyWindow();
  delete palette;
}

// ---- initialisation ---------------------------------------------------------------------------

int CCorvaneDlg::OnCreate(LPCREATESTRUCT) {
  if (static_cast<int>(Default()) == -1) return -1;
  palette = nullptr;
  return 0;
}

BOOL CCorvaneDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(icon, TRUE);
  SetIcon(icon, FALSE);
  CString title;
  title.LoadString(IDS_APP_TITLE);
  SetWindowText(title);
  // A second start of the program wakes the panel from its own process.
  ::ChangeWindowMessageFilterEx(m_hWnd, WM_TRAYNOTIFY, MSGFLT_ALLOW, nullptr);
  AddTrayIcon();
  stripBitmap.LoadBitmap(IDB_STRIP);
  {
    CClientDC screen(this);
    memDC.CreateCompatibleDC(&screen);
  }
  BuildFont();
  oldFont = memDC.SelectObject(&font);
  memDC.SetBkColor(kFace);
  SetFont(&font, FALSE);

  CIniFile settings;
  int style = settings.GetInt("Corvane", "Style");
  page = style == 2 ? static_cast<CPanelPage*>(&adjustPage) : style == 3 ? &imagePage : nullptr;
  InitPosition(settings.GetInt("Corvane", "WindowPosX"), settings.GetInt("Corvane", "WindowPosY"));
  ApplyShortcut(settings.GetInt("Corvane", "ShortCut"));
  ProbeCommPort(Comm());

  oldBitmap = memDC.SelectObject(page ? page->GetBitmap() : &stripBitmap);
  if (page) page->Draw(&memDC);
  ApplyPlacement();
  delete SetPalette(CreateStripPalette());
  return TRUE;
}

void CCorvaneDlg::BuildFont() {
  LOGFONT gui{};
  ::GetObjectA(::GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
  LOGFONT wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  std::memcpy(wanted.lfFaceName, gui.lfFaceName, sizeof wanted.lfFaceName);
  LOGFONT found = gui;  // the GUI font itself when its face enumerates nothing
  {
    CClientDC dc(this);
    ::EnumFontFamiliesExA(dc, &wanted, FirstFont, reinterpret_cast<LPARAM>(&found), 0);
  }
  found.lfHeight = 12;
  found.lfWidth = 0;
  font.CreateFontIndirect(&found);
}

// ---- painting -----------------------------------------------------------------------------------

void CCorvaneDlg::OnPaint() {
  CPaintDC dc(this);
  if (IsIconic()) {
    CRect client;
    GetClientRect(&client);
    int w = ::GetSystemMetrics(SM_CXICON), h = ::GetSystemMetrics(SM_CYICON);
    dc.DrawIcon((client.Width() - w + 1) / 2, (client.Height() - h + 1) / 2, icon);
    return;
  }
  CSize size = page ? page->GetSize() : stripSize;
  dc.BitBlt(0, 0, size.cx, size.cy, &memDC, 0, 0, SRCCOPY);
}

HCURSOR CCorvaneDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(icon); }

void CCorvaneDlg::SelectPage(CPanelPage* newPage) {
  page = newPage;
  memDC.SelectObject(page ? page->GetBitmap() : &stripBitmap);
  if (page) page->Draw(&memDC);
}

// ---- the mouse ---------------------------------------------------------------------------------

LRESULT CCorvaneDlg::OnNcHitTest(CPoint screen) {
  CPoint p = screen;
  ScreenToClient(&p);
  if (::PtInRect(&kStripArea, p)) {
    for (const RECT* r : kHitOrder)
      if (Inside(r, p)) return HTCLIENT;
    return HTCAPTION;
  }
  if (page) return page->HitTest(p.x, p.y) ? HTCLIENT : HTCAPTION;
  return HTNOWHERE;
}

void CCorvaneDlg::Press(CPoint point, bool repeat) {
  const RECT* hit = nullptr;
  for (const RECT* r : kPressOrder)
    if (Inside(r, point)) {
      hit = r;
      break;
    }
  if (!hit && page) hit = page->HitTest(point.x, point.y);
  pressed = hit;
  // A page's own toggle button is drawn down in the page's picture already.
  bool shownDown = (hit == &kAdjustButton && page == &adjustPage) || (hit == &kImageButton && page == &imagePage);
  if (hit && !shownDown) DrawPressed(hit);
  if (hit) {
    SetCapture();
    if (repeat && page == &adjustPage) SetTimer(kRepeatTimer, kRepeatMs);
  }
}

void CCorvaneDlg::DrawPressed(const RECT* r) {
  CClientDC dc(this);
  int w = r->right - r->left, h = r->bottom - r->top;
  dc.BitBlt(r->left + 2, r->top + 2, w - 2, h - 2, &memDC, r->left + 1, r->top + 1, SRCCOPY);
  dc.Draw3dRect(r, RGB(128, 128, 128), RGB(255, 255, 255));
}

void CCorvaneDlg::OnLButtonDown(UINT, CPoint point) {
  Press(point, true);
  Default();
}

void CCorvaneDlg::OnLButtonDblClk(UINT, CPoint point) {
  Press(point, false);
  Default();
}

void CCorvaneDlg::OnMouseMove(UINT, CPoint) {
  if (pressed) {
    CPoint cursor;
    ::GetCursorPos(&cursor);
    ScreenToClient(&cursor);
    if (!Inside(pressed, cursor)) {
      KillTimer(kRepeatTimer);
      ::ReleaseCapture();
      pressed = nullptr;
      Invalidate(FALSE);
    }
  }
  Default();
}

void CCorvaneDlg::OnTimer(UINT_PTR id) {
  if (id != kRepeatTimer) {
    Default();
    return;
  }
  CPoint cursor;
  ::GetCursorPos(&cursor);
  ScreenToClient(&cursor);
  KillTimer(kRepeatTimer);
  ::ReleaseCapture();
  const RECT* held = pressed;
  pressed = nullptr;
  if (held && Inside(held, cursor) && page && page->OnClick(held, &memDC)) {
    SetTimer(kRepeatTimer, kRepeatMs);
    SetCapture();
    pressed = held;
    return;
  }
  Invalidate(FALSE);
}

void CCorvaneDlg::OnLButtonUp(UINT, CPoint point) {
  ::ReleaseCapture();
  KillTimer(kRepeatTimer);
  if (pressed && Inside(pressed, point)) {
    ready = 0;
    RunAction(pressed);
    ready = 1;
  }
  pressed = nullptr;
  Invalidate(FALSE);
}

void CCorvaneDlg::RunAction(const RECT* r) {
  if (r == &kHideButton) ShowWindow(SW_HIDE);
  else if (r == &kPowerButton) OnPower();
  else if (r == &kMuteButton) OnMute();
  else if (r == &kComputerButton) OnSourceF1();
  else if (r == &kVideoButton) OnSourceF2();
  else if (r == &kSettingsButton) OnSettings();
  else if (r == &kAdjustButton) OnAdjust();
  else if (r == &kImageButton) OnImage();
  else if (page) page->OnClick(r, &memDC);
}

// ---- placement ---------------------------------------------------------------------------------

void CCorvaneDlg::InitPosition(int x, int y) {
  if (x != -1 && y != -1) {
    posX = x;
    posY = y;
    return;
  }
  int screenW = ::GetSystemMetrics(SM_CXSCREEN), screenH = ::GetSystemMetrics(SM_CYSCREEN);
  CRect work;
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  APPBARDATA bar{};
  bar.cbSize = sizeof bar;
  // Without an answer the task bar counts as at the bottom.
  bool known = ::SHAppBarMessage(ABM_GETTASKBARPOS, &bar) != 0;
  if (known && bar.rc.right < screenW / 2) {  // at the left
    posX = work.left;
    posY = work.bottom - stripSize.cy;
  } else if (known && bar.rc.bottom < screenH / 2) {  // at the top
    posX = work.right - stripSize.cx;
    posY = work.top;
  } else {
    posX = work.right - stripSize.cx;
    posY = work.bottom - stripSize.cy;
  }
}

void CCorvaneDlg::ClampPosition() {
  CRect work;
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  if (posX < work.left) posX = work.left;
  else if (posX + stripSize.cx > work.right) posX = work.right - stripSize.cx;
  if (posY < work.top) posY = work.top;
  else if (posY + stripSize.cy > work.bottom) posY = work.bottom - stripSize.cy;
}

void CCorvaneDlg::ApplyPlacement() {
  CSize size = page ? page->GetSize() : stripSize;
  CRect work;
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  int x = posX, y = posY;
  if (y + size.cy > work.bottom) y = work.bottom - size.cy;
  moving = 1;
  MoveWindow(x, y, size.cx, size.cy, TRUE);
  moving = 0;
}

void CCorvaneDlg::OnMove(int x, int y) {
  Default();
  if (!moving) {
    posX = x;
    posY = y;
  }
}

// ---- showing and hiding ------------------------------------------------------------------------

void CCorvaneDlg::OnShowWindow(BOOL show, UINT) {
  Default();
  if (show) {
    justShown = 1;
  } else {
    Comm().Disconnect();
    justShown = 0;
  }
}

void CCorvaneDlg::OnKillFocus(CWnd*) {
  Default();
  justShown = 0;
}

void CCorvaneDlg::ShowPanel() {
  // A picture is being sent (the tray icon, the shortcut or a second start reached us from its
  // waits): the channel and the page are the transfer's, so only bring up what is on screen.
  if (imagePage.sending) {
    ShowWindow(SW_SHOW);
    GetLastActivePopup()->SetForegroundWindow();
    return;
  }
  CPanelPage* remembered = page;
  SelectPage(nullptr);
  ShowWindow(SW_SHOW);
  ClampPosition();
  ApplyPlacement();
  GetLastActivePopup()->SetForegroundWindow();
  if (!justShown) {  // on screen already and left since: only the page comes back
    SelectPage(remembered);
    ApplyPlacement();
    Invalidate(FALSE);
    return;
  }

  {
    CClientDC dc(this);  // released at once, so the strip is seen during the check
    dc.BitBlt(0, 0, stripSize.cx, stripSize.cy, &memDC, 0, 0, SRCCOPY);
  }
  ready = 0;
  // A channel that is connected already (the panel kept the focus since it came up) is not
  // connected a second time, which would fail.
  if (!Comm().IsOpen()) {
    int port = CIniFile().GetInt("Corvane", "CommPort");
    if (port == -1) port = 1;
    while (Comm().Connect(port) < 0) {
      Comm().Disconnect();  // a reader that did not start leaves the port open
      if (AfxMessageBox(IDS_COMM_ERROR, MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY) {
        ready = 1;
        Invalidate(FALSE);
        return;
      }
    }
    while (Comm().SendCommand("PWR?", nullptr, nullptr, 2000) < 0) {
      if (AfxMessageBox(IDS_COMM_ERROR, MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY) {
        ready = 1;  // the port stays open
        Invalidate(FALSE);
        return;
      }
    }
  }
  // The page comes back through its operation, which asks the projector what it supports;
  // an operation the user cancelled leaves the strip alone.
  if (remembered == &adjustPage) {
    OnAdjust();
    SelectPage(page == &adjustPage ? &adjustPage : nullptr);
  } else if (remembered == &imagePage) {
    OnImage();
    SelectPage(page == &imagePage ? &imagePage : nullptr);
  }
  Invalidate(FALSE);
  ready = 1;
  ApplyPlacement();
  Invalidate(FALSE);
}

LRESULT CCorvaneDlg::OnTrayNotify(WPARAM, LPARAM mouse) {
  if (mouse == WM_LBUTTONDBLCLK) ShowPanel();
  // While a picture goes the menu's choices would take the channel from under the transfer: the
  // click only brings the progress window forward.
  else if (mouse == WM_RBUTTONUP && imagePage.sending) ShowPanel();
  else if (mouse == WM_RBUTTONUP) OnTrayMenu();
  return 0;
}

void CCorvaneDlg::ApplyShortcut(int index) {
  if (index < 0 || index > 5) index = 0;
  ReleaseShortcutKeys();
  shortcut = index;
  if (shortcut == 0) {
    UnhookKeyboard();
  } else {
    HookKeyboard(m_hWnd);
    ClaimShortcutKeys();
  }
}

// ---- the tray icon -----------------------------------------------------------------------------

void CCorvaneDlg::AddTrayIcon() {
  NOTIFYICONDATAA data{};
  data.cbSize = NOTIFYICONDATAA_V2_SIZE;
  data.hWnd = m_hWnd;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON;
  data.uCallbackMessage = WM_TRAYNOTIFY;
  data.hIcon = icon;
  ::Shell_NotifyIconA(NIM_ADD, &data);  // without a notification area the program runs on
  // Desktops that draw the icon's menu themselves show the tray menu's entries; a choice there
  // comes back as the right click, and OnTrayMenu runs as for our own menu.
  CMenu menu;
  if (menu.LoadMenu(IDR_TRAY_MENU)) {
    if (HMENU popup = ::GetSubMenu(menu.GetSafeHmenu(), 0)) ::Shell_NotifyIconMenuA(m_hWnd, kTrayIconId, popup);
    menu.DestroyMenu();
  }
}

void CCorvaneDlg::RemoveTrayIcon() {
  NOTIFYICONDATAA data{};
  data.cbSize = NOTIFYICONDATAA_V2_SIZE;
  data.hWnd = m_hWnd;
  data.uID = kTrayIconId;
  ::Shell_NotifyIconA(NIM_DELETE, &data);
}

// ---- palette -----------------------------------------------------------------------------------

CPalette* CCorvaneDlg::CreateStripPalette() {
  HRSRC found = ::FindResourceA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDB_STRIP), RT_BITMAP);
  if (!found) return nullptr;
  DWORD bytes = ::SizeofResource(AfxGetResourceHandle(), found);
  auto* data = static_cast<const BYTE*>(::LockResource(::LoadResource(AfxGetResourceHandle(), found)));
  if (!data || bytes < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER header;
  std::memcpy(&header, data, sizeof header);
  DWORD colours = header.biClrUsed;
  if (colours == 0) {
    switch (header.biBitCount) {
      case 1: colours = 2; break;
      case 4: colours = 16; break;
      case 8: colours = 256; break;
      default: return nullptr;
    }
  }
  if (colours > 256 || header.biSize + colours * 4 > bytes) return nullptr;
  std::vector<BYTE> block(sizeof(LOGPALETTE) + colours * sizeof(PALETTEENTRY));
  auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<WORD>(colours);
  const BYTE* table = data + header.biSize;  // blue, green, red, reserved
  for (DWORD i = 0; i < colours; ++i)
    logical->palPalEntry[i] = PALETTEENTRY{table[4 * i + 2], table[4 * i + 1], table[4 * i], 0};
  auto made = std::make_unique<CPalette>();
  if (!made->CreatePalette(logical)) return nullptr;
  return made.release();
}

CPalette* CCorvaneDlg::SetPalette(CPalette* newPalette) {
  CPalette* previous = palette;
  palette = newPalette;
  RealizePalette(FALSE);
  return previous;
}

LRESULT CCorvaneDlg::RealizePalette(BOOL background) {
  if (!palette || !m_hWnd) return 0;
  CClientDC dc(this);
  // A true-colour display shows every colour of the pictures as it is: nothing to realise.
  if (!(dc.GetDeviceCaps(RASTERCAPS) & RC_PALETTE)) return 0;
  CPalette* previous = dc.SelectPalette(palette, background);
  UINT changed = dc.RealizePalette();
  if (previous) dc.SelectPalette(previous, TRUE);
  if (changed == 0 || changed == GDI_ERROR) return 0;
  Invalidate(TRUE);
  return 1;
}

BOOL CCorvaneDlg::OnQueryNewPalette() { return static_cast<BOOL>(RealizePalette(FALSE)); }

void CCorvaneDlg::OnPaletteChanged(CWnd* changer) {
  Default();
  if (changer && changer->m_hWnd != m_hWnd && !::IsChild(m_hWnd, changer->m_hWnd)) RealizePalette(TRUE);
}

// ---- the end -----------------------------------------------------------------------------------

void CCorvaneDlg::OnDestroy() {
  Default();
  SaveAndRelease();
}

BOOL CCorvaneDlg::OnQueryEndSession() {
  if (!Default()) return FALSE;
  SaveAndRelease();
  return TRUE;
}

void CCorvaneDlg::SaveAndRelease() {
  CIniFile settings;
  settings.WriteInt("Corvane", "Style", page == &adjustPage ? 2 : page == &imagePage ? 3 : 1);
  settings.WriteInt("Corvane", "WindowPosX", posX);
  settings.WriteInt("Corvane", "WindowPosY", posY);
  ReleaseShortcutKeys();
  UnhookKeyboard();
  if (oldBitmap) {
    memDC.SelectObject(oldBitmap);
    oldBitmap = nullptr;
  }
  stripBitmap.DeleteObject();
  if (oldFont) {
    memDC.SelectObject(oldFont);
    oldFont = nullptr;
  }
  font.DeleteObject();
  RemoveTrayIcon();
  delete palette;
  palette = nullptr;
}
