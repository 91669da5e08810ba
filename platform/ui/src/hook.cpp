// Hook chains. A hook for thread 0 sees the whole desktop of this process; its procedure runs
// on the thread where the event happens (keyboard and mouse: the thread that takes the input;
// journal record: the thread that feeds the input stream; journal playback: the installer's
// thread, while it retrieves messages).
//
// Keyboard and mouse hooks for every thread see the whole desktop: while one is installed the
// back end is asked to watch the keys and the pointer of other applications too. Where a
// desktop exists that no back end of ours reaches (a Wayland-only session), or the back end
// cannot watch it now, such hooks are refused.
#include <algorithm>
#include <cstdio>

#include "internal.h"

namespace ui::detail {
namespace {

struct Hook {
  HHOOK id;
  int type;
  HOOKPROC proc;
  DWORD thread;  // 0: every thread
  DWORD owner;
};

std::vector<std::shared_ptr<Hook>>& Chain() {  // most recent first; core lock
  static auto* chain = new std::vector<std::shared_ptr<Hook>>;
  return *chain;
}

bool Applies(const Hook& h, int type, DWORD tid) {
  if (h.type != type) return false;
  if (type == WH_JOURNALPLAYBACK) return h.owner == tid;
  return h.thread == 0 || h.thread == tid;
}

void UpdatePlayback(DWORD owner) {
  auto q = QueueFor(owner);
  if (!q) return;
  bool any = std::any_of(Chain().begin(), Chain().end(), [&](const auto& h) {
    return h->type == WH_JOURNALPLAYBACK && h->owner == owner;
  });
  if (any && !q->drives_playback) q->playback_due = win32::clock::Now64();
  q->drives_playback = any;
  Kick(q);
}

bool IsDesktopHook(const Hook& h) { return h.thread == 0 && (h.type == WH_KEYBOARD || h.type == WH_MOUSE); }

// Tells the back end whether desktop keys and pointer are wanted, after the chain changed.
// False when the back end could not start watching what a desktop hook now needs. Called
// without the core lock.
bool UpdateDesktopWatch() {
  static std::mutex order;  // one update at a time, so the back end hears the last state last
  std::lock_guard<std::mutex> hold(order);
  bool keys = false, mouse = false;
  {
    auto lock = LockCore();
    for (const auto& h : Chain()) {
      if (!IsDesktopHook(*h)) continue;
      keys = keys || h->type == WH_KEYBOARD;
      mouse = mouse || h->type == WH_MOUSE;
    }
  }
  static bool watching_keys = false, watching_mouse = false;
  bool ok = true;
  if (keys != watching_keys) {
    bool on = Back().WatchDesktopKeys(keys);
    if (keys && !on) ok = false;
    else watching_keys = keys;
  }
  if (mouse != watching_mouse) {
    bool on = Back().WatchDesktopMouse(mouse);
    if (mouse && !on) ok = false;
    else watching_mouse = mouse;
  }
  return ok;
}

// Takes hook `id` out of the chain; null when it is not there. Core lock held.
std::shared_ptr<Hook> TakeLocked(HHOOK id) {
  auto& chain = Chain();
  auto it = std::find_if(chain.begin(), chain.end(), [id](const auto& h) { return h->id == id; });
  if (it == chain.end()) return nullptr;
  std::shared_ptr<Hook> hook = *it;
  chain.erase(it);
  if (hook->type == WH_JOURNALPLAYBACK) UpdatePlayback(hook->owner);
  return hook;
}

}  // namespace

bool HasDesktopKeyboardHook() {
  auto lock = LockCore();
  return std::any_of(Chain().begin(), Chain().end(), [](const auto& h) { return h->type == WH_KEYBOARD && h->thread == 0; });
}

bool HasHooks(int type) {
  DWORD tid = win32::CurrentThreadId();
  auto lock = LockCore();
  return std::any_of(Chain().begin(), Chain().end(), [&](const auto& h) { return Applies(*h, type, tid); });
}

LRESULT CallHooks(int type, int code, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Hook> first;
  {
    DWORD tid = win32::CurrentThreadId();
    auto lock = LockCore();
    for (const auto& h : Chain())
      if (Applies(*h, type, tid)) {
        first = h;
        break;
      }
  }
  return first ? first->proc(code, wparam, lparam) : 0;
}

}  // namespace ui::detail

using namespace ui::detail;

