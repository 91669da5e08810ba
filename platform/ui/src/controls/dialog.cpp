// The dialog manager: dialogs from templates in dialog units, the default dialog procedure,
// modal loops and the dialog item functions. Keyboard navigation: dialog_keyboard.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "controls.h"

namespace ui::gdi {
// Registers the system window classes once; CreateDialogIndirectParamA calls it first so the
// dialog and control classes exist before any window is made.
void EnsureInstalled();
}

namespace ui::controls {
namespace {

constexpr const char* kDialogKey = "ui.dialog";

// Per-dialog state in a window property, from creation until WM_NCDESTROY.
struct DialogData {
  HFONT font = nullptr;
  // True when the font was created from the template; only such a font is deleted at WM_NCDESTROY.
  bool own_font = false;
  // Dialog base units in pixels (character width and height); creation replaces these starting
  // values with measured ones.
  int base_x = 6, base_y = 13;
  // modal is set by RunModal; ended and result are set by EndDialog and read by the modal loop.
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  // The default push button's ID for DM_GETDEFID; a BS_DEFPUSHBUTTON button in the template
  // replaces IDOK.
  int def_id = IDOK;
  HWND focus = nullptr;  // the control that had the focus when the dialog was deactivated
};

DialogData* Dlg(HWND hwnd) { return Data<DialogData>(hwnd, kDialogKey); }

// Font metrics of the dialog font: the base units.
void MeasureBaseUnits(HFONT font, int* bx, int* by) {
  ScopedMemoryDC memory;
  HDC dc = memory.dc();
  ScopedSelect font_selected(dc, font);
  SIZE s{};
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // 52 letters divided by 26 is twice the average width, and (x + 1) / 2 rounds it to nearest: 325
  // pixels give 12 and then 6, 338 give 13 and then 7. Both units are at least 1.
  GetTextExtentPoint32A(dc, kLetters, 52, &s);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  *bx = std::max<int>(1, (s.cx / 26 + 1) / 2);
  *by = std::max<int>(1, tm.tmHeight);
}

// True only for windows of class Button whose type is plain or default push button; a class name
// longer than the 16-byte buffer is cut and does not match.
bool IsPushButton(HWND hwnd) {
  char cls[16];
  if (!GetClassNameA(hwnd, cls, sizeof cls) || lstrcmpiA(cls, "Button") != 0) return false;
  LONG t = GetWindowLongA(hwnd, GWL_STYLE) & BS_TYPEMASK;
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON;
}

HWND FirstTabItem(HWND dlg) { return GetNextDlgTabItem(dlg, nullptr, FALSE); }

}  // namespace

void FocusControl(HWND dlg, HWND ctl) {
  // A null control does nothing; the choice is remembered even when the dialog is hidden, so
  // activation restores it.
  if (!ctl) return;
  if (DialogData* d = Dlg(dlg)) d->focus = ctl;
  // A hidden dialog is not activated by a focus change; showing it restores the focus.
  if (IsWindowVisible(dlg)) SetFocus(ctl);
  // An edit field reached from the keyboard comes with its whole text selected.
  if (SendMessageA(ctl, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageA(ctl, EM_SETSEL, 0, -1);
}

// WM_ENTERIDLE goes to the owner, as on Windows. A loop without an owner (a message box with
// none) sends it to its own window instead, where it does nothing, so that every idle moment
// of a modal loop can be watched the same way (a WH_CALLWNDPROC hook sees it).
void ModalIdle(HWND modal, HWND owner, WPARAM kind) {
  // The owner while it is still a window, otherwise the modal window.
  HWND to = owner && IsWindow(owner) ? owner : modal;
  if (to && IsWindow(to)) SendMessageA(to, WM_ENTERIDLE, kind, reinterpret_cast<LPARAM>(modal));
}

INT_PTR RunModal(HWND dlg, HWND root, const std::function<bool(MSG&)>& pre) {
  DialogData* d = Dlg(dlg);
  // A window without dialog data is destroyed and the answer is -1.
  if (!d) {
    DestroyWindow(dlg);
    return -1;
  }
  d->modal = true;
  // The root is re-enabled only when this call disabled it, so a root already disabled by an outer
  // modal loop stays disabled.
  bool reenable = root && IsWindowEnabled(root);
  if (reenable) EnableWindow(root, FALSE);
  // A dialog ended during WM_INITDIALOG is never shown.
  if (!d->ended) ShowWindow(dlg, SW_SHOWNORMAL);
  MSG m;
  while (IsWindow(dlg) && !Dlg(dlg)->ended) {
    // Peeking without removing detects an empty queue, and idle is reported before GetMessageA
    // blocks; the idle handler may end or destroy the dialog, hence the check.
    if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      ModalIdle(dlg, root, MSGF_DIALOGBOX);
      if (!IsWindow(dlg) || Dlg(dlg)->ended) break;
    }
    BOOL got = GetMessageA(&m, nullptr, 0, 0);
    // On WM_QUIT (0) or an error (-1) the quit is posted again so enclosing loops see it too, and
    // the loop stops.
    if (got <= 0) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (pre && pre(m)) continue;
    // IsDialogMessageA handles keyboard navigation and dispatches the dialog's messages itself;
    // other messages are translated and dispatched here.
    if (!IsDialogMessageA(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  // IDCANCEL when the loop stopped without EndDialog, for example after WM_QUIT or when the window
  // was destroyed.
  INT_PTR result = IDCANCEL;
  if (IsWindow(dlg))
    if (DialogData* now = Dlg(dlg); now && now->ended) result = now->result;
  // The owner comes back before the dialog goes, so that it is the one activated.
  if (reenable) EnableWindow(root, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

}  // namespace ui::controls

using namespace ui::controls;

LRESULT WINAPI DefDlgProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(hwnd, DWLP_DLGPROC));
  if (proc) {
    // Cleared before each call, so a DWLP_MSGRESULT left by an earlier message is not returned for
    // this one.
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(hwnd, msg, wparam, lparam);
    if (r) {
      // For these messages the dialog procedure's return value is itself the answer (a brush, a
      // focus choice, an icon, an index); for others a nonzero return means handled and the answer
      // is DWLP_MSGRESULT.
      if ((msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG ||
          msg == WM_QUERYDRAGICON || msg == WM_VKEYTOITEM || msg == WM_CHARTOITEM)
        return r;
      return GetWindowLongPtrA(hwnd, DWLP_MSGRESULT);
    }
  }
  DialogData* d = Dlg(hwnd);
  switch (msg) {
    // Dialogs, statics, buttons, scroll bars and message boxes get button-face colours; edit
    // fields and list boxes get window colours.
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      auto dc = reinterpret_cast<HDC>(wparam);
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX: {
      auto dc = reinterpret_cast<HDC>(wparam);
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_CLOSE: {
      // Closing becomes a click on IDCANCEL unless a Cancel button exists and is disabled; without
      // a Cancel button the command carries no control handle.
      HWND cancel = GetDlgItem(hwnd, IDCANCEL);
      if (!cancel || IsWindowEnabled(cancel))
        SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_SETFONT:
      // Only records the font; own_font is left as it is.
      if (d) d->font = reinterpret_cast<HFONT>(wparam);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d ? d->font : nullptr);
    // Low word the ID, high word DC_HASDEFID; 0 when def_id is 0.
    case DM_GETDEFID: return d && d->def_id ? MAKELRESULT(d->def_id, DC_HASDEFID) : 0;
    case DM_SETDEFID: {
      if (!d) return FALSE;
      // The old default button goes back to plain style and the new one takes the default style,
      // both redrawn; an ID that is not a push button changes only def_id.
      HWND old = GetDlgItem(hwnd, d->def_id);
      d->def_id = static_cast<int>(wparam);
      if (old && IsPushButton(old)) SendMessageA(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      HWND now = GetDlgItem(hwnd, d->def_id);
      if (now && IsPushButton(now)) SendMessageA(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      return TRUE;
    }
    case WM_ACTIVATE:
      // Deactivation remembers the focused child; activation restores it while it is still a
      // child, else the first tab stop, else the dialog itself.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND f = GetFocus();
        if (d && f && IsChild(hwnd, f)) d->focus = f;
      } else {
        HWND f = d && d->focus && IsChild(hwnd, d->focus) ? d->focus : FirstTabItem(hwnd);
        if (f) SetFocus(f);
        else SetFocus(hwnd);
      }
      return 0;
    case WM_SETFOCUS: {
      // Focus given to the dialog passes on in the same way; with no control it stays on the
      // dialog.
      HWND f = d && d->focus && IsChild(hwnd, d->focus) ? d->focus : FirstTabItem(hwnd);
      if (f) SetFocus(f);
      return 0;
    }
    case WM_NEXTDLGCTL: {
      // A nonzero low word of lparam means wparam is the control; otherwise a nonzero wparam means
      // the previous tab stop and zero the next, counted from the current focus. FocusControl also
      // selects an edit field's text.
      HWND next = LOWORD(lparam) ? reinterpret_cast<HWND>(wparam)
                                  : GetNextDlgTabItem(hwnd, GetFocus(), wparam != 0);
      if (next) FocusControl(hwnd, next);
      return 0;
    }
    case WM_NCDESTROY: {
      // The font is deleted only when the dialog created it, and before the data is freed.
      if (d && d->own_font) DeleteObject(d->font);
      FreeData<DialogData>(hwnd, kDialogKey);
      return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
    case WM_COMMAND:
    // Answering 0 to WM_INITDIALOG means no default focus: CreateDialogIndirectParamA gives the
    // first control the focus only on a nonzero answer.
    case WM_INITDIALOG: return 0;
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, const ui::res::DialogTemplate* t, HWND owner, DLGPROC proc,
                                       LPARAM param) {
  ui::gdi::EnsureInstalled();
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool child = (t->style & WS_CHILD) != 0;
  HFONT font;
  bool own_font = false;
  // The template's point size becomes pixels at 96 dpi: 8 points (also a size of 0) gives lfHeight
  // -11, a character height.
  if ((t->style & DS_SETFONT) && !t->font_face.empty()) {
    LOGFONTA lf{};
    lf.lfHeight = -MulDiv(t->font_size ? t->font_size : 8, 96, 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", t->font_face.c_str());
    font = CreateFontIndirectA(&lf);
    own_font = true;
  } else {
    font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }
  int bx, by;
  MeasureBaseUnits(font, &bx, &by);
  // Dialog units to pixels: x in quarters of the base width, y in eighths of the base height. With
  // bx 6 and by 13, 100 units across give 150 pixels and 8 down give 13.
  auto px = [&](int du) { return MulDiv(du, bx, 4); };
  auto py = [&](int du) { return MulDiv(du, by, 8); };
  // WS_VISIBLE is removed so the dialog appears only after its controls and WM_INITDIALOG; it is
  // shown at the end when the template asks.
  DWORD style = static_cast<DWORD>(t->style) & ~static_cast<DWORD>(WS_VISIBLE);
  DWORD ex = t->ex_style;
  if (style & DS_MODALFRAME) ex |= WS_EX_DLGMODALFRAME;
  if (style & DS_CONTROL) ex |= WS_EX_CONTROLPARENT;
  // A top-level dialog with neither WS_POPUP nor a full caption becomes a popup.
  if (!child && !(style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION) style |= WS_POPUP;
  // The template size is the client area; AdjustWindowRectEx grows it to the outer size for the
  // style.
  RECT r{0, 0, px(t->cx), py(t->cy)};
  AdjustWindowRectEx(&r, style, FALSE, ex);
  int w = r.right - r.left, h = r.bottom - r.top;
  int x = px(t->x), y = py(t->y);
  // A child dialog's parent is owner itself; a top-level dialog is owned by the owner's top-level
  // window.
  HWND parent = child ? owner : (owner ? GetAncestor(owner, GA_ROOT) : nullptr);
  if (!child) {
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    if (style & DS_CENTER) {
      x = work.left + (work.right - work.left - w) / 2;
      y = work.top + (work.bottom - work.top - h) / 2;
    } else if (parent) {
      POINT o{0, 0};
      ClientToScreen(parent, &o);
      x += o.x;
      y += o.y;
    }
    // A new dialog is kept inside the work area, as the dialog manager does (a dialog of a
    // window in the screen's corner would otherwise hang off the screen).
    x = std::max<int>(work.left, std::min<int>(x, work.right - w));
    // Kept inside the work area: in a work area 1024 wide, a 300-wide dialog at x 900 moves to
    // 724.
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  }
  HWND dlg = CreateWindowExA(ex, WC_DIALOG, t->caption.c_str(), style, x, y, w, h, parent, nullptr, instance, nullptr);
  if (!dlg) {
    if (own_font) DeleteObject(font);
    return nullptr;
  }
  // The dialog procedure is stored before any message DefDlgProcA forwards to it, from WM_SETFONT
  // on.
  SetWindowLongPtrA(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  DialogData* d = MakeData<DialogData>(dlg, kDialogKey);
  d->font = font;
  d->own_font = own_font;
  d->base_x = bx;
  d->base_y = by;
  SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const auto& item : t->items) {
    // IDC_STATIC controls get the ID 0xFFFF.
    int id = item.id == IDC_STATIC ? 0xFFFF : item.id;
    // Each item is forced to WS_CHILD and WS_EX_NOPARENTNOTIFY; its position and size are
    // converted from dialog units.
    HWND c = CreateWindowExA(item.ex_style | WS_EX_NOPARENTNOTIFY, item.class_name.c_str(), item.text.c_str(),
                             static_cast<DWORD>(item.style) | WS_CHILD, px(item.x), py(item.y), px(item.cx),
                             py(item.cy), dlg, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance, nullptr);
    // If any control fails, the whole dialog is destroyed and the answer is null.
    if (!c) {
      DestroyWindow(dlg);
      return nullptr;
    }
    SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    char cls[16];
    // A Button with BS_DEFPUSHBUTTON becomes the default; when several have it, the last one wins.
    if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && GetClassNameA(c, cls, sizeof cls) &&
        lstrcmpiA(cls, "Button") == 0)
      d->def_id = id;
  }
  HWND first = FirstTabItem(dlg);
  // WM_INITDIALOG gets the first tab stop in wparam; a nonzero answer gives it the focus. The
  // dialog procedure may destroy the dialog here, hence the checks.
  if (SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first && IsWindow(dlg))
    FocusControl(dlg, first);
  if (!IsWindow(dlg)) return nullptr;
  if (t->style & WS_VISIBLE) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  // Only integer resource IDs are looked up; a name string returns null without setting an error.
  if (!IS_INTRESOURCE(name)) return nullptr;
  const ui::res::DialogTemplate* t = ui::res::FindDialog(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
  if (!t) {
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
  }
  return CreateDialogIndirectParamA(instance, t, owner, proc, param);
}

INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, const ui::res::DialogTemplate* t, HWND owner, DLGPROC proc,
                                       LPARAM param) {
  if (!t) return -1;
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // A copy with WS_VISIBLE cleared, so RunModal shows the dialog only after disabling the owner;
  // -1 when creation fails.
  ui::res::DialogTemplate hidden = *t;
  hidden.style &= ~static_cast<DWORD>(WS_VISIBLE);
  HWND dlg = CreateDialogIndirectParamA(instance, &hidden, root, proc, param);
  if (!dlg) return -1;
  return ui::controls::RunModal(dlg, root);
}

// For a modeless dialog only the flag and the result are recorded; the window stays.
BOOL WINAPI EndDialog(HWND hwnd, INT_PTR result) {
  DialogData* d = Dlg(hwnd);
  if (!d) return FALSE;
  d->ended = true;
  d->result = result;
  // A modal loop may be waiting; a message wakes it. It enables the owner and then destroys
  // the dialog, so the owner is the window activated next.
  if (d->modal) PostMessageA(hwnd, WM_NULL, 0, 0);
  return TRUE;
}

BOOL WINAPI MapDialogRect(HWND dlg, LPRECT r) {
  DialogData* d = Dlg(dlg);
  if (!d || !r) return FALSE;
  // The same conversion as at creation: with base units 6 and 13, {0, 0, 100, 8} becomes {0, 0,
  // 150, 13}.
  r->left = MulDiv(r->left, d->base_x, 4);
  r->right = MulDiv(r->right, d->base_x, 4);
  r->top = MulDiv(r->top, d->base_y, 8);
  r->bottom = MulDiv(r->bottom, d->base_y, 8);
  return TRUE;
}

LRESULT WINAPI SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wparam, LPARAM lparam) {
  HWND c = GetDlgItem(dlg, id);
  // 0 when the dialog has no such item.
  return c ? SendMessageA(c, msg, wparam, lparam) : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND dlg, int id, LPSTR buffer, int size) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    // A missing item gives an empty string when the buffer has room for one byte.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(c, buffer, size));
}

BOOL WINAPI SetDlgItemInt(HWND dlg, int id, UINT value, BOOL is_signed) {
  char buf[16];
  // Signed values reinterpret the bits, so 0xFFFFFFFF prints "-1"; 16 bytes hold any 32-bit value
  // with its sign.
  if (is_signed)
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  else
    std::snprintf(buf, sizeof buf, "%u", value);
  return SetDlgItemTextA(dlg, id, buf);
}

UINT WINAPI GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL is_signed) {
  char buf[32];
  GetDlgItemTextA(dlg, id, buf, sizeof buf);
  char* end = nullptr;
  // At most 31 characters are read, and the text counts only when parsed to its end: "42" gives 42
  // and TRUE, while "" or "4x" give 0 and FALSE.
  long v = is_signed ? std::strtol(buf, &end, 10) : static_cast<long>(std::strtoul(buf, &end, 10));
  bool ok = end != buf && *end == 0;
  if (translated) *translated = ok ? TRUE : FALSE;
  return ok ? static_cast<UINT>(v) : 0;
}
