// The button control: push and default push buttons (pressed look, focus rectangle, mouse and
// keyboard), check boxes, radio buttons and group boxes.
#include "controls.h"

namespace ui::controls {
namespace {

// Key under which each window's ButtonData is stored by MakeData, Data and FreeData.
constexpr const char* kKey = "ui.button";

// Per-window state, made at WM_NCCREATE and freed at WM_NCDESTROY. Messages outside that span get
// a null pointer, hence the checks on d in ButtonProc.
struct ButtonData {
  bool pressed = false;   // drawn pushed in
  bool tracking = false;  // the left button went down on us and is still down
  bool space = false;     // pushed in by the space bar
  // Holds a BST_ value; BM_SETCHECK stores wparam as given.
  int check = BST_UNCHECKED;
};

LONG Type(HWND hwnd) { return GetWindowLongA(hwnd, GWL_STYLE) & BS_TYPEMASK; }
bool IsPush(LONG type) { return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON; }

// A push button shows the default frame while it has the focus, and the dialog's default
// button shows it while no other push button has the focus.
bool ShowsDefault(HWND hwnd) {
  HWND focus = GetFocus();
  if (focus == hwnd) return true;
  if (Type(hwnd) != BS_DEFPUSHBUTTON) return false;
  // A focused push button under the same parent takes the frame away from the default button. Only
  // windows whose class name folds to "Button" are considered, and the 16-byte buffer cuts longer
  // names.
  if (focus && GetParent(focus) == GetParent(hwnd)) {
    char cls[16];
    if (GetClassNameA(focus, cls, sizeof cls) && lstrcmpiA(cls, "Button") == 0 && IsPush(Type(focus))) return false;
  }
  return true;
}

// When the focus moves, the default frame can move between push buttons, so every push button
// under the same parent is repainted.
void InvalidatePushSiblings(HWND hwnd) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[16];
    if (GetClassNameA(c, cls, sizeof cls) && lstrcmpiA(cls, "Button") == 0 && IsPush(Type(c)))
      InvalidateRect(c, nullptr, FALSE);
  }
}

