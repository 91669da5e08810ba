// Hot keys: key combinations claimed for the whole desktop. The back end holds the claim on its
// desktop (another program's claim refuses ours); the core keeps the registrations and turns a
// claimed press into WM_HOTKEY when no keyboard hook decides about it.
#include <algorithm>
#include <vector>

#include "internal.h"
#include "keyboard_layout.h"

namespace ui::detail {
namespace {

struct HotKey {
  HWND hwnd;       // null: the thread's queue
  DWORD thread;
  int id;
  UINT modifiers;  // MOD_ALT ... MOD_WIN
  BYTE vk;
  bool norepeat;
};

std::vector<HotKey>& Registered() {  // core lock
  static auto* list = new std::vector<HotKey>;
  return *list;
}

// The back end is asked without the core lock; one claim changes at a time so that the back
// end hears of one combination in the order the registrations changed.
std::mutex& ClaimOrder() {
  static auto* m = new std::mutex;
  return *m;
}

bool Down(BYTE vk) { return (G().key_down[vk] & 0x80) != 0; }

UINT HeldModifiers() {  // core lock
  UINT m = 0;
  if (Down(VK_MENU)) m |= MOD_ALT;
  if (Down(VK_CONTROL)) m |= MOD_CONTROL;
  if (Down(VK_SHIFT)) m |= MOD_SHIFT;
  if (Down(VK_LWIN) || Down(VK_RWIN)) m |= MOD_WIN;
  return m;
}

bool SameCombination(const HotKey& k, UINT modifiers, BYTE vk) {
  return k.vk == vk && (k.modifiers & ~MOD_NOREPEAT) == (modifiers & ~MOD_NOREPEAT);
}

// Gives the claim on a combination back unless another registration still uses it.
void GiveBack(UINT modifiers, BYTE vk) {
  {
    auto lock = LockCore();
    for (const HotKey& k : Registered())
      if (SameCombination(k, modifiers, vk)) return;
  }
  Back().ClaimHotKey(modifiers, vk, false);
}

}  // namespace

// A key going down that is a registered combination: WM_HOTKEY for its owner. `was_down`: the
// key repeats. Core lock held.
bool PostHotKeyLocked(BYTE vk, bool was_down) {
  // A modifier key's own press is not a modifier of its combination (Ctrl held, then Alt).
  UINT held = HeldModifiers();
  switch (GenericOf(vk)) {
    case VK_MENU: held &= ~MOD_ALT; break;
    case VK_CONTROL: held &= ~MOD_CONTROL; break;
    case VK_SHIFT: held &= ~MOD_SHIFT; break;
    case VK_LWIN:
    case VK_RWIN: held &= ~MOD_WIN; break;
    default: break;
  }
  for (const HotKey& k : Registered()) {
    if (!SameCombination(k, held, vk)) continue;
    if (was_down && k.norepeat) return true;  // claimed, and its repeats are not told
    auto q = QueueFor(k.thread);
    if (!q || !q->alive) return true;
    LPARAM lparam = MAKELPARAM(static_cast<WORD>(held), static_cast<WORD>(vk));
    q->posted.push_back(MSG{k.hwnd, WM_HOTKEY, static_cast<WPARAM>(k.id), lparam, win32::clock::Now(), G().cursor});
    q->Announce(QS_POSTMESSAGE);
    return true;
  }
  return false;
}

// The hot keys of destroyed windows go with them (no lock).
void DropHotKeysOfGoneWindows() {
  std::vector<HotKey> gone;
  std::lock_guard<std::mutex> order(ClaimOrder());
  {
    auto lock = LockCore();
    auto& list = Registered();
    for (auto it = list.begin(); it != list.end();) {
      if (it->hwnd && !Find(it->hwnd)) {
        gone.push_back(*it);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const HotKey& k : gone) GiveBack(k.modifiers, k.vk);
}

}  // namespace ui::detail

using namespace ui::detail;

BOOL WINAPI RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  if (vk == 0 || vk > 0xFE || (modifiers & ~(MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN | MOD_NOREPEAT)))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const DWORD tid = win32::CurrentThreadId();
  MyQueue();
  std::lock_guard<std::mutex> order(ClaimOrder());
  bool claimed_here = false;
  {
    auto lock = LockCore();
    if (hwnd) {
      Window* w = Find(hwnd);
      if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
      if (w->thread_id != tid) return Fail(ERROR_WINDOW_OF_OTHER_THREAD, FALSE);
    }
    for (const HotKey& k : Registered()) {
      if (k.hwnd == hwnd && k.thread == tid && k.id == id) return Fail(ERROR_HOTKEY_ALREADY_REGISTERED, FALSE);
      if (SameCombination(k, modifiers, static_cast<BYTE>(vk))) claimed_here = true;
    }
  }
  // One claim per combination in the process, as one program holds a combination on Windows.
  if (claimed_here) return Fail(ERROR_HOTKEY_ALREADY_REGISTERED, FALSE);
  if (Back().ClaimHotKey(modifiers & ~MOD_NOREPEAT, static_cast<BYTE>(vk), true) == ui::HotKeyClaim::Taken)
    return Fail(ERROR_HOTKEY_ALREADY_REGISTERED, FALSE);
  auto lock = LockCore();
  Registered().push_back(HotKey{hwnd, tid, id, modifiers & ~MOD_NOREPEAT, static_cast<BYTE>(vk),
                                (modifiers & MOD_NOREPEAT) != 0});
  return TRUE;
}

BOOL WINAPI UnregisterHotKey(HWND hwnd, int id) {
  const DWORD tid = win32::CurrentThreadId();
  std::lock_guard<std::mutex> order(ClaimOrder());
  HotKey gone{};
  {
    auto lock = LockCore();
    auto& list = Registered();
    auto it = std::find_if(list.begin(), list.end(), [&](const HotKey& k) {
      return k.hwnd == hwnd && k.id == id && (hwnd || k.thread == tid);
    });
    if (it == list.end()) return Fail(ERROR_HOTKEY_NOT_REGISTERED, FALSE);
    if (hwnd && it->thread != tid) return Fail(ERROR_WINDOW_OF_OTHER_THREAD, FALSE);
    gone = *it;
    list.erase(it);
  }
  GiveBack(gone.modifiers, gone.vk);
  return TRUE;
}
