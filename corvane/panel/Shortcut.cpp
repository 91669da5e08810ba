// The global shortcut: every keystroke of the desktop comes from the keyboard hook as
// WM_HOOKKEY, and the chosen shortcut brings the panel up.
#include "CorvaneDlg.h"
#include "ShortcutTable.h"

LRESULT CCorvaneDlg::OnHookKey(WPARAM key, LPARAM flags) {
  const bool released = (static_cast<DWORD>(flags) & 0x80000000u) != 0;
  if (key == VK_CONTROL) {
    ctrlHeld = released ? 0 : 1;
    if (released) return 0;
  } else if (key == VK_MENU) {
    altHeld = released ? 0 : 1;
    if (released) return 0;
  } else if (released) {
    return 0;
  }
  const ShortcutEntry& entry = kShortcuts[shortcut >= 0 && shortcut < kShortcutCount ? shortcut : 0];
  if (entry.key == 0 || key != entry.key || (entry.ctrl && !ctrlHeld) || (entry.alt && !altHeld)) return 0;

  // The keystroke is ours: the hook waits for this answer while the key is held back from the
  // application that has the focus (and lets it through once a short deadline passes), so it
  // gets the answer before the panel comes up, which may check the projector for seconds.
  ::ReplyMessage(1);
  ShowPanel();
  if (!m_hWnd) return 1;  // ended meanwhile (the tray menu's exit from a nested loop)
  HWND popup = ::GetLastActivePopup(m_hWnd);
  // To the top of the z-order without staying above everything.
  ::SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(popup, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ClampPosition();
  ApplyPlacement();
  ::SetForegroundWindow(popup);
  return 1;
}