HHOOK WINAPI SetWindowsHookExA(int type, HOOKPROC proc, HINSTANCE, DWORD thread_id) {
  switch (type) {
    case WH_JOURNALRECORD:
    case WH_JOURNALPLAYBACK:
    case WH_KEYBOARD:
    case WH_GETMESSAGE:
    case WH_CALLWNDPROC:
    case WH_CBT:
    case WH_MOUSE: break;
    default: return Fail(1426 /*ERROR_INVALID_HOOK_FILTER*/, HHOOK{nullptr});
  }
  if (proc == nullptr) return Fail(1427 /*ERROR_INVALID_FILTER_PROC*/, HHOOK{nullptr});
  if ((type == WH_JOURNALRECORD || type == WH_JOURNALPLAYBACK) && thread_id != 0)
    return Fail(1429 /*ERROR_GLOBAL_ONLY_HOOK*/, HHOOK{nullptr});
  if ((type == WH_KEYBOARD || type == WH_MOUSE) && thread_id == 0) {
    std::string why;
    if (DesktopOutOfReach(&why)) {
      static std::once_flag told;
      std::call_once(told, [&] { std::fprintf(stderr, "%s: keyboard and mouse hooks are refused\n", why.c_str()); });
      return Fail(ERROR_NOT_SUPPORTED, HHOOK{nullptr});
    }
  }
  MyQueue();
  static ULONG_PTR next = 0x2000;
  HHOOK id;
  bool desktop;
  {
    auto lock = LockCore();
    auto hook = std::make_shared<Hook>();
    hook->id = reinterpret_cast<HHOOK>(next += 4);
    hook->type = type;
    hook->proc = proc;
    hook->thread = thread_id;
    hook->owner = win32::CurrentThreadId();
    Chain().insert(Chain().begin(), hook);
    if (type == WH_JOURNALPLAYBACK) UpdatePlayback(hook->owner);
    id = hook->id;
    desktop = IsDesktopHook(*hook);
  }
  // A desktop hook the back end cannot serve is refused: no handle, and the caller may try
  // again later (the display may come back, another client may let go).
  if (desktop && !UpdateDesktopWatch()) {
    {
      auto lock = LockCore();
      TakeLocked(id);
    }
    UpdateDesktopWatch();
    return Fail(ERROR_NOT_SUPPORTED, HHOOK{nullptr});
  }
  return id;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK id) {
  std::shared_ptr<Hook> hook;
  {
    auto lock = LockCore();
    hook = TakeLocked(id);
    if (!hook) return Fail(1404 /*ERROR_INVALID_HOOK_HANDLE*/, FALSE);
  }
  if (IsDesktopHook(*hook)) UpdateDesktopWatch();
  // The playback is over, however it ended: a key its list left down goes up.
  if (hook->type == WH_JOURNALPLAYBACK) Back().ReleasePlayedKeys();
  return TRUE;
}

LRESULT WINAPI CallNextHookEx(HHOOK id, int code, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Hook> next;
  {
    DWORD tid = win32::CurrentThreadId();
    auto lock = LockCore();
    auto& chain = Chain();
    auto it = std::find_if(chain.begin(), chain.end(), [id](const auto& h) { return h->id == id; });
    if (it == chain.end()) return 0;
    int type = (*it)->type;
    for (++it; it != chain.end(); ++it)
      if (Applies(**it, type, tid)) {
        next = *it;
        break;
      }
  }
  return next ? next->proc(code, wparam, lparam) : 0;
}

namespace ui::detail {
void EndJournalPlaybacks();

void RemoveAllHooks() {
  {
    std::vector<DWORD> owners;
    auto lock = LockCore();
    for (auto& h : Chain())
      if (h->type == WH_JOURNALPLAYBACK) owners.push_back(h->owner);
    Chain().clear();
    for (DWORD o : owners) UpdatePlayback(o);
  }
  UpdateDesktopWatch();
}

// The system ends every journal playback on its own (the user pressed Ctrl+Esc or
// Ctrl+Alt+Del): the hooks are removed and each installing thread finds WM_CANCELJOURNAL in
// its queue.
void CancelJournalPlayback() {
  EndJournalPlaybacks();
  Back().ReleasePlayedKeys();
}

void EndJournalPlaybacks() {
  auto lock = LockCore();
  std::vector<DWORD> owners;
  auto& chain = Chain();
  for (auto it = chain.begin(); it != chain.end();) {
    if ((*it)->type == WH_JOURNALPLAYBACK) {
      owners.push_back((*it)->owner);
      it = chain.erase(it);
    } else {
      ++it;
    }
  }
  for (DWORD o : owners) {
    UpdatePlayback(o);
    if (auto q = QueueFor(o); q && q->alive)
      q->posted.push_back(MSG{nullptr, WM_CANCELJOURNAL, 0, 0, win32::clock::Now(), G().cursor});
  }
  if (!owners.empty()) win32::NotifyWaitersLocked();
}
}  // namespace ui::detail
