// Pop-up menus: TrackPopupMenu shows a menu's entries in a window of its own and runs the menu
// loop (mouse through the capture, keys from the queue) until an entry is chosen or the menu
// is dismissed.
#include <atomic>
#include <cctype>

#include "../internal.h"
#include "controls.h"
#include "win32/nocase.h"

namespace ui::controls {
namespace {

// Property name for the MenuWindow; TrackPopupMenu uses the same literal when it sets and reads
// the property.
constexpr const char* kKey = "ui.menu";
constexpr int kFrame = 3;
constexpr int kSeparatorHeight = 9;
constexpr int kSideWidth = 18;

// rect is in the menu window's client coordinates and is set after every entry is measured.
struct Entry {
  std::string text;    // before the tab
  std::string accel;   // after it
  UINT id = 0;
  UINT state = 0;
  bool separator = false;
  bool popup = false;
  RECT rect{};
  // Grey and disabled entries can be highlighted but not chosen.
  bool Selectable() const { return !separator && !(state & (MF_GRAYED | MF_DISABLED)); }
};

struct MenuWindow {
  std::vector<Entry> entries;
  // Index of the highlighted entry, -1 for none.
  int hot = -1;
  HFONT font = nullptr;
};

// When set, the menu loop exits before taking its next message. It is cleared at the start and end
// of each TrackPopupMenu call.
std::atomic<bool> g_end_menu{false};

// Separators are a two-pixel groove. Grey entries are drawn etched unless highlighted, when they
// use grey text on the highlight. Text and accelerator share one rect inset by kSideWidth, left-
// and right-aligned. The check mark and submenu arrow are built from one-pixel columns.
void Paint(HWND hwnd, MenuWindow* m) {
  ScopedPaint paint(hwnd);
  HDC dc = paint.dc();
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_MENU));
  RECT edge = r;
  DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
  ui::ScopedSelect font_selected(dc, m->font);
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < m->entries.size(); ++i) {
    const Entry& e = m->entries[i];
    if (e.separator) {
      RECT dark{e.rect.left + 1, e.rect.top + 3, e.rect.right - 1, e.rect.top + 4};
      RECT light{e.rect.left + 1, e.rect.top + 4, e.rect.right - 1, e.rect.top + 5};
      FillRect(dc, &dark, GetSysColorBrush(COLOR_3DSHADOW));
      FillRect(dc, &light, GetSysColorBrush(COLOR_3DHIGHLIGHT));
      continue;
    }
    bool hot = static_cast<int>(i) == m->hot;
    bool grey = (e.state & (MF_GRAYED | MF_DISABLED)) != 0;
    if (hot) FillRect(dc, &e.rect, GetSysColorBrush(COLOR_HIGHLIGHT));
    RECT text{e.rect.left + kSideWidth, e.rect.top, e.rect.right - kSideWidth, e.rect.bottom};
    UINT format = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
    if (grey && !hot) {
      DrawDisabledText(dc, e.text, text, format);
      if (!e.accel.empty()) DrawDisabledText(dc, e.accel, text, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    } else {
      SetTextColor(dc, GetSysColor(grey ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
      DrawTextA(dc, e.text.c_str(), -1, &text, format);
      if (!e.accel.empty()) DrawTextA(dc, e.accel.c_str(), -1, &text, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    COLORREF mark = GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    if (e.state & MF_CHECKED) {
      HBRUSH b = CreateSolidBrush(mark);
      int cx = e.rect.left + kSideWidth / 2, cy = (e.rect.top + e.rect.bottom) / 2;
      for (int k = 0; k < 7; ++k) {
        // The seven columns step down one pixel, then rise three, forming a tick.
        int x = cx - 3 + k, y = cy + (k < 3 ? k - 1 : 1 - (k - 2));
        RECT s{x, y, x + 1, y + 3};
        FillRect(dc, &s, b);
      }
      DeleteObject(b);
    }
    if (e.popup) {
      RECT a{e.rect.right - kSideWidth, e.rect.top, e.rect.right - 4, e.rect.bottom};
      HBRUSH b = CreateSolidBrush(mark);
      int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2;
      for (int k = 0; k < 4; ++k) {
        // Columns shrink from 7 pixels to 1 from left to right, drawing a right-pointing triangle.
        RECT s{cx - 1 + k, cy - 3 + k, cx + k, cy + 4 - k};
        FillRect(dc, &s, b);
      }
      DeleteObject(b);
    }
  }
}

// Separators are hit too; callers filter them.
int EntryAt(MenuWindow* m, POINT p) {
  for (size_t i = 0; i < m->entries.size(); ++i)
    if (PtInRect(&m->entries[i].rect, p)) return static_cast<int>(i);
  return -1;
}

void SetHot(HWND hwnd, MenuWindow* m, int hot) {
  if (hot == m->hot) return;
  m->hot = hot;
  InvalidateRect(hwnd, nullptr, FALSE);
}

// Moves dir steps round the entries, wrapping and skipping only separators. From -1, down finds
// the first entry and up the last. Example: 5 entries, from 4 going down gives (4+1+10)%5 = 0.
// Returns -1 when every entry is a separator.
int Step(MenuWindow* m, int from, int dir) {
  int n = static_cast<int>(m->entries.size());
  for (int k = 1; k <= n; ++k) {
    int i = ((from < 0 ? (dir > 0 ? -1 : 0) : from) + dir * k + n * 2) % n;
    if (!m->entries[static_cast<size_t>(i)].separator) return i;
  }
  return -1;
}

}  // namespace

LRESULT CALLBACK MenuProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* m = Data<MenuWindow>(hwnd, kKey);
  switch (msg) {
    case WM_PAINT:
      if (m) Paint(hwnd, m);
      else DefWindowProcA(hwnd, msg, wparam, lparam);
      return 0;
    case WM_ERASEBKGND: return 1;
    // Clicking the menu does not activate it, so the owner keeps the active window and focus.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    // The MenuWindow lives until the window is gone.
    case WM_NCDESTROY: FreeData<MenuWindow>(hwnd, kKey); return 0;
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

}  // namespace ui::controls

using namespace ui::controls;

// The reserved int and the rectangle are ignored.
BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  int count = GetMenuItemCount(menu);
  if (!IsMenu(menu) || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One menu at a time per thread: a message dispatched by an open menu's loop (a second right
  // click on a tray icon) must not stack another menu on it.
  static thread_local bool tracking = false;
  if (tracking) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tracking = true;
  // Clears the per-thread flag on every return path.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done_tracking{tracking};
  g_end_menu = false;
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  if (root) {
    // The owner is told before the entries are read, so it can update the menu for this showing.
    SendMessageA(root, WM_ENTERMENULOOP, TRUE, 0);
    SendMessageA(root, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  }
  // The desktop drew this menu itself and the user chose there: the choice is the answer.
  if (UINT preset = 0; ui::detail::TakeTrayChoice(menu, &preset)) {
    if (root && IsWindow(root)) SendMessageA(root, WM_EXITMENULOOP, TRUE, 0);
    // As with a normal choice: TPM_RETURNCMD returns the id; otherwise a nonzero choice is posted
    // as WM_COMMAND.
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(preset);
    if (preset && root) PostMessageA(root, WM_COMMAND, MAKEWPARAM(preset, 0), 0);
    return TRUE;
  }
  // Owned by the menu window once SetPropA attaches it; deleted here only if window creation
  // fails.
  auto* data = new MenuWindow;
  data->font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // Measure the entries.
  ui::ScopedMemoryDC memory;
  HDC dc = memory.dc();
  ui::ScopedSelect font_selected(dc, data->font);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  // Rows are font height plus 5, at least 17 pixels.
  int item_h = std::max<int>(tm.tmHeight + 5, 17);
  int text_w = 0, accel_w = 0;
  for (int i = 0; i < count; ++i) {
    Entry e;
    e.state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    e.separator = (e.state & MF_SEPARATOR) != 0;
    e.popup = GetSubMenu(menu, i) != nullptr;
    // Submenu entries get id 0 and are never chosen.
    e.id = e.popup ? 0 : GetMenuItemID(menu, i);
    // Entry texts longer than 255 characters are cut.
    char buf[256] = {};
    GetMenuStringA(menu, static_cast<UINT>(i), buf, sizeof buf, MF_BYPOSITION);
    std::string s = buf;
    // Text after the first tab becomes the right-aligned accelerator.
    size_t tab = s.find('\t');
    e.text = s.substr(0, tab);
    if (tab != std::string::npos) e.accel = s.substr(tab + 1);
    RECT r{0, 0, 0, 0};
    DrawTextA(dc, e.text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
    text_w = std::max<int>(text_w, r.right);
    if (!e.accel.empty()) {
      RECT a{0, 0, 0, 0};
      DrawTextA(dc, e.accel.c_str(), -1, &a, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      accel_w = std::max<int>(accel_w, a.right);
    }
    data->entries.push_back(e);
  }
  // Example: 80-pixel texts and 30-pixel accelerators give 18+80+30+36+18 = 182.
  int inner_w = kSideWidth + text_w + (accel_w ? accel_w + 2 * kSideWidth : 0) + kSideWidth;
  int top = kFrame;
  for (Entry& e : data->entries) {
    int h = e.separator ? kSeparatorHeight : item_h;
    e.rect = RECT{kFrame, top, kFrame + inner_w, top + h};
    top += h;
  }
  int w = inner_w + 2 * kFrame, h = top + kFrame;
  // The alignment flags make the given point the menu's centre, right edge or bottom instead of
  // its top-left corner.
  if (flags & TPM_CENTERALIGN) x -= w / 2;
  else if (flags & TPM_RIGHTALIGN) x -= w;
  if (flags & TPM_VCENTERALIGN) y -= h / 2;
  else if (flags & TPM_BOTTOMALIGN) y -= h;
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  if (x + w > sw) x = sw - w;
  // A menu running off the bottom flips above the point, or sits on the screen's bottom edge when
  // bottom-aligned. Example: screen 768 high, y 700, height 150 gives 550.
  if (y + h > sh) y = (flags & TPM_BOTTOMALIGN) ? sh - h : std::max(0, y - h);
  x = std::max(0, x);
  y = std::max(0, y);
  // Shown without activation; the capture set below routes the mouse to this loop.
  HWND wnd = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "#32768", "", WS_POPUP, x, y, w, h,
                             root, nullptr, nullptr, nullptr);
  if (!wnd) {
    delete data;
    if (root) SendMessageA(root, WM_EXITMENULOOP, TRUE, 0);
    return FALSE;
  }
  SetPropA(wnd, "ui.menu", data);
  ShowWindow(wnd, SW_SHOWNA);
  UpdateWindow(wnd);
  SetCapture(wnd);
  UINT chosen = 0;
  bool done = false;
  bool right = (flags & TPM_RIGHTBUTTON) != 0;
  MSG m;
  // The loop ends on a choice or dismissal, when the window is gone, when g_end_menu is set, or
  // when capture moves elsewhere.
  while (!done && IsWindow(wnd)) {
    if (g_end_menu || GetCapture() != wnd) break;
    // ModalIdle runs only when the queue is empty, and may itself end the menu.
    if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      ModalIdle(wnd, root, MSGF_MENU);
      if (g_end_menu || GetCapture() != wnd) break;
    }
    BOOL got = GetMessageA(&m, nullptr, 0, 0);
    // WM_QUIT, or a GetMessage failure, is re-posted so the caller's own loop sees it.
    if (got <= 0) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    // Fetched again each turn because a dispatched message may have destroyed the window.
    MenuWindow* md = Data<MenuWindow>(wnd, "ui.menu");
    if (!md) break;
    // Mouse messages are handled here and never dispatched. Non-client ones are mapped to their
    // client equivalents, whose ids run in the same order.
    bool mouse = m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST;
    bool nc_mouse = m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCRBUTTONDBLCLK;
    if (mouse || nc_mouse) {
      POINT p = m.pt;
      ScreenToClient(wnd, &p);
      RECT client;
      GetClientRect(wnd, &client);
      bool inside = PtInRect(&client, p) != FALSE;
      int at = inside ? EntryAt(md, p) : -1;
      UINT what = nc_mouse ? m.message - WM_NCMOUSEMOVE + WM_MOUSEMOVE : m.message;
      switch (what) {
        // Hovering a separator or leaving the menu clears the highlight.
        case WM_MOUSEMOVE: SetHot(wnd, md, at >= 0 && !md->entries[static_cast<size_t>(at)].separator ? at : -1); break;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
          if (!inside) done = true;  // a click elsewhere dismisses the menu
          break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
          // A right-button release chooses only with TPM_RIGHTBUTTON. A release over a grey,
          // separator or submenu entry keeps the menu open.
          if (what == WM_RBUTTONUP && !right) break;
          if (at >= 0 && md->entries[static_cast<size_t>(at)].Selectable() && !md->entries[static_cast<size_t>(at)].popup) {
            chosen = md->entries[static_cast<size_t>(at)].id;
            done = true;
          }
          break;
        default: break;
      }
      continue;
    }
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
      switch (m.wParam) {
        case VK_ESCAPE:
        // Escape and Alt dismiss the menu with no choice.
        case VK_MENU: done = true; break;
        case VK_UP: SetHot(wnd, md, Step(md, md->hot, -1)); break;
        case VK_DOWN: SetHot(wnd, md, Step(md, md->hot, 1)); break;
        case VK_RETURN:
          if (md->hot >= 0 && md->entries[static_cast<size_t>(md->hot)].Selectable() &&
              !md->entries[static_cast<size_t>(md->hot)].popup) {
            chosen = md->entries[static_cast<size_t>(md->hot)].id;
            done = true;
          }
          break;
        // Other keys are translated so their characters come back as WM_CHAR for mnemonics.
        default: TranslateMessage(&m); break;
      }
      continue;
    }
    if (m.message == WM_CHAR || m.message == WM_SYSCHAR) {
      // The entry whose mnemonic (the letter after '&') is the key.
      auto key = win32::FoldCase(static_cast<char>(m.wParam & 0xFF));
      // Only the first '&' in each text counts, and case is ignored. A key no entry uses leaves
      // the menu open.
      for (const Entry& e : md->entries) {
        size_t amp = e.text.find('&');
        if (amp != std::string::npos && amp + 1 < e.text.size() &&
            win32::FoldCase(e.text[amp + 1]) == key && e.Selectable() && !e.popup) {
          chosen = e.id;
          done = true;
          break;
        }
      }
      continue;
    }
    // Key releases are swallowed; everything else, such as timers, paint and posted messages, is
    // dispatched normally.
    if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) continue;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  if (GetCapture() == wnd) ReleaseCapture();
  if (IsWindow(wnd)) DestroyWindow(wnd);
  if (root && IsWindow(root)) SendMessageA(root, WM_EXITMENULOOP, TRUE, 0);
  g_end_menu = false;
  // With TPM_RETURNCMD the result is the chosen id, 0 when dismissed. Otherwise a choice is posted
  // as WM_COMMAND to the owner's top-level window, and TRUE is returned even on dismissal.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && root) PostMessageA(root, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return TRUE;
}
