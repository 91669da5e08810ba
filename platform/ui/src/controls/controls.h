// Private interface of the dialog manager and the standard controls: dialog.cpp (the manager),
// dialog_keyboard.cpp (navigation), control_common.cpp and control_drawing.cpp (what the
// controls share).
#pragma once

#include <functional>
#include <string>

#include "ui/dialog.h"
#include "ui/gdi32.h"
#include "ui/scoped_gdi.h"
#include "ui/user32.h"

namespace ui::controls {

LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboListProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ProgressProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK MenuProc(HWND, UINT, WPARAM, LPARAM);

// Per-window data of a control, kept in a window property; freed at WM_NCDESTROY.
template <class T>
T* Data(HWND hwnd, const char* key) {
  return static_cast<T*>(GetPropA(hwnd, key));
}
template <class T>
T* MakeData(HWND hwnd, const char* key) {
  auto* d = new T();
  SetPropA(hwnd, key, d);
  return d;
}
template <class T>
void FreeData(HWND hwnd, const char* key) {
  delete static_cast<T*>(RemovePropA(hwnd, key));
}

// The control's font (WM_SETFONT), else the default GUI font.
HFONT ControlFont(HWND hwnd);
// The height of a line in that font (its text metrics' tmHeight).
int ControlFontHeight(HWND hwnd);
// Stores a font for WM_GETFONT; the control redraws when asked to.
void SetControlFont(HWND hwnd, WPARAM font, LPARAM redraw);
// The font SetControlFont stored, as WM_GETFONT answers (null: the default).
LRESULT StoredControlFont(HWND hwnd);
// Drops the stored font (at WM_NCDESTROY).
void ForgetControlFont(HWND hwnd);

// A control's data and stored font over the window's life: the data made at WM_NCCREATE, both
// gone at WM_NCDESTROY. True for those two messages, which the caller then passes on to
// DefWindowProcA.
template <class T>
bool ControlLifetime(HWND hwnd, UINT msg, const char* key) {
  if (msg == WM_NCCREATE) {
    MakeData<T>(hwnd, key);
    return true;
  }
  if (msg == WM_NCDESTROY) {
    FreeData<T>(hwnd, key);
    ForgetControlFont(hwnd);
    return true;
  }
  return false;
}

// WM_SETTEXT as DefWindowProcA answers it, then a repaint (`erase`: the background too).
LRESULT SetTextAndRepaint(HWND hwnd, WPARAM wparam, LPARAM lparam, BOOL erase);
// Sends WM_COMMAND with `code` to the control's parent.
void Notify(HWND hwnd, WORD code);
// Asks the parent for the control's colours (WM_CTLCOLOR*) and returns the background brush;
// falls back to the button face.
HBRUSH ControlColours(HWND hwnd, HDC dc, UINT msg);
std::string WindowText(HWND hwnd);
// The classic push-button face: raised (or pressed) edges, optional default frame.
void DrawButtonFace(HDC dc, RECT r, bool pressed, bool default_frame);
// A text drawn greyed (white shadow, then grey), as disabled controls show it.
void DrawDisabledText(HDC dc, const std::string& text, RECT r, UINT format);
// The small down-pointing arrow of combo boxes and scroll bars, centred in `r`.
void DrawArrow(HDC dc, const RECT& r, bool up, COLORREF colour);

// What a control's WM_PAINT starts with: the paint DC with the control's font selected, the
// client rectangle, and whether the control is enabled and has the focus.
struct ControlPaint {
  explicit ControlPaint(HWND hwnd)
      : paint(hwnd), font(paint.dc(), ControlFont(hwnd)), enabled(IsWindowEnabled(hwnd) != FALSE),
        focused(GetFocus() == hwnd) {
    GetClientRect(hwnd, &client);
  }
  HDC dc() const { return paint.dc(); }

  ScopedPaint paint;
  ScopedSelect font;
  RECT client{};
  const bool enabled;
  const bool focused;
};

// Runs the modal loop of dialog `dlg` (made by CreateDialogIndirectParamA) with `root`
// disabled, until EndDialog; destroys the dialog and returns its result. `pre`, when given,
// sees every message first and returns true for the ones it handled itself.
INT_PTR RunModal(HWND dlg, HWND root, const std::function<bool(MSG&)>& pre = nullptr);

// Gives a dialog's control the focus as the keyboard does: the dialog keeps it for its next
// activation, and an edit field comes with its whole text selected.
void FocusControl(HWND dlg, HWND ctl);

// A modal loop (dialog box, message box, menu) has nothing to do for now: the owner (or, without
// one, the modal window itself) gets WM_ENTERIDLE.
void ModalIdle(HWND modal, HWND owner, WPARAM kind);

}  // namespace ui::controls
