// Keyboard navigation in dialogs: tab stops and groups, mnemonics, and the keys a dialog takes
// for its controls (Tab, Enter, Esc, the arrows).
#include <algorithm>
#include <string>
#include <vector>

#include "controls.h"

namespace ui::controls {
namespace {

// True for the dialog itself or any window below it, and false for a null hwnd, so messages with
// no window are never treated as the dialog's.
bool IsDescendant(HWND parent, HWND hwnd) { return hwnd && (hwnd == parent || IsChild(parent, hwnd)); }

// Sends the command of button `id` as a click would.
void Command(HWND dlg, int id) {
  HWND ctl = GetDlgItem(dlg, id);
  // A disabled button beeps and sends nothing. An id with no control still sends WM_COMMAND with a
  // null lParam, so Enter can still reach IDOK in a dialog that has no such button.
  if (ctl && !IsWindowEnabled(ctl)) {
    MessageBeep(0);
    return;
  }
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
}

// Tab stops in tab order: the dialog's controls, and those of child dialogs marked
// WS_EX_CONTROLPARENT (a dialog made with DS_CONTROL) in their place.
void CollectTabStops(HWND parent, std::vector<HWND>* stops) {
  // Children are taken in z-order from GW_CHILD. A hidden or disabled window is skipped along with
  // its whole subtree, so a disabled container hides all of its controls.
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    LONG style = GetWindowLongA(c, GWL_STYLE);
    if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) continue;
    if (GetWindowLongA(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) {
      CollectTabStops(c, stops);
      continue;
    }
    if (style & WS_TABSTOP) stops->push_back(c);
  }
}

}  // namespace
}  // namespace ui::controls

using namespace ui::controls;

// Tab order wraps around: with stops A, B, C, going forward from C gives A, and going back from A
// gives C. A ctl that is not a stop (null, hidden, or the dialog itself) gives the first stop
// going forward or the last going back.
HWND WINAPI GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
  std::vector<HWND> stops;
  CollectTabStops(dlg, &stops);
  if (stops.empty()) return nullptr;
  auto at = std::find(stops.begin(), stops.end(), ctl);
  if (at == stops.end()) return previous ? stops.back() : stops.front();
  if (previous) return at == stops.begin() ? stops.back() : *(at - 1);
  return at + 1 == stops.end() ? stops.front() : *(at + 1);
}

HWND WINAPI GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous) {
  // The group of `ctl`: from the WS_GROUP control at or before it to the next WS_GROUP one.
  std::vector<HWND> all;
  // Unlike tab stops, groups use only direct children and do not descend into WS_EX_CONTROLPARENT
  // dialogs.
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) all.push_back(c);
  auto at = std::find(all.begin(), all.end(), ctl);
  if (at == all.end()) return nullptr;
  auto begin = at;
  while (begin != all.begin() && !(GetWindowLongA(*begin, GWL_STYLE) & WS_GROUP)) --begin;
  auto end = at + 1;
  while (end != all.end() && !(GetWindowLongA(*end, GWL_STYLE) & WS_GROUP)) ++end;
  std::vector<HWND> group;
  for (auto it = begin; it != end; ++it) {
    LONG style = GetWindowLongA(*it, GWL_STYLE);
    if ((style & WS_VISIBLE) && !(style & WS_DISABLED)) group.push_back(*it);
  }
  auto me = std::find(group.begin(), group.end(), ctl);
  // A hidden or disabled ctl, or a group with no usable members, returns ctl itself. Callers read
  // this as no move.
  if (group.empty() || me == group.end()) return ctl;
  if (previous) return me == group.begin() ? group.back() : *(me - 1);
  return me + 1 == group.end() ? group.front() : *(me + 1);
}

namespace {

// Like CollectTabStops, but it keeps disabled controls and those without WS_TABSTOP, so that
// labels, which carry mnemonics but are not tab stops, are found.
void CollectControls(HWND parent, std::vector<HWND>* all) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    LONG style = GetWindowLongA(c, GWL_STYLE);
    if (!(style & WS_VISIBLE)) continue;
    if (GetWindowLongA(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) {
      CollectControls(c, all);
      continue;
    }
    all->push_back(c);
  }
}

// The letter after a single '&' in a label, lower case; 0 for none.
char MnemonicOf(const std::string& text) {
  // "&&" is a literal ampersand and is stepped over, and a trailing '&' gives 0. For example,
  // "Save && &Exit" gives 'e'. Only A-Z are folded to lower case; other bytes are returned as they
  // are.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    char c = text[i + 1];
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return 0;
}

