// The single-line edit field: a caret and a selection that move by characters (UTF-8, or the
// code page's double-byte characters when the text is not UTF-8), typing, deleting, sideways
// scrolling, and the mouse. The text lives in the window text, so WM_GETTEXT needs nothing here.
#include <cstring>

#include "../utf8.h"
#include "controls.h"

namespace ui::controls {
namespace {

constexpr const char* kKey = "ui.edit";
constexpr int kMargin = 2;  // pixels between the field's edge and the text
// The limit counts bytes of window text, not characters, because ReplaceSelection compares it with
// std::string sizes.
constexpr size_t kDefaultLimit = 30000;

// Offsets are byte positions in the window text. Key handlers snap them to character boundaries
// before use.
struct EditData {
  size_t anchor = 0;  // the selection is [min(anchor, caret), max(anchor, caret))
  size_t caret = 0;
  int scroll = 0;     // pixels of text hidden on the left
  size_t limit = kDefaultLimit;
  // Set from button-down until button-up, focus loss or capture loss; while set, mouse moves
  // extend the selection.
  bool tracking = false;
  bool read_only = false;
};

EditData* Edit(HWND hwnd) { return Data<EditData>(hwnd, kKey); }

// Offsets where characters begin, and the end of the text.
std::vector<size_t> Boundaries(const std::string& s) {
  std::vector<size_t> b;
  bool utf8 = ui::detail::IsUtf8(s);  // else code-page text, as the drawing layer takes it
  for (size_t i = 0; i < s.size();) {
    b.push_back(i);
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    if (utf8) {
      // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
      // anything else four. For example, "aé" (61 C3 A9) gives {0, 1, 3}. In non-UTF-8 text, a
      // lead byte in the ranges tested takes two bytes unless it is the last byte.
      n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    } else if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < s.size()) {
      n = 2;
    }
    i += n;
  }
  // The end of the text is always the last entry, so b is never empty and b.back() is the text
  // length.
  b.push_back(s.size());
  return b;
}

// Boundaries are ascending, so the last match is the greatest boundary at or below at. For
// example, b={0,1,3} with at=2 gives 1.
size_t Snap(const std::vector<size_t>& b, size_t at) {
  size_t best = 0;
  for (size_t x : b)
    if (x <= at) best = x;
  return best;
}

// Gives the greatest boundary strictly below at, or 0 when at is 0.
size_t Prev(const std::vector<size_t>& b, size_t at) {
  size_t best = 0;
  for (size_t x : b)
    if (x < at) best = x;
  return best;
}

size_t Next(const std::vector<size_t>& b, size_t at) {
  for (size_t x : b)
    if (x > at) return x;
  // At or past the end, the result stays at the end.
  return b.back();
}

// Only space and these five punctuation marks separate words; tabs and everything else count as
// word characters.
bool IsWordChar(char c) { return c != ' ' && c != '/' && c != '.' && c != '-' && c != '_' && c != '\\'; }

// Word steps for Ctrl+arrows: to the start of the previous word, or past the end of the next.
size_t WordLeft(const std::string& s, const std::vector<size_t>& b, size_t at) {
  // Skips separators before i, then the word itself. In "foo bar", a caret at 7 goes to 4, and at
  // 4 goes to 0.
  size_t i = at;
  while (i > 0 && !IsWordChar(s[Prev(b, i)])) i = Prev(b, i);
  while (i > 0 && IsWordChar(s[Prev(b, i)])) i = Prev(b, i);
  return i;
}

size_t WordRight(const std::string& s, const std::vector<size_t>& b, size_t at) {
  // Skips the rest of the current word, then the separators after it. In "foo bar", a caret at 0
  // goes to 4.
  size_t i = at;
  while (i < s.size() && IsWordChar(s[i])) i = Next(b, i);
  while (i < s.size() && !IsWordChar(s[i])) i = Next(b, i);
  return i;
}

RECT TextArea(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  r.left += kMargin;
  r.right -= kMargin;
  return r;
}

// Pixel widths of the text up to each boundary, in the control's font.
std::vector<int> Offsets(HWND hwnd, const std::string& s, const std::vector<size_t>& b) {
  // Measuring on a memory DC with the control's font lets these widths be used outside WM_PAINT.
  // x[k] is the width of s[0, b[k]), so x[0] is 0.
  std::vector<int> x(b.size(), 0);
  ScopedMemoryDC memory;
  HDC dc = memory.dc();
  ScopedSelect font_selected(dc, ControlFont(hwnd));
  for (size_t k = 0; k < b.size(); ++k) {
    SIZE sz{};
    if (b[k] > 0) GetTextExtentPoint32A(dc, s.data(), static_cast<int>(b[k]), &sz);
    x[k] = sz.cx;
  }
  return x;
}

int XOf(const std::vector<size_t>& b, const std::vector<int>& x, size_t at) {
  for (size_t k = 0; k < b.size(); ++k)
    if (b[k] == at) return x[k];
  // A position that is not a boundary gets the full text width.
  return x.back();
}

// Scrolls so that the caret is inside the field; a jump leaves a quarter of the width of text
// beside it, as the classic control does.
void EnsureCaretVisible(HWND hwnd, EditData* d) {
  std::string text = WindowText(hwnd);
  auto b = Boundaries(text);
  auto x = Offsets(hwnd, text, b);
  RECT area = TextArea(hwnd);
  int width = std::max<int>(1, area.right - area.left);
  int cx = XOf(b, x, d->caret);
  // Example: width 100, scroll 0, caret at x 250. The caret is past 99, so scroll becomes
  // 250-100+1+25 = 176, leaving the caret at 74. If the text is 260 wide, the clamp below limits
  // scroll to 161, and the caret then sits at 89.
  if (cx - d->scroll < 0) d->scroll = std::max(0, cx - width / 4);
  else if (cx - d->scroll > width - 1) d->scroll = cx - width + 1 + width / 4;
  // No empty room on the right while text is hidden on the left.
  d->scroll = std::max(0, std::min(d->scroll, std::max(0, x.back() - width + 1)));
  if (cx - d->scroll > width - 1) d->scroll = cx - width + 1;
}

// Goes through DefWindowProcA so that EditProc's own WM_SETTEXT case, which resets the caret and
// scroll, is bypassed.
void Store(HWND hwnd, const std::string& text) { DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())); }

