// The global shortcut: every keystroke of the desktop comes from the keyboard hook as
// WM_HOOKKEY, and the chosen shortcut brings the panel up. The desktop lets a program hold back
// only the key combinations it claimed, so the entry's combinations are claimed beside the hook.
#include "CorvaneDlg.h"
#include "ShortcutTable.h"

#include <vector>

namespace {

constexpr int kFirstHotKeyId = 1;
constexpr int kHotKeyIds = 16;  // F2 with each of the sixteen modifier combinations

// The combinations that make an entry's key go down: MOD_* flags and the key.
struct Combination {
  UINT modifiers;
  UINT vk;
};

std::vector<Combination> CombinationsOf(int index) {
  switch (index) {
    case 1: {  // F2 whatever modifiers are held: each combination nobody else holds
      std::vector<Combination> all;
      for (UINT m = 0; m < kHotKeyIds; ++m) all.push_back({m, VK_F2});
      return all;
    }
    case 2: return {{MOD_CONTROL, 'W'}};
    case 3: return {{MOD_CONTROL, VK_SPACE}};
    case 4: return {{MOD_CONTROL, VK_MENU}};  // each Alt key, Ctrl already down
    case 5: return {{MOD_ALT, VK_INSERT}};
    default: return {};
  }
}

}  // namespace

void CCorvaneDlg::ClaimShortcutKeys() {
  int id = kFirstHotKeyId;
  // A combination another program holds stays its own (the platform says which, once).
  for (const Combination& c : CombinationsOf(shortcut)) ::RegisterHotKey(m_hWnd, id++, c.modifiers, c.vk);
}

void CCorvaneDlg::ReleaseShortcutKeys() {
  if (!m_hWnd) return;
  for (int id = kFirstHotKeyId; id < kFirstHotKeyId + kHotKeyIds; ++id) ::UnregisterHotKey(m_hWnd, id);
}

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

  // The keystroke is ours: the claimed key is held back from the application that has the
  // focus until this answer, so it gets the answer before the panel comes up, which may check
  // the projector for seconds.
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