// A key that names a control by its label's underlined letter: a button is clicked, a label
// gives the focus to the control after it. True when some control took it.
bool Mnemonic(HWND dlg, WPARAM key) {
  // Only printable ASCII keys are matched. Other keys return false and go on to normal dispatch.
  if (key < 0x20 || key >= 0x7F) return false;
  char want = static_cast<char>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
  std::vector<HWND> all;
  CollectControls(dlg, &all);
  for (size_t i = 0; i < all.size(); ++i) {
    HWND c = all[i];
    char cls[16] = {};
    GetClassNameA(c, cls, sizeof cls);
    LONG style = GetWindowLongA(c, GWL_STYLE);
    bool button = lstrcmpiA(cls, "Button") == 0;
    // Only Button and Static classes carry mnemonics. A static with SS_NOPREFIX shows its '&'
    // literally, so it is skipped.
    if (!button && (lstrcmpiA(cls, "Static") != 0 || (style & SS_NOPREFIX))) continue;
    if (MnemonicOf(WindowText(c)) != want) continue;
    if (button) {
      // A disabled matching button ends the search with false, so later controls with the same
      // letter are not tried.
      if (style & WS_DISABLED) return false;
      LONG type = style & BS_TYPEMASK;
      if (type == BS_GROUPBOX) continue;
      // Check boxes and radio buttons take the focus before the click. Push buttons are clicked
      // without moving the focus.
      if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) FocusControl(dlg, c);
      SendMessageA(c, BM_CLICK, 0, 0);
      return true;
    }
    // For a label, the focus goes to the first later control in collected order that is an enabled
    // tab stop. If there is none, the result is false.
    for (size_t k = i + 1; k < all.size(); ++k) {
      LONG next = GetWindowLongA(all[k], GWL_STYLE);
      if ((next & WS_TABSTOP) && !(next & WS_DISABLED)) {
        FocusControl(dlg, all[k]);
        return true;
      }
    }
    return false;
  }
  return false;
}

}  // namespace

BOOL WINAPI IsDialogMessageA(HWND dlg, LPMSG m) {
  if (!m || !dlg || !IsWindow(dlg)) return FALSE;
  if (!IsDescendant(dlg, m->hwnd)) return FALSE;
  // Alt+letter (WM_SYSCHAR) always tries mnemonics. A plain WM_CHAR tries them only when the
  // focused control does not ask for characters, so typing into an edit field stays text.
  if (m->message == WM_SYSCHAR && Mnemonic(dlg, m->wParam)) return TRUE;
  if (m->message == WM_CHAR && !(SendMessageA(m->hwnd, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m)) &
                                 (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) &&
      Mnemonic(dlg, m->wParam))
    return TRUE;
  // Both the WM_KEYDOWN and the WM_CHAR that follows it are taken for Tab, Enter and Esc, so the
  // control never sees the character. Only the key-down acts.
  bool key = m->message == WM_KEYDOWN || m->message == WM_CHAR;
  if (key) {
    UINT vk = static_cast<UINT>(m->wParam);
    LRESULT code = SendMessageA(m->hwnd, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m));
    bool down = m->message == WM_KEYDOWN;
    bool wants_all = (code & DLGC_WANTALLKEYS) != 0;
    if (!wants_all) {
      if ((down && vk == VK_TAB) || (!down && vk == '\t')) {
        if (!(code & DLGC_WANTTAB)) {
          if (down) {
            // The high bit of GetKeyState is set while Shift is held. WM_NEXTDLGCTL with wParam 1
            // moves backwards.
            bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
            SendMessageA(dlg, WM_NEXTDLGCTL, back ? 1 : 0, 0);
          }
          return TRUE;
        }
      } else if ((down && vk == VK_RETURN) || (!down && vk == '\r')) {
        if (down) {
          int id;
          // A focused push button is the one pressed. Otherwise the dialog's default id is used
          // when DM_GETDEFID reports DC_HASDEFID in its high word, and IDOK when it does not.
          if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
            id = GetDlgCtrlID(m->hwnd);
          } else {
            LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
            id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
          }
          Command(dlg, id);
        }
        return TRUE;
      } else if ((down && vk == VK_ESCAPE) || (!down && vk == 0x1B)) {
        if (down) Command(dlg, IDCANCEL);
        return TRUE;
      } else if (down && (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN) &&
                 !(code & DLGC_WANTARROWS)) {
        // Left and Up move to the previous control in the group; Right and Down move to the next,
        // wrapping within the group.
        HWND next = GetNextDlgGroupItem(dlg, m->hwnd, vk == VK_LEFT || vk == VK_UP);
        if (next && next != m->hwnd) FocusControl(dlg, next);
        return TRUE;
      }
    }
  }
  // Any message for the dialog or its descendants that is not taken above is translated and
  // dispatched here and TRUE is returned, so the caller's loop must not dispatch it again.
  TranslateMessage(m);
  DispatchMessageA(m);
  return TRUE;
}
