// Activation and focus: the active window and its owner's last active pop-up, the focus
// window, and what the desktop reports of them.
#include "internal.h"

namespace ui::detail {

// Changes the shared state under the core lock, then releases it before sending any message,
// because handlers may call back into activation or focus. It returns early for an unknown or
// dying window and when the root is already active.
void ActivateWindow(HWND hwnd, WORD how) {
  HWND root, old, owner_root = nullptr, old_focus = nullptr;
  {
    auto lock = LockCore();
    root = RootOf(hwnd);
    Window* w = Find(root);
    if (!w || w->destroying) return;
    old = G().active;
    if (old == root) return;
    // Activation always goes to the root of `hwnd`, so activating a child activates its top-level
    // window.
    G().active = root;
    // The owner remembers its last active pop-up (GetLastActivePopup).
    HWND top = root;
    // Follows owner links up to the topmost owner, which records this root as its last active
    // pop-up.
    for (Window* o = Find(top); o && o->owner; o = Find(top)) top = o->owner;
    if (Window* t = Find(top)) {
      t->last_active_popup = root;
      owner_root = top;
    }
    // Notes the focus only when it is the old active window or lies inside it. That focus is
    // cleared below, and focus in an unrelated window is left alone.
    for (HWND f = G().focus; f; f = Find(f) ? Find(f)->parent : nullptr)
      if (f == old) old_focus = G().focus;
  }
  // Raises without activating, so the z-order change does not start a second activation.
  SetWindowPos(root, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (old && IsWindow(old)) {
    Send(old, WM_NCACTIVATE, FALSE, 0);
    Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(root));
  }
  // Compares with the current focus, because the deactivation handlers above may already have
  // moved it.
  if (old_focus && GetFocus() == old_focus) SetFocus(nullptr);
  // Another window may have been activated by a handler of the messages above. If so, that
  // activation stands and this one stops here.
  if (GetActiveWindow() != root) return;  // a handler activated another window meanwhile
  Send(root, WM_NCACTIVATE, TRUE, 0);
  Send(root, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
  Back().WindowActivated(root);
  if (owner_root) UpdatePublished(owner_root);
}

// Picks a successor for a window that is losing activation. It tries the window's owner first,
// then the first usable top-level window that is not a tool window, in `top_level` order. If
// neither exists, it clears the active window and the focus.
void ActivateAnother(HWND leaving) {
  HWND next = nullptr;
  {
    auto lock = LockCore();
    auto usable = [&](HWND h) {
      Window* w = Find(h);
      return w && h != leaving && !w->destroying && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
    };
    Window* l = Find(leaving);
    // The owner is taken only if it passes the same test as the top-level candidates: visible,
    // enabled, not dying, and not `leaving` itself.
    if (l && l->owner && usable(l->owner)) next = l->owner;
    if (!next)
      for (HWND h : G().top_level)
        if (usable(h) && !(Find(h)->ex_style & WS_EX_TOOLWINDOW)) {
          next = h;
          break;
        }
  }
  if (next) {
    ActivateWindow(next, WA_ACTIVE);
    return;
  }
  HWND old;
  {
    auto lock = LockCore();
    old = G().active;
    G().active = nullptr;
  }
  if (GetFocus()) SetFocus(nullptr);
  if (old && IsWindow(old)) {
    Send(old, WM_NCACTIVATE, FALSE, 0);
    Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
  }
  // A null argument tells the back end that no window of ours is active.
  Back().WindowActivated(nullptr);
}

}  // namespace ui::detail

using namespace ui::detail;

namespace ui::input {

void ActivationLost() {
  HWND active = GetActiveWindow();
  // The check is repeated on the window's thread, because activation may have moved between the
  // call and the run.
  if (active) RunOnWindowThread(active, [active] {
      if (GetActiveWindow() == active) ActivateAnother(active);
    });
}

void WindowActivatedByUser(HWND hwnd) {
  RunOnWindowThread(hwnd, [hwnd] {
    // GetLastActivePopup returns `hwnd` itself when its remembered pop-up is gone, hidden or
    // dying, so activation falls back to the window the user chose.
    HWND target = GetLastActivePopup(hwnd);
    if (!target || !IsWindowVisible(target) || !IsWindowEnabled(target)) return;
    if (GetActiveWindow() != target) ActivateWindow(target, WA_ACTIVE);
  });
}

}  // namespace ui::input

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  if (IsRemote(hwnd)) return ForegroundRemote(hwnd);
  if (!IsWindow(hwnd)) return FALSE;
  ActivateWindow(hwnd, WA_ACTIVE);
  return TRUE;
}

HWND WINAPI GetForegroundWindow() {
  auto lock = LockCore();
  return G().active;
}

HWND WINAPI GetActiveWindow() {
  auto lock = LockCore();
  return G().active;
}

// Returns the previous focus. Focusing a window first activates its root, and that activation may
// already move the focus.
HWND WINAPI SetFocus(HWND hwnd) {
  HWND old;
  {
    auto lock = LockCore();
    old = G().focus;
    if (hwnd) {
      Window* w = Find(hwnd);
      if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
      if (old == hwnd) return old;
    } else if (!old) {
      return nullptr;
    }
  }
  if (hwnd) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    if (GetActiveWindow() != root) ActivateWindow(root, WA_ACTIVE);
    // Activation may already have focused `hwnd`, and its messages were sent then. `old` is
    // re-read otherwise, because activation may have changed the focus.
    if (GetFocus() == hwnd) return old;
    old = GetFocus();
  }
  {
    auto lock = LockCore();
    G().focus = hwnd;
  }
  if (old && IsWindow(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // Re-checked because a WM_KILLFOCUS handler may have moved the focus elsewhere.
  if (hwnd && GetFocus() == hwnd) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND WINAPI GetFocus() {
  auto lock = LockCore();
  return G().focus;
}

HWND WINAPI GetLastActivePopup(HWND hwnd) {
  if (IsRemote(hwnd)) return LastActivePopupRemote(hwnd);
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  Window* p = w->last_active_popup ? Find(w->last_active_popup) : nullptr;
  // Falls back to `hwnd` when nothing usable is remembered, so callers always get a window to
  // activate.
  if (!p || !(p->style & WS_VISIBLE) || p->destroying) return hwnd;
  return p->hwnd;
}
