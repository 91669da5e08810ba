// The desktop input stream: routing to windows, hit testing, double clicks, capture, the key
// state, journal recording and playback. Activation and focus: activation.cpp; the keyboard
// layout: keyboard_layout.cpp.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "internal.h"
#include "keyboard_layout.h"

namespace ui::detail {

namespace {

bool Down(BYTE vk) { return (G().key_down[vk] & 0x80) != 0; }

// Keys played through the back end come back from the desktop like typed ones; once that has
// happened the keyboard can no longer tell the user's Ctrl+Esc from a played one.
std::atomic<bool> g_backend_plays{false};

void SetKey(BYTE table[256], BYTE vk, bool down) {
  if (down) {
    if (!(table[vk] & 0x80)) table[vk] ^= 1;  // toggle on each press
    table[vk] |= 0x80;
  } else {
    table[vk] &= static_cast<BYTE>(~0x80);
  }
}

void Queue(HWND target, InputEvent e) {
  // Core lock held.
  Window* w = Find(target);
  if (!w) return;
  auto q = QueueFor(w->thread_id);
  if (!q || !q->alive) return;
  e.hwnd = target;
  e.seq = G().next_input_seq++;
  if (e.kind == InputEvent::Mouse && e.msg == WM_MOUSEMOVE && !q->input.empty()) {
    InputEvent& last = q->input.back();
    if (last.kind == InputEvent::Mouse && last.msg == WM_MOUSEMOVE && last.hwnd == target) {
      last.pt = e.pt;  // mouse moves are merged, as Windows does
      last.time = e.time;
      q->Announce(QS_MOUSEMOVE);
      return;
    }
  }
  q->input.push_back(e);
  q->Announce(e.kind == InputEvent::Key ? QS_KEY : e.msg == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON);
}

void Record(UINT msg, UINT low, UINT high) {
  if (!HasHooks(WH_JOURNALRECORD)) return;
  EVENTMSG em{msg, low, high, win32::clock::Now(), nullptr};
  CallHooks(WH_JOURNALRECORD, HC_ACTION, 0, reinterpret_cast<LPARAM>(&em));
}

WPARAM MouseKeys() {
  auto& g = G();
  WPARAM k = 0;
  if (g.key_down[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
  if (g.key_down[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
  if (g.key_down[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
  if (g.key_down[VK_SHIFT] & 0x80) k |= MK_SHIFT;
  if (g.key_down[VK_CONTROL] & 0x80) k |= MK_CONTROL;
  return k;
}

void RouteMouse(UINT msg, POINT pt, int wheel = 0) {
  InputEvent e;
  e.kind = InputEvent::Mouse;
  e.msg = msg;
  e.pt = pt;
  e.time = win32::clock::Now();
  e.wparam = MouseKeys();
  e.lparam = wheel;
  auto lock = LockCore();
  HWND target = G().capture;
  e.captured = target != nullptr;
  if (!target) target = WindowAt(pt);
  if (target) Queue(target, e);
}

// A key message for the focus (or, without one, the active window); with neither the key
// belongs to another application and only the hooks see it, on this thread.
void RouteKey(UINT msg, BYTE vk, LPARAM flags) {
  HWND target;
  {
    auto lock = LockCore();
    target = G().focus ? G().focus : G().active;
    if (target) {
      if (!G().focus && (msg == WM_KEYDOWN || msg == WM_KEYUP)) msg += WM_SYSKEYDOWN - WM_KEYDOWN;
      InputEvent e;
      e.kind = InputEvent::Key;
      e.msg = msg;
      e.wparam = vk;
      e.lparam = flags;
      e.time = win32::clock::Now();
      e.pt = G().cursor;
      Queue(target, e);
      return;
    }
  }
  CallHooks(WH_KEYBOARD, HC_ACTION, vk, flags);
}

LPARAM KeyFlags(BYTE vk, bool down, UINT scan, bool extended, bool was_down) {
  if (scan == 0)
    if (const ScanEntry* s = ScanOf(vk)) {
      scan = s->scan;
      extended = extended || s->extended;
    }
  DWORD flags = 1 | ((scan & 0xFF) << 16);
  if (extended) flags |= 1u << 24;
  if (Down(VK_MENU)) flags |= 1u << 29;
  if (!down || was_down) flags |= 1u << 30;
  if (!down) flags |= 1u << 31;
  return static_cast<LPARAM>(flags);
}

// The message a key transition makes, from the asynchronous key state (core lock held): Alt
// makes system keys, and Alt's own release is a system key only when nothing was typed with it.
UINT KeyMessage(BYTE vk, bool down) {
  auto& g = G();
  BYTE generic = GenericOf(vk);
  bool alt = Down(VK_MENU), ctrl = Down(VK_CONTROL);
  if (generic == VK_MENU) {
    if (down && !alt) g.alt_used = false;
    return down ? WM_SYSKEYDOWN : ((g.alt_used || ctrl) ? WM_KEYUP : WM_SYSKEYUP);
  }
  if (down && alt) g.alt_used = true;
  bool sys = (alt && !ctrl) || generic == VK_F10;
  return down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
}

// Ctrl+Esc and Ctrl+Alt+Del from the keyboard end every journal playback (core lock held).
bool CancelsPlayback(BYTE vk, bool down) {
  if (!down || g_backend_plays) return false;
  return (vk == VK_ESCAPE && Down(VK_CONTROL)) || (vk == VK_DELETE && Down(VK_CONTROL) && Down(VK_MENU));
}

// The message a key from the keyboard makes; Ctrl+Esc and Ctrl+Alt+Del end a journal
// playback first.
UINT KeyFromKeyboard(BYTE vk, bool down) {
  UINT msg;
  bool cancel;
  {
    auto lock = LockCore();
    cancel = CancelsPlayback(vk, down);
    msg = KeyMessage(vk, down);
  }
  if (cancel) CancelJournalPlayback();
  return msg;
}

// Updates the asynchronous key state for a transition and gives its keystroke flags.
LPARAM KeyTransition(UINT msg, BYTE vk, UINT scan, bool extended);

void InjectKeyMessage(UINT msg, BYTE vk, UINT scan, bool extended) {
  LPARAM flags = KeyTransition(msg, vk, scan, extended);
  Record(msg, vk, (static_cast<UINT>(flags) >> 16) & 0xFF);
  RouteKey(msg, vk, flags);
}

LPARAM KeyTransition(UINT msg, BYTE vk, UINT scan, bool extended) {
  bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
  auto lock = LockCore();
  bool was_down = Down(vk);
  SetKey(G().key_down, vk, down);
  BYTE generic = GenericOf(vk);
  if (generic != vk) SetKey(G().key_down, generic, down);
  LPARAM flags = KeyFlags(vk, down, scan, extended, was_down);
  if (msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP) flags |= 1 << 29;
  return flags;
}

}  // namespace

bool CookInput(InputEvent& e, MSG* out, bool remove) {
  if (e.kind == InputEvent::Key) {
    {
      // Keys go to the thread's focus window as they are taken, so a key queued behind one
      // that moves the focus (Tab in a dialog) reaches the new focus.
      auto lock = LockCore();
      HWND focus = G().focus;
      Window* f = focus ? Find(focus) : nullptr;
      if (f && !f->destroying && f->thread_id == win32::CurrentThreadId()) e.hwnd = focus;
      if (!Find(e.hwnd)) return false;
    }
    if (HasHooks(WH_KEYBOARD) &&
        CallHooks(WH_KEYBOARD, remove ? HC_ACTION : HC_NOREMOVE, e.wparam, e.lparam) != 0 && remove)
      return false;
    *out = MSG{e.hwnd, e.msg, e.wparam, e.lparam, e.time, e.pt};
    if (remove) {
      auto lock = LockCore();
      bool down = e.msg == WM_KEYDOWN || e.msg == WM_SYSKEYDOWN;
      BYTE vk = static_cast<BYTE>(e.wparam);
      SetKey(G().key_state, vk, down);
      if (GenericOf(vk) != vk) SetKey(G().key_state, GenericOf(vk), down);
    }
    return true;
  }

  if (e.msg == WM_MOUSEWHEEL) {
    // Screen coordinates and the distance, for the window under the pointer; no hit test.
    {
      auto lock = LockCore();
      Window* w = Find(e.hwnd);
      if (!w) return false;
      HWND root = RootOf(e.hwnd);
      Window* r = Find(root);
      if ((w->style & WS_DISABLED) || (r && (r->style & WS_DISABLED))) return false;
    }
    *out = MSG{e.hwnd, WM_MOUSEWHEEL,
               MAKEWPARAM(static_cast<WORD>(e.wparam), static_cast<WORD>(static_cast<short>(e.lparam))),
               MAKELPARAM(static_cast<WORD>(e.pt.x), static_cast<WORD>(e.pt.y)), e.time, e.pt};
    if (HasHooks(WH_MOUSE)) {
      MOUSEHOOKSTRUCT mh{e.pt, e.hwnd, HTCLIENT, 0};
      if (CallHooks(WH_MOUSE, remove ? HC_ACTION : HC_NOREMOVE, WM_MOUSEWHEEL, reinterpret_cast<LPARAM>(&mh)) &&
          remove)
        return false;
    }
    return true;
  }

  HWND hwnd = e.hwnd;
  UINT msg = e.msg;
  int hit = HTCLIENT;
  POINT client{};
  bool dbl_class = false;
  bool disabled = false;
  HWND root = nullptr;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return false;
    POINT o = ClientOrigin(w);
    client = POINT{e.pt.x - o.x, e.pt.y - o.y};
    dbl_class = (w->cls->style & CS_DBLCLKS) != 0;
    root = RootOf(hwnd);
    Window* r = Find(root);
    disabled = (w->style & WS_DISABLED) || (r && (r->style & WS_DISABLED));
    if (G().capture != hwnd) e.captured = false;
  }
  if (!e.captured) {
    if (disabled) return false;
    for (;;) {
      hit = static_cast<int>(static_cast<short>(
          Send(hwnd, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(e.pt.x), static_cast<WORD>(e.pt.y)))));
      if (hit != HTTRANSPARENT) break;
      // A transparent child (a static label) passes the mouse to its parent.
      auto lock = LockCore();
      Window* w = Find(hwnd);
      Window* p = w && w->parent ? Find(w->parent) : nullptr;
      if (!p) return false;
      hwnd = p->hwnd;
      POINT o = ClientOrigin(p);
      client = POINT{e.pt.x - o.x, e.pt.y - o.y};
      dbl_class = (p->cls->style & CS_DBLCLKS) != 0;
      e.hwnd = hwnd;
    }
    if (hit == HTNOWHERE || hit == HTERROR) return false;
  }
  bool button_down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
  if (button_down) {
    auto lock = LockCore();
    auto& g = G();
    bool is_double = g.last_click_hwnd == hwnd && g.last_click_msg == msg &&
                     e.time - g.last_click_time <= GetDoubleClickTime() &&
                     std::abs(e.pt.x - g.last_click_pt.x) <= 2 && std::abs(e.pt.y - g.last_click_pt.y) <= 2;
    if (is_double && (hit != HTCLIENT || dbl_class)) msg += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
    if (remove) {
      if (is_double) {
        g.last_click_hwnd = nullptr;
      } else {
        g.last_click_hwnd = hwnd;
        g.last_click_msg = e.msg;
        g.last_click_time = e.time;
        g.last_click_pt = e.pt;
      }
    }
  }
  if (hit == HTCLIENT) {
    *out = MSG{hwnd, msg, e.wparam,
               MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y)), e.time, e.pt};
  } else {
    *out = MSG{hwnd, msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE, static_cast<WPARAM>(hit),
               MAKELPARAM(static_cast<WORD>(e.pt.x), static_cast<WORD>(e.pt.y)), e.time, e.pt};
  }
  if (HasHooks(WH_MOUSE)) {
    MOUSEHOOKSTRUCT mh{e.pt, hwnd, static_cast<UINT>(hit), 0};
    if (CallHooks(WH_MOUSE, remove ? HC_ACTION : HC_NOREMOVE, out->message, reinterpret_cast<LPARAM>(&mh)) &&
        remove)
      return false;
  }
  if (remove && button_down && !e.captured) {
    HWND active = GetActiveWindow();
    if (root && root != active) {
      LRESULT how = Send(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root), MAKELPARAM(hit, e.msg));
      if (how == MA_ACTIVATE || how == MA_ACTIVATEANDEAT) ActivateWindow(root, WA_CLICKACTIVE);
      if (how == MA_ACTIVATEANDEAT || how == MA_NOACTIVATEANDEAT) return false;
    }
  }
  return true;
}

void StepPlayback() {
  auto q = MyQueue();
  {
    auto lock = LockCore();
    if (!q->drives_playback || win32::clock::Now64() < q->playback_due) return;
  }
  EVENTMSG em{};
  LRESULT delay = CallHooks(WH_JOURNALPLAYBACK, HC_GETNEXT, 0, reinterpret_cast<LPARAM>(&em));
  {
    auto lock = LockCore();
    if (!q->drives_playback) return;
    if (delay > 0) {
      q->playback_due = win32::clock::Now64() + static_cast<std::uint64_t>(delay);
      return;
    }
  }
  if (em.message >= WM_KEYFIRST && em.message <= WM_KEYLAST) {
    // A desktop back end types the key for real, for whichever application has the focus;
    // without one the key enters this process's input stream.
    BYTE vk = static_cast<BYTE>(em.paramL);
    bool down = em.message == WM_KEYDOWN || em.message == WM_SYSKEYDOWN;
    if (Back().PlayKey(vk, down)) {
      g_backend_plays = true;
    } else {
      InjectKeyMessage(em.message, vk, em.paramH & 0xFF, (em.paramH & 0x8000) != 0);
    }
  } else if (em.message >= WM_MOUSEFIRST && em.message <= WM_MOUSELAST) {
    POINT pt{static_cast<LONG>(em.paramL), static_cast<LONG>(em.paramH)};
    {
      auto lock = LockCore();
      G().cursor = pt;
    }
    RouteMouse(em.message, pt);
  }
  CallHooks(WH_JOURNALPLAYBACK, HC_SKIP, 0, 0);
}

}  // namespace ui::detail

using namespace ui::detail;

namespace ui::input {

void MouseMove(POINT screen) {
  {
    auto lock = LockCore();
    G().cursor = screen;
  }
  Record(WM_MOUSEMOVE, static_cast<UINT>(screen.x), static_cast<UINT>(screen.y));
  RouteMouse(WM_MOUSEMOVE, screen);
}

void MouseButton(Button button, bool down, POINT screen) {
  UINT base = button == Button::Left ? WM_LBUTTONDOWN : button == Button::Right ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
  BYTE vk = button == Button::Left ? VK_LBUTTON : button == Button::Right ? VK_RBUTTON : VK_MBUTTON;
  UINT msg = down ? base : base + 1;
  {
    auto lock = LockCore();
    G().cursor = screen;
    SetKey(G().key_down, vk, down);
    SetKey(G().key_state, vk, down);
  }
  Record(msg, static_cast<UINT>(screen.x), static_cast<UINT>(screen.y));
  RouteMouse(msg, screen);
}

void MouseWheel(int delta, POINT screen) {
  if (delta == 0) return;
  delta = std::max(-0x7FFF, std::min(0x7FFF, delta));
  {
    auto lock = LockCore();
    G().cursor = screen;
  }
  RouteMouse(WM_MOUSEWHEEL, screen, delta);
}

void Key(BYTE vk, bool down, UINT scan, bool extended) {
  UINT msg = KeyFromKeyboard(vk, down);
  if (down && !HasDesktopKeyboardHook()) {
    // A registered combination typed into one of our own windows is the hot key too.
    bool hot;
    {
      auto lock = LockCore();
      hot = PostHotKeyLocked(vk, Down(vk));
    }
    if (hot) {
      KeyTransition(msg, vk, scan, extended);
      return;
    }
  }
  InjectKeyMessage(msg, vk, scan, extended);
}

bool DesktopKey(BYTE vk, bool down, UINT scan, bool extended) {
  UINT msg = KeyFromKeyboard(vk, down);
  bool was_down;
  {
    auto lock = LockCore();
    was_down = Down(vk);
  }
  LPARAM flags = KeyTransition(msg, vk, scan, extended);
  Record(msg, vk, (static_cast<UINT>(flags) >> 16) & 0xFF);
  if (HasDesktopKeyboardHook()) return CallHooks(WH_KEYBOARD, HC_ACTION, vk, flags) != 0;
  if (!down) return false;
  auto lock = LockCore();
  return PostHotKeyLocked(vk, was_down);
}

void DesktopMouse(UINT msg, POINT screen) {
  {
    auto lock = LockCore();
    G().cursor = screen;
    BYTE vk = 0;
    switch (msg) {
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP: vk = VK_LBUTTON; break;
      case WM_RBUTTONDOWN:
      case WM_RBUTTONUP: vk = VK_RBUTTON; break;
      case WM_MBUTTONDOWN:
      case WM_MBUTTONUP: vk = VK_MBUTTON; break;
      default: break;
    }
    if (vk) SetKey(G().key_down, vk, msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN);
  }
  Record(msg, static_cast<UINT>(screen.x), static_cast<UINT>(screen.y));
  // Over another application's window: no window of ours, nowhere in our hit tests.
  MOUSEHOOKSTRUCT mh{screen, nullptr, static_cast<UINT>(HTNOWHERE), 0};
  CallHooks(WH_MOUSE, HC_ACTION, msg, reinterpret_cast<LPARAM>(&mh));
}

}  // namespace ui::input

HWND WINAPI SetCapture(HWND hwnd) {
  HWND old;
  {
    auto lock = LockCore();
    if (!Find(hwnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
    old = G().capture;
    G().capture = hwnd;
  }
  if (old && old != hwnd) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  if (old != hwnd) Back().CaptureChanged(hwnd);
  return old;
}

BOOL WINAPI ReleaseCapture() {
  HWND old;
  {
    auto lock = LockCore();
    old = G().capture;
    G().capture = nullptr;
  }
  if (old) {
    Send(old, WM_CAPTURECHANGED, 0, 0);
    Back().CaptureChanged(nullptr);
  }
  return TRUE;
}

HWND WINAPI GetCapture() {
  auto lock = LockCore();
  return G().capture;
}

BOOL WINAPI GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  auto lock = LockCore();
  *point = G().cursor;
  return TRUE;
}

UINT WINAPI GetDoubleClickTime() { return 500; }

SHORT WINAPI GetKeyState(int vk) {
  auto lock = LockCore();
  BYTE s = G().key_state[vk & 0xFF];
  return static_cast<SHORT>(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

SHORT WINAPI GetAsyncKeyState(int vk) {
  auto lock = LockCore();
  return static_cast<SHORT>((G().key_down[vk & 0xFF] & 0x80) ? 0x8000 : 0);
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  int c;
  auto layout = Back().Layout();
  {
    auto lock = LockCore();
    c = CharOf(static_cast<BYTE>(msg->wParam), (G().key_state[VK_SHIFT] & 0x80) != 0, layout.get());
    if (c < 0) return FALSE;
    Window* w = Find(msg->hwnd);
    if (!w) return FALSE;
    auto q = QueueFor(w->thread_id);
    if (!q) return FALSE;
    UINT char_msg = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    // The character comes next, before anything posted earlier.
    q->posted.push_front(MSG{msg->hwnd, char_msg, static_cast<WPARAM>(c), msg->lParam, msg->time, msg->pt});
    q->Announce(QS_POSTMESSAGE);
  }
  return TRUE;
}

