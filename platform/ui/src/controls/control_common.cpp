// What the standard controls share: their font, their notifications and colours from the
// parent, their text.
#include <algorithm>

#include "controls.h"

namespace ui::controls {
namespace {

constexpr const char* kFontKey = "ui.font";

}  // namespace

// The font stored by WM_SETFONT, or the stock default GUI font when none was set.
HFONT ControlFont(HWND hwnd) {
  auto f = reinterpret_cast<HFONT>(GetPropA(hwnd, kFontKey));
  return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Measures in a memory DC, so no DC of the control is needed.
int ControlFontHeight(HWND hwnd) {
  ScopedMemoryDC memory;
  HDC dc = memory.dc();
  ScopedSelect font_selected(dc, ControlFont(hwnd));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  return tm.tmHeight;
}

void SetControlFont(HWND hwnd, WPARAM font, LPARAM redraw) {
  SetPropA(hwnd, kFontKey, reinterpret_cast<HANDLE>(font));
  // Repaints, background included, only when the low word of redraw (WM_SETFONT's lParam) is
  // nonzero.
  if (LOWORD(redraw)) InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT StoredControlFont(HWND hwnd) { return reinterpret_cast<LRESULT>(GetPropA(hwnd, kFontKey)); }

void ForgetControlFont(HWND hwnd) { RemovePropA(hwnd, kFontKey); }

LRESULT SetTextAndRepaint(HWND hwnd, WPARAM wparam, LPARAM lparam, BOOL erase) {
  LRESULT r = DefWindowProcA(hwnd, WM_SETTEXT, wparam, lparam);
  InvalidateRect(hwnd, nullptr, erase);
  return r;
}

void Notify(HWND hwnd, WORD code) {
  HWND parent = GetParent(hwnd);
  // The low word of wParam is the control's ID, the high word the code, and lParam the control; a
  // control without a parent notifies nobody.
  if (parent)
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}

HBRUSH ControlColours(HWND hwnd, HDC dc, UINT msg) {
  // The defaults are set first, so the DC keeps button-face colours when the parent returns no
  // brush.
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  HWND parent = GetParent(hwnd);
  HBRUSH brush = nullptr;
  if (parent) brush = reinterpret_cast<HBRUSH>(SendMessageA(parent, msg, reinterpret_cast<WPARAM>(dc),
                                                              reinterpret_cast<LPARAM>(hwnd)));
  return brush ? brush : GetSysColorBrush(COLOR_BTNFACE);
}

std::string WindowText(HWND hwnd) {
  int n = GetWindowTextLengthA(hwnd);
  // One extra byte for the terminator; the string is cut to the count copied, so a failed read
  // gives an empty string.
  std::string s(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowTextA(hwnd, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(got, 0)));
  return s;
}

}  // namespace ui::controls
