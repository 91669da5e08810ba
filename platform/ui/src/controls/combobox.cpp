// The combo box as a drop-down list (CBS_DROPDOWNLIST): items with data, a selection, and a
// list that opens below the field (above it when the screen ends), with a scroll bar when the
// items do not fit. The list holds the mouse capture while it is open; the focus stays on the
// combo box, which steers the list from the keyboard.
#include <cctype>
#include <cstring>

#include "controls.h"
#include "item_list.h"

namespace ui::controls {
namespace {

// Window property names: the combo's ComboData lives under one key and the drop-down list's
// ListData under the other, so each window finds its own data.
constexpr const char* kKey = "ui.combo";
constexpr const char* kListKey = "ui.combo.list";
// Width in pixels of the drop button in the field and of the scroll bar column in the list.
constexpr int kScrollWidth = 16;

// State of one combo box, made at WM_NCCREATE and freed at WM_NCDESTROY. sel indexes items or is
// -1 for no selection.
struct ComboData {
  ListItems items;
  int sel = -1;
  int dropped_height = 0;  // the height given at creation: field and list together
  int item_height = 14;
  // The open list window, or null while closed; CloseList and WM_DESTROY clear it before
  // destroying the window.
  HWND list = nullptr;
  // hot is the highlighted row while the list is open and becomes sel when the list closes with
  // acceptance; top is the first visible row and rows the number that fit.
  int hot = -1;
  int top = 0;
  int rows = 1;
  bool list_pressed = false;  // the left button went down inside the open list
};

struct ListData {
  HWND combo = nullptr;
};

ComboData* Combo(HWND hwnd) { return Data<ComboData>(hwnd, kKey); }
int Count(ComboData* d) { return ItemCount(d->items); }
bool Valid(ComboData* d, WPARAM i) { return ValidItem(d->items, i); }

// Row height is the font's line height plus one, at least 8: a 13-pixel font gives 14.
int ItemHeightFor(HWND hwnd) { return std::max<int>(8, ControlFontHeight(hwnd) + 1); }

// Shrinks the window to the closed field, item height plus 6 (a sunken edge and padding), keeping
// its width; a 14-pixel row gives a 20-pixel field. The full creation height stays in
// dropped_height for OpenList.
void ResizeClosed(HWND hwnd, ComboData* d) {
  d->item_height = ItemHeightFor(hwnd);
  RECT r;
  GetClientRect(hwnd, &r);
  SetWindowPos(hwnd, nullptr, 0, 0, r.right, d->item_height + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PaintCombo(HWND hwnd, ComboData* d) {
  ControlPaint paint(hwnd);
  HDC dc = paint.dc();
  RECT r = paint.client;
  ControlColours(hwnd, dc, WM_CTLCOLOREDIT);
  // BF_ADJUST moves r inside the edge, so the button and the field are laid out within it.
  DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  RECT button{r.right - kScrollWidth, r.top, r.right, r.bottom};
  RECT field{r.left, r.top, button.left, r.bottom};
  FillRect(dc, &field, GetSysColorBrush(paint.enabled ? COLOR_WINDOW : COLOR_BTNFACE));
  // While the list is open the button is drawn pressed and its arrow moves one pixel down and
  // right.
  DrawButtonFace(dc, button, d->list != nullptr, false);
  RECT arrow = button;
  if (d->list) OffsetRect(&arrow, 1, 1);
  DrawArrow(dc, arrow, false, GetSysColor(paint.enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  RECT sel = field;
  InflateRect(&sel, -1, -1);
  if (d->sel >= 0 && d->sel < Count(d)) {
    // The selection is highlighted only when the combo has the focus and the list is closed; while
    // it is open the list's hot row carries the highlight instead.
    bool highlight = paint.focused && !d->list;
    if (highlight) FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(highlight ? COLOR_HIGHLIGHTTEXT : paint.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    RECT t = sel;
    t.left += 2;
    DrawTextA(dc, d->items[static_cast<size_t>(d->sel)].text.c_str(), -1, &t,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  if (paint.focused && !d->list) DrawFocusRect(dc, &sel);
}

// ---- the list ------------------------------------------------------------------------------

bool Scrolls(ComboData* d) { return Count(d) > d->rows; }

// Keeps top within 0..Count-rows so the last page stays full: with 30 items and 12 rows top stays
// within 0..18, and with fewer items than rows it stays 0.
void ClampTop(ComboData* d) {
  d->top = std::max(0, std::min(d->top, Count(d) - d->rows));
}

// Scrolls by the least amount that shows row i: with 12 rows and top 0, i = 15 gives top 4. A
// negative i (no selection) leaves top alone.
void EnsureVisible(ComboData* d, int i) {
  if (i < 0) return;
  if (i < d->top) d->top = i;
  if (i >= d->top + d->rows) d->top = i - d->rows + 1;
  ClampTop(d);
}

// Closes an open list. With accept the hot row becomes the selection; the parent then gets
// CBN_SELCHANGE (only when it changed), then CBN_SELENDOK or CBN_SELENDCANCEL, then CBN_CLOSEUP.
void CloseList(HWND combo, ComboData* d, bool accept) {
  if (!d->list) return;
  HWND list = d->list;
  // d->list is cleared before the capture is released, so the WM_CAPTURECHANGED this sends to the
  // list finds d->list != list and does not close it a second time.
  d->list = nullptr;
  if (GetCapture() == list) ReleaseCapture();
  DestroyWindow(list);
  InvalidateRect(combo, nullptr, FALSE);
  if (accept && d->hot >= 0 && d->hot != d->sel) {
    d->sel = d->hot;
    Notify(combo, CBN_SELCHANGE);
  }
  Notify(combo, accept ? CBN_SELENDOK : CBN_SELENDCANCEL);
  Notify(combo, CBN_CLOSEUP);
}

// Opens the list under the field, sized from the creation height; nothing happens while it is
// already open or the combo is disabled.
void OpenList(HWND combo, ComboData* d) {
  if (d->list || !IsWindowEnabled(combo)) return;
  Notify(combo, CBN_DROPDOWN);
  RECT wr;
  GetWindowRect(combo, &wr);
  int closed = wr.bottom - wr.top;
  // The space for rows is the creation height less the closed height and 2 border pixels, at least
  // one row: dropped_height 200, a closed height of 20 and 14-pixel rows give room 178 and 12
  // rows.
  int room = std::max(d->item_height, d->dropped_height - closed - 2);
  d->rows = std::max(1, room / d->item_height);
  // With 5 items shown and rows become 5 and the list is 72 pixels high; with no items it is one
  // empty 16-pixel row; with 30 items 12 rows show and the list scrolls.
  int shown = std::max(1, std::min(d->rows, Count(d)));
  d->rows = std::max(1, std::min(d->rows, std::max(1, Count(d))));
  int height = shown * d->item_height + 2;
  int y = wr.bottom;
  RECT work;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  // The list goes above the field only when it would run past the bottom of the screen and fits
  // above.
  if (y + height > GetSystemMetrics(SM_CYSCREEN) && wr.top - height >= 0) y = wr.top - height;
  // The list opens with the current selection highlighted and scrolled into view.
  d->hot = d->sel;
  d->top = 0;
  EnsureVisible(d, d->hot);
  HWND root = GetAncestor(combo, GA_ROOT);
  // A topmost popup owned by the top-level window that never activates, and it is shown without
  // activation, so the focus stays on the combo, which drives it from the keyboard.
  HWND list = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "ComboLBox", "",
                              WS_POPUP | WS_BORDER, wr.left, y, wr.right - wr.left, height, root, nullptr,
                              nullptr, nullptr);
  if (!list) return;
  // ListData ties the list back to the combo, so ComboListProc reaches the shared ComboData.
  MakeData<ListData>(list, kListKey)->combo = combo;
  d->list = list;
  d->list_pressed = false;
  ShowWindow(list, SW_SHOWNA);
  // With the capture every click, including one outside the list, comes to ComboListProc, which
  // closes the list on a click outside its rows.
  SetCapture(list);
  InvalidateRect(combo, nullptr, FALSE);
}

// Changes the selection and repaints; notify decides whether the parent gets CBN_SELCHANGE:
// keyboard changes send it, CB_SETCURSEL and CB_SELECTSTRING do not.
void SetSelection(HWND combo, ComboData* d, int sel, bool notify) {
  if (sel == d->sel) return;
  d->sel = sel;
  InvalidateRect(combo, nullptr, FALSE);
  if (notify) Notify(combo, CBN_SELCHANGE);
}

// Paints the visible rows from top with the hot row highlighted, then a scroll bar when there are
// more items than rows.
void PaintList(HWND list, HWND combo, ComboData* d) {
  ScopedPaint paint(list);
  HDC dc = paint.dc();
  RECT r;
  GetClientRect(list, &r);
  ScopedSelect font_selected(dc, ControlFont(combo));
  FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
  RECT rows = r;
  if (Scrolls(d)) rows.right -= kScrollWidth;
  SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < d->rows && d->top + i < Count(d); ++i) {
    int index = d->top + i;
    RECT row{rows.left, rows.top + i * d->item_height, rows.right, rows.top + (i + 1) * d->item_height};
    bool hot = index == d->hot;
    if (hot) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT t = row;
    t.left += 2;
    DrawTextA(dc, d->items[static_cast<size_t>(index)].text.c_str(), -1, &t,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  if (Scrolls(d)) {
    RECT bar{rows.right, r.top, r.right, r.bottom};
    // The arrow buttons are 16 pixels high, or half the bar when the bar is shorter than 32.
    int arrow = std::min<int>(kScrollWidth, (bar.bottom - bar.top) / 2);
    RECT up{bar.left, bar.top, bar.right, bar.top + arrow};
    RECT down{bar.left, bar.bottom - arrow, bar.right, bar.bottom};
    RECT track{bar.left, up.bottom, bar.right, down.top};
    FillRect(dc, &track, GetSysColorBrush(COLOR_3DLIGHT));
    DrawButtonFace(dc, up, false, false);
    DrawArrow(dc, up, true, GetSysColor(COLOR_BTNTEXT));
    DrawButtonFace(dc, down, false, false);
    DrawArrow(dc, down, false, GetSysColor(COLOR_BTNTEXT));
    int span = track.bottom - track.top;
    // The thumb is the track scaled by the visible fraction, at least 8, placed in proportion to
    // top over its range: a 168-pixel bar, 30 items and 12 rows give a 136-pixel track and a
    // 54-pixel thumb, and top 9 of 18 puts it 41 pixels down the track.
    int thumb = std::max(8, span * d->rows / Count(d));
    int range = Count(d) - d->rows;
    int pos = range > 0 ? track.top + (span - thumb) * d->top / range : track.top;
    RECT t{track.left, pos, track.right, pos + thumb};
    DrawButtonFace(dc, t, false, false);
  }
}

// A point in the list's client coordinates: the item under it, -1 outside the rows, -2 on the
// scroll bar.
int ItemAt(HWND list, ComboData* d, POINT p) {
  RECT r;
  GetClientRect(list, &r);
  if (!PtInRect(&r, p)) return -1;
  if (Scrolls(d) && p.x >= r.right - kScrollWidth) return -2;
  // Rows count from the client top; a point below the last item gives -1.
  int i = d->top + p.y / d->item_height;
  return i < Count(d) ? i : -1;
}

// A click on the scroll bar: the arrows step one row, and the track above or below the thumb pages
// by rows. The thumb geometry repeats PaintList's, so the click matches what is drawn.
void ScrollClick(HWND list, ComboData* d, POINT p) {
  RECT r;
  GetClientRect(list, &r);
  int arrow = std::min<int>(kScrollWidth, r.bottom / 2);
  if (p.y < arrow) d->top -= 1;
  else if (p.y >= r.bottom - arrow) d->top += 1;
  else {
    int span = r.bottom - 2 * arrow, range = Count(d) - d->rows;
    int thumb = std::max(8, span * d->rows / Count(d));
    int pos = arrow + (range > 0 ? (span - thumb) * d->top / range : 0);
    d->top += p.y < pos ? -d->rows : d->rows;
  }
  ClampTop(d);
  InvalidateRect(list, nullptr, FALSE);
}

int FindString(ComboData* d, WPARAM start, LPCSTR text, bool exact) {
  return FindItem(d->items, start, text, exact);
}

}  // namespace

// Window procedure of the drop-down list; it only routes mouse input, and all state sits in the
// owning combo's ComboData.
LRESULT CALLBACK ComboListProc(HWND list, UINT msg, WPARAM wparam, LPARAM lparam) {
  ListData* ld = Data<ListData>(list, kListKey);
  HWND combo = ld ? ld->combo : nullptr;
  // d is null before MakeData runs (messages sent during CreateWindowExA) and once the combo is
  // gone; those messages get the default handling.
  ComboData* d = combo && IsWindow(combo) ? Combo(combo) : nullptr;
  POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  switch (msg) {
    case WM_NCDESTROY: FreeData<ListData>(list, kListKey); return 0;
    // The list never takes activation, so the dialog stays active and the combo keeps the focus.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    // PaintList fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      if (d) PaintList(list, combo, d);
      else DefWindowProcA(list, msg, wparam, lparam);
      return 0;
    case WM_MOUSEMOVE:
      if (d) {
        int i = ItemAt(list, d, p);
        // Hovering moves the highlight only over item rows; the scroll bar and empty space leave
        // it where it is.
        if (i >= 0 && i != d->hot) {
          d->hot = i;
          InvalidateRect(list, nullptr, FALSE);
        }
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (d) {
        int i = ItemAt(list, d, p);
        if (i == -1) {
          CloseList(combo, d, false);  // a click elsewhere (the field included) closes it
        } else if (i == -2) {
          // A press on the scroll bar scrolls without closing the list.
          ScrollClick(list, d, p);
        } else {
          // A press on a row only highlights it; the choice is made on release.
          d->list_pressed = true;
          d->hot = i;
          InvalidateRect(list, nullptr, FALSE);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (d) {
        // A release over a row accepts that row and closes the list.
        int i = ItemAt(list, d, p);
        if (i >= 0) {
          d->hot = i;
          CloseList(combo, d, true);
        }
        // A release outside the rows (the one that ends the opening click) keeps it open.
      }
      return 0;
    case WM_CAPTURECHANGED:
      // lparam names the window gaining the capture; losing it to another window while this is
      // still the combo's open list cancels and closes.
      if (d && d->list == list && reinterpret_cast<HWND>(lparam) != list) CloseList(combo, d, false);
      return 0;
    default: return DefWindowProcA(list, msg, wparam, lparam);
  }
}

// Window procedure of the combo field. The first switch answers messages that work without data;
// the CB_ messages after it need ComboData.
LRESULT CALLBACK ComboProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  ComboData* d = Combo(hwnd);
  switch (msg) {
    // The data is made before WM_CREATE so creation messages find it; this returns without calling
    // DefWindowProcA.
    case WM_NCCREATE: MakeData<ComboData>(hwnd, kKey); return TRUE;
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lparam);
      // The creation height covers field and list together; it is kept before ResizeClosed shrinks
      // the window.
      if (d && cs) d->dropped_height = cs->cy;
      if (d) ResizeClosed(hwnd, d);
      return 0;
    }
    // Destroys an open list without the notifications CloseList would send while the combo is
    // being destroyed.
    case WM_DESTROY:
      if (d && d->list) {
        HWND list = d->list;
        d->list = nullptr;
        if (GetCapture() == list) ReleaseCapture();
        DestroyWindow(list);
      }
      return 0;
    case WM_NCDESTROY:
      FreeData<ComboData>(hwnd, kKey);
      ForgetControlFont(hwnd);
      return 0;
    case WM_SETFONT:
      SetControlFont(hwnd, wparam, lparam);
      // A new font changes the row height, so the field height is recomputed; this also replaces a
      // height set by CB_SETITEMHEIGHT.
      if (d) ResizeClosed(hwnd, d);
      return 0;
    case WM_GETFONT: return StoredControlFont(hwnd);
    case WM_PAINT:
      if (d) PaintCombo(hwnd, d);
      else DefWindowProcA(hwnd, msg, wparam, lparam);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_ENABLE:
      // Disabling closes an open list without accepting.
      if (d && !wparam) CloseList(hwnd, d, false);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    // While the list is open every key is wanted, so Enter and Escape reach this procedure instead
    // of the dialog's default and cancel handling.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS | (d && d->list ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(hwnd, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Losing the focus closes the list without accepting.
      if (d) CloseList(hwnd, d, false);
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(hwnd, CBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!d) return 0;
      if (GetFocus() != hwnd) SetFocus(hwnd);
      if (d->list) CloseList(hwnd, d, false);
      else OpenList(hwnd, d);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+Up or Alt+Down toggles the list; closing it this way accepts the hot row.
      if (d && (wparam == VK_DOWN || wparam == VK_UP)) {
        if (d->list) CloseList(hwnd, d, true);
        else OpenList(hwnd, d);
        return 0;
      }
      return DefWindowProcA(hwnd, msg, wparam, lparam);
    case WM_KEYDOWN: {
      if (!d) return 0;
      int n = Count(d);
      // Keys move the hot row while the list is open and the selection while it is closed.
      int cur = d->list ? d->hot : d->sel;
      int next = cur;
      switch (wparam) {
        case VK_F4:
          if (d->list) CloseList(hwnd, d, true);
          else OpenList(hwnd, d);
          return 0;
        case VK_RETURN:
          if (d->list) CloseList(hwnd, d, true);
          return 0;
        case VK_ESCAPE:
          if (d->list) CloseList(hwnd, d, false);
          return 0;
        case VK_UP:
        // From no selection (-1) Up and Down both go to item 0.
        case VK_LEFT: next = cur < 0 ? 0 : cur - 1; break;
        case VK_DOWN:
        case VK_RIGHT: next = cur + 1; break;
        // Page keys move one row less than a page, at least one: 12 rows, cur 5 and Page Down give
        // 16.
        case VK_PRIOR: next = cur - std::max(1, d->rows - 1); break;
        case VK_NEXT: next = cur + std::max(1, d->rows - 1); break;
        case VK_HOME: next = 0; break;
        case VK_END: next = n - 1; break;
        default: return 0;
      }
      // Moves are clamped to the items: End with 30 items gives 29, and Page Up near the start
      // gives 0.
      if (n == 0) return 0;
      next = std::max(0, std::min(next, n - 1));
      if (d->list) {
        d->hot = next;
        EnsureVisible(d, next);
        InvalidateRect(d->list, nullptr, FALSE);
      } else {
        // While closed each move changes the selection and tells the parent at once.
        SetSelection(hwnd, d, next, true);
      }
      return 0;
    }
    case WM_CHAR: {
      // Control characters are ignored; a printable one searches the items for that one-letter
      // prefix, starting from the current row.
      if (!d || wparam < 0x20) return 0;
      char prefix[2] = {static_cast<char>(wparam), 0};
      int i = FindString(d, static_cast<WPARAM>(d->list ? d->hot : d->sel), prefix, false);
      if (i == CB_ERR) return 0;
      if (d->list) {
        d->hot = i;
        EnsureVisible(d, i);
        InvalidateRect(d->list, nullptr, FALSE);
      } else {
        SetSelection(hwnd, d, i, true);
      }
      return 0;
    }
    // The text is the selected item's: at most wparam - 1 characters and a terminator are copied,
    // so "Apple" into a 4-byte buffer gives "App" and returns 3.
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<LPSTR>(lparam);
      if (!d || !buf || wparam == 0) return 0;
      std::string s = d->sel >= 0 ? d->items[static_cast<size_t>(d->sel)].text : "";
      size_t n = std::min(s.size(), static_cast<size_t>(wparam) - 1);
      std::memcpy(buf, s.data(), n);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return d && d->sel >= 0 ? static_cast<LRESULT>(d->items[static_cast<size_t>(d->sel)].text.size()) : 0;
    case WM_SETTEXT: return CB_ERR;  // a drop-down list has no edit field
    default: break;
  }
  // Without data the CB_ messages go to DefWindowProcA.
  if (!d) return DefWindowProcA(hwnd, msg, wparam, lparam);
  switch (msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      // Null text inserts an empty string. With CBS_SORT, InsertItem places the item by order;
      // CB_ADDSTRING appends.
      std::string text = lparam ? reinterpret_cast<LPCSTR>(lparam) : "";
      bool sorted = (GetWindowLongA(hwnd, GWL_STYLE) & CBS_SORT) != 0;
      int at = InsertItem(&d->items, msg == CB_ADDSTRING, sorted, wparam, ListItem{text, 0});
      if (at < 0) return CB_ERR;
      // Items at or after the insertion point move down one, so sel follows its item: sel 3 with
      // an insert at 2 becomes 4.
      if (d->sel >= at) ++d->sel;
      if (d->list) InvalidateRect(d->list, nullptr, FALSE);
      return at;
    }
    case CB_DELETESTRING: {
      // EraseItem adjusts sel through the pointer; the answer is the number of items left.
      if (!EraseItem(&d->items, wparam, &d->sel)) return CB_ERR;
      InvalidateRect(hwnd, nullptr, FALSE);
      return Count(d);
    }
    case CB_GETCOUNT: return Count(d);
    case CB_GETCURSEL: return d->sel < 0 ? CB_ERR : d->sel;
    case CB_SETCURSEL: {
      // An invalid index, -1 included, clears the selection and answers CB_ERR; the parent is not
      // notified.
      int want = Valid(d, wparam) ? static_cast<int>(wparam) : -1;
      SetSelection(hwnd, d, want, false);
      return want < 0 ? CB_ERR : want;
    }
    case CB_GETITEMDATA: return Valid(d, wparam) ? d->items[wparam].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!Valid(d, wparam)) return CB_ERR;
      d->items[wparam].data = lparam;
      return TRUE;
    case CB_GETLBTEXTLEN: return Valid(d, wparam) ? static_cast<LRESULT>(d->items[wparam].text.size()) : CB_ERR;
    case CB_GETLBTEXT: return CopyItemText(d->items, wparam, reinterpret_cast<LPSTR>(lparam));
    case CB_RESETCONTENT:
      // The list is closed first, so it does not stay open over items that are about to go.
      CloseList(hwnd, d, false);
      d->items.clear();
      d->sel = -1;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case CB_FINDSTRING: return FindString(d, wparam, reinterpret_cast<LPCSTR>(lparam), false);
    case CB_FINDSTRINGEXACT: return FindString(d, wparam, reinterpret_cast<LPCSTR>(lparam), true);
    case CB_SELECTSTRING: {
      int i = FindString(d, wparam, reinterpret_cast<LPCSTR>(lparam), false);
      if (i != CB_ERR) SetSelection(hwnd, d, i, false);
      return i;
    }
    case CB_SHOWDROPDOWN:
      if (wparam) OpenList(hwnd, d);
      else CloseList(hwnd, d, false);
      return TRUE;
    case CB_GETDROPPEDSTATE: return d->list ? TRUE : FALSE;
    case CB_GETITEMHEIGHT: return d->item_height;
    case CB_SETITEMHEIGHT:
      // Accepts 1 to 255; only the row height changes, not the size of the closed field.
      if (static_cast<int>(lparam) <= 0 || lparam > 255) return CB_ERR;
      d->item_height = static_cast<int>(lparam);
      return 0;
    case CB_GETTOPINDEX: return d->top;
    case CB_GETDROPPEDCONTROLRECT: {
      auto* r = reinterpret_cast<RECT*>(lparam);
      if (!r) return FALSE;
      GetWindowRect(hwnd, r);
      // The rectangle of field and list: the window's top down to the height given at creation.
      r->bottom = r->top + d->dropped_height;
      return TRUE;
    }
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

}  // namespace ui::controls