void Changed(HWND hwnd, EditData* d) {
  EnsureCaretVisible(hwnd, d);
  InvalidateRect(hwnd, nullptr, FALSE);
  // EN_UPDATE is sent before EN_CHANGE, after the scroll has been adjusted.
  Notify(hwnd, EN_UPDATE);
  Notify(hwnd, EN_CHANGE);
}

// Replaces the selection with `insert` (cut to the limit); false when nothing changed.
bool ReplaceSelection(HWND hwnd, EditData* d, std::string insert) {
  std::string text = WindowText(hwnd);
  size_t a = std::min(d->anchor, d->caret), z = std::max(d->anchor, d->caret);
  // Room is the limit minus the text left once the selection is removed, or 0 when that is already
  // at or over the limit. Example: limit 10, text 8 bytes, 2 selected gives 6 remaining, so room
  // is 4, and "hello" is cut to "hell" with EN_MAXTEXT.
  size_t room = d->limit > text.size() - (z - a) ? d->limit - (text.size() - (z - a)) : 0;
  if (insert.size() > room) {
    // Cut at a character boundary.
    auto b = Boundaries(insert);
    insert.resize(Snap(b, room));
    Notify(hwnd, EN_MAXTEXT);
  }
  // With nothing selected and nothing to insert (including an insert cut to zero), no change or
  // notification happens, though EN_MAXTEXT may already have been sent.
  if (a == z && insert.empty()) return false;
  text.replace(a, z - a, insert);
  d->anchor = d->caret = a + insert.size();
  Store(hwnd, text);
  Changed(hwnd, d);
  return true;
}