void PaintCheck(HWND hwnd, HDC dc, ButtonData* d, const RECT& r, LONG type, bool enabled) {
  HBRUSH bg = ControlColours(hwnd, dc, WM_CTLCOLORBTN);
  FillRect(dc, &r, bg);
  int box = 13;
  // The 13-pixel box is centred vertically: for a client area 20 high, its top is (0+20-13)/2 = 3.
  RECT b{r.left, (r.top + r.bottom - box) / 2, r.left + box, (r.top + r.bottom - box) / 2 + box};
  RECT inner = b;
  DrawEdge(dc, &inner, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  // The box face is grey while pressed or disabled, and window-coloured otherwise.
  FillRect(dc, &inner, GetSysColorBrush(d->pressed || !enabled ? COLOR_BTNFACE : COLOR_WINDOW));
  if (d->check == BST_CHECKED) {
    HBRUSH mark = GetSysColorBrush(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
      RECT dot{inner.left + 3, inner.top + 3, inner.right - 3, inner.bottom - 3};
      FillRect(dc, &dot, mark);
    } else {
      for (int i = 0; i < 7; ++i) {  // a tick: down three, then up four
        // For i = 0..6, the top of each 3-pixel stroke is 3, 4, 5, 6, 5, 4, 3 below the inner top.
        int x = inner.left + 1 + i, y = inner.top + (i < 3 ? 3 + i : 7 - (i - 2));
        RECT stroke{x, y, x + 1, y + 3};
        FillRect(dc, &stroke, mark);
      }
    }
  }
  RECT text{b.right + 4, r.top, r.right, r.bottom};
  std::string label = WindowText(hwnd);
  SetBkMode(dc, TRANSPARENT);
  UINT format = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
  if (enabled)
    DrawTextA(dc, label.c_str(), -1, &text, format);
  else
    DrawDisabledText(dc, label, text, format);
  if (GetFocus() == hwnd) {
    RECT f = text;
    // DT_CALCRECT only measures. The focus rectangle hugs the label with 1 pixel to spare and is
    // centred on the client height.
    DrawTextA(dc, label.c_str(), -1, &f, format | DT_CALCRECT);
    int h = f.bottom - f.top;
    f.top = (r.top + r.bottom - h) / 2 - 1;
    f.bottom = f.top + h + 2;
    f.left -= 1;
    f.right += 1;
    DrawFocusRect(dc, &f);
  }
}

void Paint(HWND hwnd) {
  ButtonData* d = Data<ButtonData>(hwnd, kKey);
  ScopedPaint paint(hwnd);
  HDC dc = paint.dc();
  if (!d) return;
  RECT r;
  GetClientRect(hwnd, &r);
  ScopedSelect font_selected(dc, ControlFont(hwnd));
  LONG type = Type(hwnd);
  bool enabled = IsWindowEnabled(hwnd) != FALSE;
  std::string label = WindowText(hwnd);
  if (type == BS_GROUPBOX) {
    HBRUSH bg = ControlColours(hwnd, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &r, bg);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    // The frame starts half a text line down, so its top edge runs through the label.
    RECT frame{r.left, r.top + tm.tmHeight / 2, r.right, r.bottom};
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (!label.empty()) {
      RECT t{r.left + 8, r.top, r.right - 8, r.top + tm.tmHeight};
      RECT calc = t;
      DrawTextA(dc, label.c_str(), -1, &calc, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
      // Only the label's width plus 2 (capped 8 pixels from the right) is cleared, breaking the
      // frame line just behind the text.
      t.right = std::min(t.right, calc.right + 2);
      FillRect(dc, &t, bg);
      t.left += 1;
      SetBkMode(dc, TRANSPARENT);
      DrawTextA(dc, label.c_str(), -1, &t, DT_LEFT | DT_SINGLELINE);
    }
  } else if (IsPush(type)) {
    ControlColours(hwnd, dc, WM_CTLCOLORBTN);
    // Computed once for both uses: the default frame is a pixel thicker, so the focus rectangle is
    // inset 4 instead of 3.
    bool def = ShowsDefault(hwnd);
    DrawButtonFace(dc, r, d->pressed, def);
    RECT t = r;
    if (d->pressed) OffsetRect(&t, 1, 1);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    if (enabled)
      DrawTextA(dc, label.c_str(), -1, &t, format);
    else
      DrawDisabledText(dc, label, t, format);
    if (GetFocus() == hwnd) {
      RECT f = r;
      InflateRect(&f, def ? -4 : -3, def ? -4 : -3);
      DrawFocusRect(dc, &f);
    }
  } else {
    PaintCheck(hwnd, dc, d, r, type, enabled);
  }
}

void Click(HWND hwnd, ButtonData* d) {
  LONG type = Type(hwnd);
  // An auto check box toggles; plain check boxes and radio buttons keep their state and leave it
  // to the BN_CLICKED receiver.
  if (type == BS_AUTOCHECKBOX) d->check = d->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  if (type == BS_AUTORADIOBUTTON) {
    HWND parent = GetParent(hwnd);
    // Every other sibling styled BS_AUTORADIOBUTTON is unchecked by message before this one is
    // checked.
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (c != hwnd && Type(c) == BS_AUTORADIOBUTTON) SendMessageA(c, BM_SETCHECK, BST_UNCHECKED, 0);
    d->check = BST_CHECKED;
  }
  InvalidateRect(hwnd, nullptr, FALSE);
  Notify(hwnd, BN_CLICKED);
}

void SetPressed(HWND hwnd, ButtonData* d, bool pressed) {
  // Skips the repaint when nothing changes, so mouse moves inside the button cost nothing.
  if (d->pressed == pressed) return;
  d->pressed = pressed;
  InvalidateRect(hwnd, nullptr, FALSE);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  ButtonData* d = Data<ButtonData>(hwnd, kKey);
  switch (msg) {
    case WM_NCCREATE: MakeData<ButtonData>(hwnd, kKey); return TRUE;
    case WM_NCDESTROY:
      FreeData<ButtonData>(hwnd, kKey);
      ForgetControlFont(hwnd);
      return 0;
    case WM_PAINT: Paint(hwnd); return 0;
    // Nothing is erased here; Paint covers the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT: SetControlFont(hwnd, wparam, lparam); return 0;
    case WM_GETFONT: return StoredControlFont(hwnd);
    case WM_SETTEXT: return SetTextAndRepaint(hwnd, wparam, lparam, FALSE);
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, FALSE); return 0;
    case WM_GETDLGCODE: {
      LONG type = Type(hwnd);
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      return DLGC_BUTTON;
    }
    case WM_NCHITTEST:
      // HTTRANSPARENT lets clicks through the group box to whatever lies under it.
      if (Type(hwnd) == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcA(hwnd, msg, wparam, lparam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Losing the focus mid-press cancels it without a click. Releasing capture here triggers
      // WM_CAPTURECHANGED, which clears tracking.
      if (msg == WM_KILLFOCUS && d && (d->space || d->tracking)) {
        d->space = false;
        if (d->tracking) ReleaseCapture();
        SetPressed(hwnd, d, false);
      }
      InvalidateRect(hwnd, nullptr, FALSE);
      // A focus change can move the default frame, so sibling push buttons repaint too.
      if (IsPush(Type(hwnd))) InvalidatePushSiblings(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!d || Type(hwnd) == BS_GROUPBOX) return 0;
      if (GetFocus() != hwnd) SetFocus(hwnd);
      SetCapture(hwnd);
      d->tracking = true;
      SetPressed(hwnd, d, true);
      return 0;
    case WM_MOUSEMOVE:
      if (d && d->tracking) {
        RECT r;
        GetClientRect(hwnd, &r);
        // The pushed look follows whether the pointer is inside. Releasing outside the button
        // therefore gives no click.
        SetPressed(hwnd, d, PtInRect(&r, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) != FALSE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (d && d->tracking) {
        d->tracking = false;
        // Read before SetPressed clears it.
        bool hit = d->pressed;
        SetPressed(hwnd, d, false);
        // tracking is already false, so the WM_CAPTURECHANGED this sends does nothing.
        ReleaseCapture();
        if (hit) Click(hwnd, d);
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Capture taken by another window cancels the press without a click.
      if (d && d->tracking) {
        d->tracking = false;
        SetPressed(hwnd, d, false);
      }
      return 0;
    case WM_KEYDOWN:
      // Space is ignored during a mouse press. Auto-repeated key-downs change nothing, because
      // SetPressed returns early.
      if (d && wparam == VK_SPACE && !d->tracking) {
        d->space = true;
        SetPressed(hwnd, d, true);
      }
      return 0;
    case WM_KEYUP:
      // Only a key-up that follows a key-down seen here clicks, so a space pressed elsewhere and
      // released here does not.
      if (d && wparam == VK_SPACE && d->space) {
        d->space = false;
        SetPressed(hwnd, d, false);
        Click(hwnd, d);
      }
      return 0;
    case BM_CLICK:
      if (d && IsWindowEnabled(hwnd)) Click(hwnd, d);
      return 0;
    case BM_GETCHECK: return d ? d->check : 0;
    case BM_SETCHECK:
      if (d) {
        d->check = static_cast<int>(wparam);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case BM_GETSTATE:
      // The check value is combined with the BST_PUSHED and BST_FOCUS bits.
      return d ? (d->check | (d->pressed ? BST_PUSHED : 0) | (GetFocus() == hwnd ? BST_FOCUS : 0)) : 0;
    case BM_SETSTATE:
      if (d) SetPressed(hwnd, d, wparam != 0);
      return 0;
    case BM_SETSTYLE: {
      LONG style = GetWindowLongA(hwnd, GWL_STYLE);
      // Only the low 16 style bits (the BS_ part) are replaced; the window styles above are kept.
      // A nonzero lparam asks for a repaint.
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>((style & ~0xFFFF) | (wparam & 0xFFFF)));
      if (lparam) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

}  // namespace ui::controls
