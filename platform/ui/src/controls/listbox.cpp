// The list box: one column of items with a single selection and a caret item, a scroll bar
// drawn in the client area when the items do not fit (arrows that repeat while held, page
// clicks, a thumb to drag), the wheel, the keyboard with typed prefixes, and items drawn by
// the parent (LBS_OWNERDRAWFIXED).

#include "controls.h"
#include "item_list.h"

namespace ui::controls {
namespace {

// Key under which each list box stores its ListData, read back by List and passed to
// ControlLifetime.
constexpr const char* kKey = "ui.listbox";
constexpr int kBarWidth = 16;
constexpr UINT_PTR kRepeatTimer = 1;
// The first scroll step happens on the click itself. The next comes after kRepeatDelay, and the
// WM_TIMER handler then rearms the timer at kRepeatRate, so a held arrow steps every 50 ms after a
// 400 ms pause.
constexpr UINT kRepeatDelay = 400;
constexpr UINT kRepeatRate = 50;
// A key arriving more than this long after the previous one starts a new typed prefix instead of
// extending it.
constexpr DWORD kTypeAheadMs = 1000;

// What the left button is doing while it is held.
enum class Press { None, Items, LineUp, PageUp, Thumb, PageDown, LineDown };

// Per-window state. sel is -1 when nothing is selected. caret stays 0 even when the list is empty.
// top is the first visible item and SetTop keeps it within 0..MaxTop.
struct ListData {
  ListItems items;
  int sel = -1;
  int caret = 0;
  int top = 0;
  // Replaced by the font-derived height at WM_CREATE.
  int item_height = 16;
  bool height_set = false;  // by LB_SETITEMHEIGHT or WM_MEASUREITEM: fonts leave it alone
  Press press = Press::None;
  int thumb_grab = 0;       // pointer's offset within the thumb while dragging it
  POINT last{};             // pointer while pressed, for the repeat timer
  // Keeps the remainder below one WHEEL_DELTA so small wheel steps add up across messages.
  int wheel = 0;            // wheel distance not yet turned into lines
  // Prefix built by TypeAhead; typed_at is the tick count of its last key.
  std::string typed;
  DWORD typed_at = 0;
};

ListData* List(HWND hwnd) { return Data<ListData>(hwnd, kKey); }
int Count(const ListData* d) { return ItemCount(d->items); }
bool Valid(const ListData* d, WPARAM i) { return ValidItem(d->items, i); }
LONG Style(HWND hwnd) { return GetWindowLongA(hwnd, GWL_STYLE); }
bool Owns(HWND hwnd) { return (Style(hwnd) & LBS_OWNERDRAWFIXED) != 0; }

// Example: a 13-pixel font gives 15-pixel rows, and a 4-pixel font gives 8, the minimum.
int FontHeight(HWND hwnd) { return std::max<int>(8, ControlFontHeight(hwnd) + 2); }

RECT Client(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  return r;
}

// Whole rows that fit.
int Page(HWND hwnd, const ListData* d) { return std::max(1, static_cast<int>(Client(hwnd).bottom) / d->item_height); }
// With LBS_DISABLENOSCROLL the bar is kept even when every item fits; PaintBar then draws it
// inactive and ButtonDown ignores clicks on it.
bool HasBar(HWND hwnd, const ListData* d) {
  return Count(d) > Page(hwnd, d) || (Style(hwnd) & LBS_DISABLENOSCROLL);
}
// Page gives whole rows, at least 1. Example: a 100-pixel client with 16-pixel rows gives 6; with
// 10 items the top can go no further than 4, so the last page is always full.
int MaxTop(HWND hwnd, const ListData* d) { return std::max(0, Count(d) - Page(hwnd, d)); }

RECT RowsRect(HWND hwnd, const ListData* d) {
  RECT r = Client(hwnd);
  // The clamp keeps right from passing left when the window is narrower than the bar.
  if (HasBar(hwnd, d)) r.right = std::max<LONG>(r.left, r.right - kBarWidth);
  return r;
}

// Positions are relative to top, so items above it get negative y. Example: top 3, item 5, height
// 16 gives y 32..48.
RECT ItemRect(HWND hwnd, const ListData* d, int i) {
  RECT rows = RowsRect(hwnd, d);
  int y = (i - d->top) * d->item_height;
  return RECT{rows.left, y, rows.right, y + d->item_height};
}

// The scroll bar's parts.
struct Bar {
  RECT whole, up, down, track, thumb;
};

// Each arrow is kBarWidth tall but no more than half the client height, so the two cannot overlap.
// The thumb's size is the page's share of the items, at least 10 and at most the track. Its offset
// scales top over MaxTop. Example: a 68-pixel track, 20 items and a 6-row page give a 20-pixel
// thumb; with MaxTop 14 and top 7 it sits 48*7/14 = 24 below the track top.
Bar BarOf(HWND hwnd, const ListData* d) {
  Bar b{};
  RECT c = Client(hwnd);
  b.whole = RECT{c.right - kBarWidth, c.top, c.right, c.bottom};
  int arrow = std::min<int>(kBarWidth, (c.bottom - c.top) / 2);
  b.up = RECT{b.whole.left, c.top, c.right, c.top + arrow};
  b.down = RECT{b.whole.left, c.bottom - arrow, c.right, c.bottom};
  b.track = RECT{b.whole.left, b.up.bottom, c.right, b.down.top};
  int span = std::max<int>(0, b.track.bottom - b.track.top);
  int n = std::max(1, Count(d));
  int page = Page(hwnd, d);
  int thumb = std::min(span, std::max(10, span * std::min(page, n) / n));
  int range = MaxTop(hwnd, d);
  int pos = b.track.top + (range > 0 ? (span - thumb) * d->top / range : 0);
  b.thumb = RECT{b.whole.left, pos, c.right, pos + thumb};
  return b;
}

// Arrows are tested before the thumb. Any other point counts as a page click on the side of the
// thumb its y falls on, whatever its x.
Press BarPart(const Bar& b, POINT p) {
  if (PtInRect(&b.up, p)) return Press::LineUp;
  if (PtInRect(&b.down, p)) return Press::LineDown;
  if (PtInRect(&b.thumb, p)) return Press::Thumb;
  if (p.y < b.thumb.top) return Press::PageUp;
  return Press::PageDown;
}

// Clamps, and repaints only on an actual change. Callers pass the current top after size, font,
// height or item changes just to re-clamp it.
void SetTop(HWND hwnd, ListData* d, int top) {
  top = std::max(0, std::min(top, MaxTop(hwnd, d)));
  if (top == d->top) return;
  d->top = top;
  InvalidateRect(hwnd, nullptr, FALSE);
}

// Scrolls the least distance that brings item i on screen. Example: top 0, page 6, i 8 makes i the
// last row, so top becomes 3.
void EnsureVisible(HWND hwnd, ListData* d, int i) {
  if (i < 0 || i >= Count(d)) return;
  int page = Page(hwnd, d);
  if (i < d->top) SetTop(hwnd, d, i);
  else if (i >= d->top + page) SetTop(hwnd, d, i - page + 1);
}

// Out-of-range indexes are clamped to the first or last item. The caret moves and the view scrolls
// even when i is already selected. LBN_SELCHANGE goes out only on a real change, only when notify
// is set and only with LBS_NOTIFY.
void Select(HWND hwnd, ListData* d, int i, bool notify) {
  if (Count(d) == 0) return;
  i = std::max(0, std::min(i, Count(d) - 1));
  d->caret = i;
  EnsureVisible(hwnd, d, i);
  InvalidateRect(hwnd, nullptr, FALSE);
  if (i == d->sel) return;
  d->sel = i;
  if (notify && (Style(hwnd) & LBS_NOTIFY)) Notify(hwnd, LBN_SELCHANGE);
}

// The item under a client point (clamped to the rows while the button selects), -1 for none.
int ItemAt(HWND hwnd, const ListData* d, POINT p, bool clamp) {
  // A negative y maps to the row above top, so with clamp a drag above the list still reaches an
  // item. Example: top 4, y -5 gives 3. Without clamp, points off the rows or past the last item
  // give -1.
  RECT rows = RowsRect(hwnd, d);
  if (!clamp && !PtInRect(&rows, p)) return -1;
  int i = d->top + (p.y >= 0 ? p.y / d->item_height : -1);
  if (clamp) return Count(d) == 0 ? -1 : std::max(0, std::min(i, Count(d) - 1));
  return i < Count(d) ? i : -1;
}

// Page steps move by a whole Page; SetTop clamps at both ends.
void StepBar(HWND hwnd, ListData* d, Press part) {
  int page = Page(hwnd, d);
  switch (part) {
    case Press::LineUp: SetTop(hwnd, d, d->top - 1); break;
    case Press::LineDown: SetTop(hwnd, d, d->top + 1); break;
    case Press::PageUp: SetTop(hwnd, d, d->top - page); break;
    case Press::PageDown: SetTop(hwnd, d, d->top + page); break;
    default: break;
  }
}

// Maps the thumb's new top (the pointer less its grab offset) across the free track length onto
// 0..MaxTop, rounded to nearest. Example: 48 free pixels, MaxTop 14, thumb 24 pixels down gives
// (336+24)/48 = 7.
void DragThumb(HWND hwnd, ListData* d, int y) {
  Bar b = BarOf(hwnd, d);
  int span = (b.track.bottom - b.track.top) - (b.thumb.bottom - b.thumb.top);
  int range = MaxTop(hwnd, d);
  if (span <= 0 || range <= 0) return;
  int at = y - d->thumb_grab - b.track.top;
  SetTop(hwnd, d, (at * range + span / 2) / span);
}

void PaintBar(HDC dc, HWND hwnd, const ListData* d) {
  Bar b = BarOf(hwnd, d);
  // The bar is drawn inactive (grey arrows, no thumb) when all items fit or the window is
  // disabled.
  bool active = Count(d) > Page(hwnd, d) && IsWindowEnabled(hwnd);
  FillRect(dc, &b.track, GetSysColorBrush(COLOR_3DLIGHT));
  COLORREF arrow = GetSysColor(active ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  DrawButtonFace(dc, b.up, d->press == Press::LineUp, false);
  RECT up = b.up;
  // A pressed arrow's glyph shifts one pixel along with its sunken face.
  if (d->press == Press::LineUp) OffsetRect(&up, 1, 1);
  DrawArrow(dc, up, true, arrow);
  DrawButtonFace(dc, b.down, d->press == Press::LineDown, false);
  RECT down = b.down;
  if (d->press == Press::LineDown) OffsetRect(&down, 1, 1);
  DrawArrow(dc, down, false, arrow);
  if (active) DrawButtonFace(dc, b.thumb, false, false);
}

void Paint(HWND hwnd, ListData* d) {
  ScopedPaint paint(hwnd);
  HDC dc = paint.dc();
  ScopedSelect font_selected(dc, ControlFont(hwnd));
  // The brush comes from WM_CTLCOLORLISTBOX, but a disabled list always uses the button face.
  HBRUSH bg = ControlColours(hwnd, dc, WM_CTLCOLORLISTBOX);
  bool enabled = IsWindowEnabled(hwnd) != FALSE;
  if (!enabled) bg = GetSysColorBrush(COLOR_BTNFACE);
  RECT rows = RowsRect(hwnd, d);
  FillRect(dc, &rows, bg);
  bool focused = GetFocus() == hwnd;
  SetBkMode(dc, TRANSPARENT);
  // An empty list shows its window text as a grey note, wrapped, centred and at least 4 pixels
  // below the top. It is measured first with DT_CALCRECT so it can be centred vertically.
  if (d->items.empty()) {
    std::string note = WindowText(hwnd);
    if (!note.empty()) {
      RECT t = rows;
      InflateRect(&t, -8, 0);
      RECT calc = t;
      DrawTextA(dc, note.c_str(), -1, &calc, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
      int h = calc.bottom - calc.top;
      t.top = std::max<LONG>(rows.top + 4, (rows.bottom - h) / 2);
      t.bottom = t.top + h;
      SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      DrawTextA(dc, note.c_str(), -1, &t, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    }
  }
  HWND parent = GetParent(hwnd);
  for (int i = d->top; i < Count(d); ++i) {
    RECT r = ItemRect(hwnd, d, i);
    // Rows start at top and stop at the first one starting below the client.
    if (r.top >= rows.bottom) break;
    bool selected = i == d->sel;
    // Owner drawing needs a parent; without one the item falls back to plain text drawing.
    if (Owns(hwnd) && parent) {
      DRAWITEMSTRUCT di{};
      di.CtlType = ODT_LISTBOX;
      di.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
      di.itemID = static_cast<UINT>(i);
      di.itemAction = ODA_DRAWENTIRE;
      di.itemState = (selected ? ODS_SELECTED : 0) | (focused && i == d->caret ? ODS_FOCUS : 0) |
                     (enabled ? 0 : ODS_DISABLED);
      di.hwndItem = hwnd;
      di.hDC = dc;
      di.rcItem = r;
      di.itemData = static_cast<ULONG_PTR>(d->items[static_cast<size_t>(i)].data);
      // The DC is saved and clipped to the row so the parent's drawing and any DC changes it makes
      // stay inside that row.
      int save = SaveDC(dc);
      IntersectClipRect(dc, r.left, r.top, r.right, std::min(r.bottom, rows.bottom));
      SendMessageA(parent, WM_DRAWITEM, static_cast<WPARAM>(di.CtlID), reinterpret_cast<LPARAM>(&di));
      RestoreDC(dc, save);
      continue;
    }
    if (selected) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT t = r;
    t.left += 2;
    DrawTextA(dc, d->items[static_cast<size_t>(i)].text.c_str(), -1, &t,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (focused && i == d->caret) DrawFocusRect(dc, &r);
  }
  // The bar is painted last, over the strip RowsRect left out.
  if (HasBar(hwnd, d)) PaintBar(dc, hwnd, d);
}

int Find(const ListData* d, WPARAM start, LPCSTR text, bool exact) {
  return FindItem(d->items, start, text, exact);
}

void TypeAhead(HWND hwnd, ListData* d, char c) {
  DWORD now = GetTickCount();
  // Unsigned subtraction keeps this comparison correct when the tick count wraps.
  if (now - d->typed_at > kTypeAheadMs) d->typed.clear();
  d->typed_at = now;
  d->typed += c;
  // The same letter again steps through the items that begin with it; a longer prefix stays
  // on the caret item while it still matches.
  bool repeat = d->typed.find_first_not_of(d->typed[0]) == std::string::npos && d->typed.size() > 1;
  // Repeating one letter ("bb") searches for just "b", starting after the caret, so each press
  // moves to the next match. A longer prefix ("ba") starts one before the caret so the caret item
  // itself can still match. At caret 0 that start is no item, so the search begins at the top.
  std::string want = repeat ? d->typed.substr(0, 1) : d->typed;
  WPARAM start = static_cast<WPARAM>(d->typed.size() > 1 && !repeat ? d->caret - 1 : d->caret);
  int i = Find(d, start, want.c_str(), false);
  if (i != LB_ERR) Select(hwnd, d, i, true);
}

// With LBS_WANTKEYBOARDINPUT the parent gets the key and the caret first. An answer of -2 ends
// handling; 0 or more is an item to select (clamped by Select); other answers fall through to the
// default keys. IsWindow guards against the parent destroying the list.
void KeyDown(HWND hwnd, ListData* d, WPARAM vk) {
  if ((Style(hwnd) & LBS_WANTKEYBOARDINPUT) && GetParent(hwnd)) {
    LRESULT r = SendMessageA(GetParent(hwnd), WM_VKEYTOITEM, MAKEWPARAM(static_cast<WORD>(vk), static_cast<WORD>(d->caret)),
                             reinterpret_cast<LPARAM>(hwnd));
    if (r == -2 || !IsWindow(hwnd)) return;
    if (r >= 0) {
      Select(hwnd, d, static_cast<int>(r), true);
      return;
    }
  }
  if (d->items.empty()) return;
  int page = Page(hwnd, d);
  // With no selection, Up, Down and Home go to the first item and PageDown to page-1. A negative
  // PageUp target is clamped to 0 by Select. Example: page 6, PageDown from item 2 selects 7.
  int cur = d->sel >= 0 ? d->caret : -1;
  int next;
  switch (vk) {
    case VK_UP: next = cur < 0 ? 0 : cur - 1; break;
    case VK_DOWN: next = cur < 0 ? 0 : cur + 1; break;
    case VK_PRIOR: next = cur - std::max(1, page - 1); break;
    case VK_NEXT: next = cur < 0 ? std::max(1, page - 1) : cur + std::max(1, page - 1); break;
    case VK_HOME: next = 0; break;
    case VK_END: next = Count(d) - 1; break;
    default: return;
  }
  Select(hwnd, d, next, true);
}

// SetFocus can run code that destroys the window, hence the check. A bar click on a list that fits
// does nothing. Otherwise the bar steps once at once and arms the delay timer, or records where
// the thumb was grabbed. Capture keeps moves and the release coming when the pointer leaves the
// window.
void ButtonDown(HWND hwnd, ListData* d, POINT p, bool dbl) {
  if (GetFocus() != hwnd) SetFocus(hwnd);
  if (!IsWindow(hwnd)) return;
  if (HasBar(hwnd, d) && p.x >= RowsRect(hwnd, d).right) {
    if (Count(d) <= Page(hwnd, d)) return;
    Bar b = BarOf(hwnd, d);
    d->press = BarPart(b, p);
    d->last = p;
    if (d->press == Press::Thumb) {
      d->thumb_grab = p.y - b.thumb.top;
    } else {
      StepBar(hwnd, d, d->press);
      SetTimer(hwnd, kRepeatTimer, kRepeatDelay, nullptr);
    }
    SetCapture(hwnd);
    InvalidateRect(hwnd, nullptr, FALSE);
    return;
  }
  int i = ItemAt(hwnd, d, p, false);
  // A click below the last item changes nothing.
  if (i < 0) return;
  Select(hwnd, d, i, true);
  // A double click reports LBN_DBLCLK but starts no drag selection.
  if (dbl) {
    if (Style(hwnd) & LBS_NOTIFY) Notify(hwnd, LBN_DBLCLK);
    return;
  }
  d->press = Press::Items;
  d->last = p;
  SetCapture(hwnd);
}

// Ends any press. Calling it with no press active changes nothing.
void EndPress(HWND hwnd, ListData* d) {
  if (d->press == Press::None) return;
  d->press = Press::None;
  KillTimer(hwnd, kRepeatTimer);
  if (GetCapture() == hwnd) ReleaseCapture();
  InvalidateRect(hwnd, nullptr, FALSE);
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // When ControlLifetime returns true the message goes to DefWindowProcA, and so does every
  // message arriving while the window has no ListData.
  if (ControlLifetime<ListData>(hwnd, msg, kKey)) return DefWindowProcA(hwnd, msg, wparam, lparam);
  ListData* d = List(hwnd);
  if (!d) return DefWindowProcA(hwnd, msg, wparam, lparam);
  // Only mouse messages and LB_ITEMFROMPOINT use p.
  POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  switch (msg) {
    case WM_CREATE:
      // An owner-drawn list asks its parent for a row height, seeded with the font height. A
      // different nonzero answer is kept, capped at 255, and height_set stops later fonts from
      // replacing it.
      d->item_height = FontHeight(hwnd);
      if (Owns(hwnd) && GetParent(hwnd)) {
        MEASUREITEMSTRUCT mi{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, 0,
                             static_cast<UINT>(d->item_height), 0};
        SendMessageA(GetParent(hwnd), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
        if (mi.itemHeight > 0 && mi.itemHeight != static_cast<UINT>(d->item_height)) {
          d->item_height = static_cast<int>(std::min<UINT>(mi.itemHeight, 255));
          d->height_set = true;
        }
      }
      return 0;
    case WM_PAINT: Paint(hwnd, d); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      SetControlFont(hwnd, wparam, lparam);
      if (!d->height_set) d->item_height = FontHeight(hwnd);
      // The page size may have changed with the row height, so top is re-clamped.
      SetTop(hwnd, d, d->top);
      return 0;
    case WM_GETFONT: return StoredControlFont(hwnd);
    case WM_SETTEXT: return SetTextAndRepaint(hwnd, wparam, lparam, FALSE);
    case WM_SIZE: SetTop(hwnd, d, d->top); InvalidateRect(hwnd, nullptr, FALSE); return 0;
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, FALSE); return 0;
    // Keeps the dialog manager from taking arrows and typed characters away from the list.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(hwnd, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Losing focus ends a press, releasing capture and stopping the repeat timer.
      EndPress(hwnd, d);
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(hwnd, LBN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN: KeyDown(hwnd, d, wparam); return 0;
    case WM_CHAR:
      // Printable characters above space start or extend a prefix. A space only extends a prefix
      // already begun, so texts containing spaces can still be matched.
      if (wparam > 0x20 && wparam < 0x7F) TypeAhead(hwnd, d, static_cast<char>(wparam));
      else if (wparam == ' ' && !d->typed.empty()) TypeAhead(hwnd, d, ' ');
      return 0;
    case WM_LBUTTONDOWN: ButtonDown(hwnd, d, p, false); return 0;
    case WM_LBUTTONDBLCLK: ButtonDown(hwnd, d, p, true); return 0;
    case WM_MOUSEMOVE:
      // Kept for the timer, which scrolls based on where the pointer was last seen.
      d->last = p;
      if (d->press == Press::Items) {
        int i = ItemAt(hwnd, d, p, true);
        if (i >= 0) Select(hwnd, d, i, true);
        // Outside the rows the list scrolls on the timer while the button is held.
        RECT rows = RowsRect(hwnd, d);
        // Once armed, the timer is stopped by WM_TIMER when the pointer is back inside the rows.
        if (p.y < rows.top || p.y >= rows.bottom) SetTimer(hwnd, kRepeatTimer, kRepeatRate, nullptr);
      } else if (d->press == Press::Thumb) {
        DragThumb(hwnd, d, p.y);
      }
      return 0;
    case WM_LBUTTONUP: EndPress(hwnd, d); return 0;
    case WM_CAPTURECHANGED:
      // Capture taken by another window drops the press; there is no capture left to release.
      if (reinterpret_cast<HWND>(lparam) != hwnd && d->press != Press::None) {
        d->press = Press::None;
        KillTimer(hwnd, kRepeatTimer);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_TIMER:
      if (wparam != kRepeatTimer) return 0;
      // A drag outside the rows selects one row beyond the view each tick: above, top-1; below,
      // top+Page. Select's scrolling then moves the view one row.
      if (d->press == Press::Items) {
        RECT rows = RowsRect(hwnd, d);
        if (d->last.y < rows.top) Select(hwnd, d, d->top - 1, true);
        else if (d->last.y >= rows.bottom) Select(hwnd, d, d->top + Page(hwnd, d), true);
        else KillTimer(hwnd, kRepeatTimer);
      } else if (d->press != Press::None && d->press != Press::Thumb) {
        // Rearms at the fast rate, so the first repeat waits kRepeatDelay and later ones
        // kRepeatRate.
        SetTimer(hwnd, kRepeatTimer, kRepeatRate, nullptr);
        // Repeats while the pointer stays on the part it pressed (a page click stops at the thumb).
        if (BarPart(BarOf(hwnd, d), d->last) == d->press) StepBar(hwnd, d, d->press);
      }
      return 0;
    case WM_MOUSEWHEEL: {
      // Each whole WHEEL_DELTA scrolls 3 lines, with positive deltas moving up, and the truncated
      // remainder carries over. Example: three 40-unit steps make 120 and scroll 3 lines; a delta
      // of -200 scrolls down 3 and leaves -80.
      if (Count(d) <= Page(hwnd, d)) return DefWindowProcA(hwnd, msg, wparam, lparam);
      d->wheel += GET_WHEEL_DELTA_WPARAM(wparam);
      int lines = d->wheel / WHEEL_DELTA * 3;
      d->wheel %= WHEEL_DELTA;
      SetTop(hwnd, d, d->top - lines);
      return 0;
    }
    default: break;
  }
  switch (msg) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      // Text is kept unless the list is owner-drawn without LBS_HASSTRINGS. Such lists store
      // lparam as item data instead, and they are never sorted because they have no texts to
      // order.
      std::string text = lparam && (!Owns(hwnd) || (Style(hwnd) & LBS_HASSTRINGS)) ? reinterpret_cast<LPCSTR>(lparam) : "";
      LPARAM data = Owns(hwnd) && !(Style(hwnd) & LBS_HASSTRINGS) ? lparam : 0;
      int n = Count(d);
      bool sorted = (Style(hwnd) & LBS_SORT) && (!Owns(hwnd) || (Style(hwnd) & LBS_HASSTRINGS));
      int at = InsertItem(&d->items, msg == LB_ADDSTRING, sorted, wparam, ListItem{text, data});
      if (at < 0) return LB_ERR;
      // The selection and caret move down with the items after the insert point. Example: sel 3,
      // insert at 2 makes sel 4. The caret is left at 0 on a first insert so it lands on the new
      // item.
      if (d->sel >= at) ++d->sel;
      if (d->caret >= at && n > 0) ++d->caret;
      InvalidateRect(hwnd, nullptr, FALSE);
      return at;
    }
    case LB_DELETESTRING: {
      int at = static_cast<int>(wparam);
      // EraseItem moves or clears the selection. The caret steps back when it lay after the
      // removed item and is clamped, staying 0 when the list empties. The result is the remaining
      // count.
      if (!EraseItem(&d->items, wparam, &d->sel)) return LB_ERR;
      if (d->caret > at) --d->caret;
      d->caret = std::max(0, std::min(d->caret, Count(d) - 1));
      SetTop(hwnd, d, d->top);
      InvalidateRect(hwnd, nullptr, FALSE);
      return Count(d);
    }
    case LB_RESETCONTENT:
      d->items.clear();
      d->sel = -1;
      d->caret = 0;
      d->top = 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case LB_GETCOUNT: return Count(d);
    case LB_GETCURSEL: return d->sel < 0 ? LB_ERR : d->sel;
    case LB_SETCURSEL:
      if (!Valid(d, wparam)) {
        d->sel = -1;
        InvalidateRect(hwnd, nullptr, FALSE);
        return LB_ERR;  // also for -1, which clears the selection
      }
      // Selecting by message sends no LBN_SELCHANGE.
      Select(hwnd, d, static_cast<int>(wparam), false);
      return d->sel;
    // 1 for the selected item, 0 for any other valid item.
    case LB_GETSEL: return Valid(d, wparam) ? (static_cast<int>(wparam) == d->sel ? 1 : 0) : LB_ERR;
    case LB_GETCARETINDEX: return d->caret;
    // Moves only the focus item; the selection stays.
    case LB_SETCARETINDEX:
      if (!Valid(d, wparam)) return LB_ERR;
      d->caret = static_cast<int>(wparam);
      EnsureVisible(hwnd, d, d->caret);
      InvalidateRect(hwnd, nullptr, FALSE);
      return LB_OKAY;
    // The length excludes the terminator, which LB_GETTEXT also writes, so buffers need one more
    // byte.
    case LB_GETTEXTLEN: return Valid(d, wparam) ? static_cast<LRESULT>(d->items[wparam].text.size()) : LB_ERR;
    case LB_GETTEXT: return CopyItemText(d->items, wparam, reinterpret_cast<LPSTR>(lparam));
    case LB_GETITEMDATA: return Valid(d, wparam) ? d->items[wparam].data : LB_ERR;
    case LB_SETITEMDATA:
      if (!Valid(d, wparam)) return LB_ERR;
      d->items[wparam].data = lparam;
      return TRUE;
    case LB_GETTOPINDEX: return d->top;
    case LB_SETTOPINDEX:
      // Index 0 is also accepted on an empty list. SetTop clamps, so an index near the end shows
      // the last full page.
      if (!Valid(d, wparam) && !(wparam == 0 && d->items.empty())) return LB_ERR;
      SetTop(hwnd, d, static_cast<int>(wparam));
      return LB_OKAY;
    // The rectangle can lie outside the client for items that are scrolled off.
    case LB_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lparam);
      if (!Valid(d, wparam) || !r) return LB_ERR;
      *r = ItemRect(hwnd, d, static_cast<int>(wparam));
      return LB_OKAY;
    }
    case LB_GETITEMHEIGHT: return d->item_height;
    case LB_SETITEMHEIGHT:
      // Heights must be 1..255; an accepted height also stops font changes from overriding it.
      if (static_cast<int>(lparam) <= 0 || lparam > 255) return LB_ERR;
      d->item_height = static_cast<int>(lparam);
      d->height_set = true;
      SetTop(hwnd, d, d->top);
      InvalidateRect(hwnd, nullptr, FALSE);
      return LB_OKAY;
    case LB_ITEMFROMPOINT: {
      // The low word is the nearest item, 0 on an empty list. The high word is 1 when the point is
      // not actually on that item.
      int i = ItemAt(hwnd, d, p, true);
      bool outside = ItemAt(hwnd, d, p, false) != i;
      return MAKELRESULT(static_cast<WORD>(std::max(i, 0)), outside ? 1 : 0);
    }
    // wparam is the item after which the search starts; -1 searches from the top.
    case LB_FINDSTRING: return Find(d, wparam, reinterpret_cast<LPCSTR>(lparam), false);
    case LB_FINDSTRINGEXACT: return Find(d, wparam, reinterpret_cast<LPCSTR>(lparam), true);
    case LB_SELECTSTRING: {
      int i = Find(d, wparam, reinterpret_cast<LPCSTR>(lparam), false);
      // Selects without notifying and returns the found index, or LB_ERR if nothing matched.
      if (i != LB_ERR) Select(hwnd, d, i, false);
      return i;
    }
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

}  // namespace ui::controls