void MoveCaret(HWND hwnd, EditData* d, size_t to, bool extend) {
  d->caret = to;
  // Extending keeps the anchor, so Shift+keys and drags grow the selection from it.
  if (!extend) d->anchor = to;
  EnsureCaretVisible(hwnd, d);
  InvalidateRect(hwnd, nullptr, FALSE);
}

// The boundary nearest to client x.
size_t HitTest(HWND hwnd, EditData* d, int client_x) {
  std::string text = WindowText(hwnd);
  auto b = Boundaries(text);
  auto x = Offsets(hwnd, text, b);
  // Converts the client x to a text x. The nearest boundary wins, and a tie goes to the earlier
  // one because the test is strict.
  int want = client_x - TextArea(hwnd).left + d->scroll;
  size_t best = 0;
  int best_gap = 1 << 30;
  for (size_t k = 0; k < b.size(); ++k) {
    int gap = std::abs(x[k] - want);
    if (gap < best_gap) {
      best_gap = gap;
      best = b[k];
    }
  }
  return best;
}

void Paint(HWND hwnd, EditData* d) {
  ControlPaint paint(hwnd);
  HDC dc = paint.dc();
  const RECT& client = paint.client;
  HBRUSH bg = ControlColours(hwnd, dc, WM_CTLCOLOREDIT);
  // Disabled and read-only fields are painted in the button-face colour instead of the control
  // colour.
  if (!paint.enabled || d->read_only) bg = GetSysColorBrush(COLOR_BTNFACE);
  FillRect(dc, &client, bg);
  std::string text = WindowText(hwnd);
  auto b = Boundaries(text);
  auto x = Offsets(hwnd, text, b);
  RECT area = TextArea(hwnd);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  int y = (client.bottom - tm.tmHeight) / 2;
  int save = SaveDC(dc);
  // Clipped to the text area so scrolled text does not draw over the margins. SaveDC and RestoreDC
  // undo the clip and the other DC changes.
  IntersectClipRect(dc, area.left, client.top, area.right, client.bottom);
  SetBkMode(dc, TRANSPARENT);
  size_t a = std::min(d->anchor, d->caret), z = std::max(d->anchor, d->caret);
  // Without the focus the selection is drawn only with ES_NOHIDESEL.
  bool show_sel = a != z && (paint.focused || (GetWindowLongA(hwnd, GWL_STYLE) & ES_NOHIDESEL));
  int base = area.left - d->scroll;
  // Each run is drawn separately at its measured x, so selected text can get its own background
  // and colour.
  auto segment = [&](size_t from, size_t to, bool selected) {
    if (from >= to) return;
    int x0 = base + XOf(b, x, from), x1 = base + XOf(b, x, to);
    if (selected) {
      RECT hl{x0, y, x1, y + tm.tmHeight};
      FillRect(dc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      SetTextColor(dc, GetSysColor(paint.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    }
    TextOutA(dc, x0, y, text.data() + from, static_cast<int>(to - from));
  };
  if (show_sel) {
    segment(0, a, false);
    segment(a, z, true);
    segment(z, text.size(), false);
  } else {
    segment(0, text.size(), false);
  }
  // The caret is a one-pixel-wide rectangle drawn only while focused.
  if (paint.focused) {
    int cx = base + XOf(b, x, d->caret);
    RECT caret{cx, y, cx + 1, y + tm.tmHeight};
    FillRect(dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
  }
  RestoreDC(dc, save);
}

void KeyDown(HWND hwnd, EditData* d, WPARAM vk) {
  bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  std::string text = WindowText(hwnd);
  auto b = Boundaries(text);
  // Clamping and snapping keep stored offsets from pointing past the end or into the middle of a
  // character before the text is indexed.
  d->caret = Snap(b, std::min(d->caret, text.size()));
  d->anchor = Snap(b, std::min(d->anchor, text.size()));
  size_t a = std::min(d->anchor, d->caret), z = std::max(d->anchor, d->caret);
  switch (vk) {
    case VK_LEFT:
      // Left without Shift over a selection only collapses it to its start; Right below does the
      // same at its end.
      if (!shift && a != z) MoveCaret(hwnd, d, a, false);
      else MoveCaret(hwnd, d, ctrl ? WordLeft(text, b, d->caret) : Prev(b, d->caret), shift);
      break;
    case VK_RIGHT:
      if (!shift && a != z) MoveCaret(hwnd, d, z, false);
      else MoveCaret(hwnd, d, ctrl ? WordRight(text, b, d->caret) : Next(b, d->caret), shift);
      break;
    case VK_HOME: MoveCaret(hwnd, d, 0, shift); break;
    case VK_END: MoveCaret(hwnd, d, text.size(), shift); break;
    case VK_DELETE:
      if (d->read_only) break;
      // With no selection, the caret first moves forward one character or word so that the replace
      // deletes that span. At the end of the text Next stays put, so nothing is deleted.
      if (a == z) d->caret = ctrl ? WordRight(text, b, d->caret) : Next(b, d->caret);
      ReplaceSelection(hwnd, d, "");
      break;
    case VK_BACK:
      // Plain Backspace arrives as a character; Ctrl+Backspace deletes the word before the caret.
      if (ctrl && !d->read_only) {
        if (a == z) d->anchor = WordLeft(text, b, d->caret);
        ReplaceSelection(hwnd, d, "");
      }
      break;
    default: break;
  }
}

void Char(HWND hwnd, EditData* d, WPARAM ch) {
  std::string text = WindowText(hwnd);
  auto b = Boundaries(text);
  d->caret = Snap(b, std::min(d->caret, text.size()));
  d->anchor = Snap(b, std::min(d->anchor, text.size()));
  // Ctrl+A arrives as character 1 and selects all text, even when the field is read-only.
  if (ch == 1) {  // Ctrl+A
    d->anchor = 0;
    MoveCaret(hwnd, d, text.size(), true);
    return;
  }
  if (d->read_only) {
    MessageBeep(0);
    return;
  }
  if (ch == '\b') {
    if (d->anchor == d->caret) d->anchor = Prev(b, d->caret);
    ReplaceSelection(hwnd, d, "");
    return;
  }
  // Other control characters, such as Enter, Tab and Esc, insert nothing.
  if (ch < 0x20 || ch == 0x7F) return;
  std::string insert;
  auto cp = static_cast<unsigned>(ch);
  // A character above ASCII is taken as a Unicode code point and stored as UTF-8.
  if (cp < 0x80) {
    insert.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    insert += static_cast<char>(0xC0 | (cp >> 6));
    insert += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return;
    insert += static_cast<char>(0xE0 | (cp >> 12));
    insert += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    insert += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    insert += static_cast<char>(0xF0 | (cp >> 18));
    insert += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    insert += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    insert += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    return;
  }
  ReplaceSelection(hwnd, d, insert);
}

}  // namespace

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (ControlLifetime<EditData>(hwnd, msg, kKey)) return DefWindowProcA(hwnd, msg, wparam, lparam);
  EditData* d = Edit(hwnd);
  // A window without data still reports success to WM_CREATE.
  if (!d) return msg == WM_CREATE ? 0 : DefWindowProcA(hwnd, msg, wparam, lparam);
  switch (msg) {
    case WM_CREATE: d->read_only = (GetWindowLongA(hwnd, GWL_STYLE) & ES_READONLY) != 0; return 0;
    case WM_PAINT: Paint(hwnd, d); return 0;
    // Paint fills the whole client area itself, so background erasing is skipped.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      SetControlFont(hwnd, wparam, lparam);
      EnsureCaretVisible(hwnd, d);
      return 0;
    case WM_GETFONT: return StoredControlFont(hwnd);
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, FALSE); return 0;
    case WM_SIZE: EnsureCaretVisible(hwnd, d); return 0;
    // Without DLGC_WANTTAB or DLGC_WANTALLKEYS, the dialog keeps Tab, Enter and Esc, while
    // characters and arrows reach the field.
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETTEXT: {
      Store(hwnd, lparam ? reinterpret_cast<LPCSTR>(lparam) : "");
      d->anchor = d->caret = 0;
      d->scroll = 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(hwnd, EN_UPDATE);
      Notify(hwnd, EN_CHANGE);
      return TRUE;
    }
    case WM_SETFOCUS:
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (d->tracking) {
        d->tracking = false;
        if (GetCapture() == hwnd) ReleaseCapture();
      }
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN: KeyDown(hwnd, d, wparam); return 0;
    case WM_CHAR: Char(hwnd, d, wparam); return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      bool shift = (wparam & MK_SHIFT) != 0;
      MoveCaret(hwnd, d, HitTest(hwnd, d, GET_X_LPARAM(lparam)), shift);
      // Capture keeps mouse moves coming while a drag leaves the field.
      d->tracking = true;
      SetCapture(hwnd);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // A double-click selects the whole text, not a word.
      d->anchor = 0;
      MoveCaret(hwnd, d, WindowText(hwnd).size(), true);
      return 0;
    case WM_MOUSEMOVE:
      if (d->tracking) MoveCaret(hwnd, d, HitTest(hwnd, d, GET_X_LPARAM(lparam)), true);
      return 0;
    case WM_LBUTTONUP:
      if (d->tracking) {
        d->tracking = false;
        if (GetCapture() == hwnd) ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED: d->tracking = false; return 0;
    case EM_GETSEL: {
      // The full offsets go through the pointers. The packed result clamps each one to 0xFFFF.
      auto a = static_cast<DWORD>(std::min(d->anchor, d->caret)), z = static_cast<DWORD>(std::max(d->anchor, d->caret));
      if (wparam) *reinterpret_cast<DWORD*>(wparam) = a;
      if (lparam) *reinterpret_cast<DWORD*>(lparam) = z;
      return MAKELRESULT(std::min<DWORD>(a, 0xFFFF), std::min<DWORD>(z, 0xFFFF));
    }
    case EM_SETSEL: {
      std::string text = WindowText(hwnd);
      auto b = Boundaries(text);
      // Both values are read as signed ints. A negative start keeps the caret and clears the
      // selection, and a negative end means the end of the text, so EM_SETSEL(0, -1) selects
      // everything.
      auto start = static_cast<long long>(static_cast<int>(wparam));
      auto end = static_cast<long long>(static_cast<int>(lparam));
      if (start < 0) {  // no selection: the caret stays
        d->anchor = d->caret;
      } else {
        auto clamp = [&](long long v) { return Snap(b, v < 0 ? text.size() : std::min<size_t>(static_cast<size_t>(v), text.size())); };
        d->anchor = clamp(start);
        d->caret = clamp(end);
      }
      EnsureCaretVisible(hwnd, d);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case EM_REPLACESEL:
      if (!d->read_only) ReplaceSelection(hwnd, d, lparam ? reinterpret_cast<LPCSTR>(lparam) : "");
      return 0;
    // A limit of 0 sets the largest limit instead.
    case EM_LIMITTEXT: d->limit = wparam ? static_cast<size_t>(wparam) : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(d->limit);
    case EM_SETREADONLY:
      d->read_only = wparam != 0;
      // The ES_READONLY style bit is kept in step with the flag.
      SetWindowLongA(hwnd, GWL_STYLE, d->read_only ? GetWindowLongA(hwnd, GWL_STYLE) | ES_READONLY
                                                   : GetWindowLongA(hwnd, GWL_STYLE) & ~ES_READONLY);
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

}  // namespace ui::controls
