// Message boxes: a modal dialog laid out for its text, icon and buttons.
#include <cstring>

#include "controls.h"

namespace ui::controls {
namespace {

constexpr int kIconId = 20;
constexpr int kTextId = 0xFFFF;
// Layout sizes, in client pixels.
constexpr int kMargin = 11;
constexpr int kButtonW = 75;
constexpr int kButtonH = 23;
constexpr int kButtonGap = 6;

struct Button {
  int id;
  const char* text;
};

// Buttons in left-to-right order with their result ids; any other type value, MB_OK included,
// gives a single OK. The '&' marks each button's mnemonic.
std::vector<Button> ButtonsFor(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
  }
}

// Other icon values give no icon, and the text then starts at the left margin.
LPCSTR IconFor(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return IDI_HAND;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONASTERISK: return IDI_ASTERISK;
    default: return nullptr;
  }
}

INT_PTR CALLBACK MessageBoxProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM) {
  if (msg != WM_COMMAND) return FALSE;
  int id = LOWORD(wparam);
  if (id == IDCANCEL && !GetDlgItem(dlg, IDCANCEL)) {
    // Esc and the close box: a lone OK button answers them; otherwise only Cancel does.
    HWND ok = GetDlgItem(dlg, IDOK);
    if (ok && !GetDlgItem(dlg, IDNO) && !GetDlgItem(dlg, IDRETRY)) EndDialog(dlg, IDOK);
    return TRUE;
  }
  // Only ids of buttons present in the box, within IDOK..IDHELP, end the dialog, and that id is
  // the result.
  if (GetDlgItem(dlg, id) && id >= IDOK && id <= IDHELP) EndDialog(dlg, id);
  return TRUE;
}

}  // namespace
}  // namespace ui::controls

using namespace ui::controls;

// Creates the dialog from an in-memory template, then measures, creates and places the children,
// and runs it through RunModal. Returns 0 when the dialog cannot be created or the modal loop
// reports a negative result.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  ui::res::DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) t.ex_style |= WS_EX_TOPMOST;
  t.caption = caption ? caption : "Error";
  t.font_face = "MS Sans Serif";
  t.font_size = 8;
  // The owner's top-level window owns the box and is passed to RunModal.
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, root, MessageBoxProc, 0);
  if (!dlg) return 0;
  auto font = reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0));
  std::string body = text ? text : "";

  // Measure the text, wrapped at a width that keeps the box reasonable.
  int max_text = std::min(GetSystemMetrics(SM_CXSCREEN) * 5 / 8, 480);
  ui::ScopedMemoryDC memory;
  HDC dc = memory.dc();
  ui::ScopedSelect font_selected(dc, font);
  RECT tr{0, 0, max_text, 0};
  // DT_CALCRECT with a fixed right edge leaves tr holding the wrapped text's size.
  DrawTextA(dc, body.c_str(), -1, &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SIZE cap{};
  GetTextExtentPoint32A(dc, t.caption.c_str(), static_cast<int>(t.caption.size()), &cap);

  LPCSTR icon_name = IconFor(type);
  int text_left = icon_name ? kMargin + 32 + kMargin + 4 : kMargin + 4;
  // Text height is at least one line, so empty text still gets a row.
  int text_w = tr.right - tr.left, text_h = std::max<int>(tr.bottom - tr.top, tm.tmHeight);
  auto buttons = ButtonsFor(type);
  int row = static_cast<int>(buttons.size()) * kButtonW + (static_cast<int>(buttons.size()) - 1) * kButtonGap;
  int body_h = std::max(icon_name ? 32 : 0, text_h);
  // The client is as wide as the widest of three needs: the text beside the icon, the button row
  // with margins, and the caption plus 60. Example: three buttons make a 237-pixel row, so the
  // client is at least 259 wide.
  int client_w = std::max({text_left + text_w + kMargin + 4, row + 2 * kMargin, static_cast<int>(cap.cx) + 60});
  // Example: a 13-pixel line with no icon gives 11+13+11+4+23+11 = 73.
  int client_h = kMargin + body_h + kMargin + 4 + kButtonH + kMargin;

  HINSTANCE none = nullptr;
  auto child = [&](LPCSTR cls, LPCSTR label, DWORD style, int x, int y, int w, int h, int id) {
    HWND c = CreateWindowExA(WS_EX_NOPARENTNOTIFY, cls, label, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dlg,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), none, nullptr);
    if (c) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
  };
  if (icon_name) {
    HWND ic = child("Static", "", SS_ICON, kMargin, kMargin, 32, 32, kIconId);
    SendMessageA(ic, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, icon_name)), 0);
  }
  // Centres a short text against the 32-pixel icon.
  int text_top = kMargin + (body_h - text_h) / 2;
  child("Static", body.c_str(), SS_LEFT | SS_NOPREFIX, text_left, text_top, text_w + 2, text_h, kTextId);
  // MB_DEFMASK bits pick the default button by position, MB_DEFBUTTON2 giving index 1. A position
  // past the last button falls back to the first.
  int def = static_cast<int>((type & MB_DEFMASK) >> 8);
  if (def >= static_cast<int>(buttons.size())) def = 0;
  int bx = (client_w - row) / 2, by = client_h - kMargin - kButtonH;
  HWND def_button = nullptr;
  for (size_t i = 0; i < buttons.size(); ++i) {
    bool is_def = static_cast<int>(i) == def;
    HWND b = child("Button", buttons[i].text, WS_TABSTOP | (is_def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                   bx + static_cast<int>(i) * (kButtonW + kButtonGap), by, kButtonW, kButtonH, buttons[i].id);
    if (is_def) def_button = b;
  }
  SendMessageA(dlg, DM_SETDEFID, static_cast<WPARAM>(buttons[static_cast<size_t>(def)].id), 0);
  // AdjustWindowRectEx turns the client size into a window size, which is centred on the work
  // area, not on the owner.
  RECT wr{0, 0, client_w, client_h};
  AdjustWindowRectEx(&wr, static_cast<DWORD>(GetWindowLongA(dlg, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(dlg, GWL_EXSTYLE)));
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  RECT work;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  SetWindowPos(dlg, nullptr, work.left + (work.right - work.left - w) / 2, work.top + (work.bottom - work.top - h) / 2,
               w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  // With a TRUE lparam, wparam is the control handle, so focus moves to the default button.
  if (def_button) SendMessageA(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(def_button), TRUE);
  MessageBeep(type & MB_ICONMASK);
  INT_PTR r = RunModal(dlg, root);
  return r < 0 ? 0 : static_cast<int>(r);
}
