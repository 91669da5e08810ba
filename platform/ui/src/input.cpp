// The desktop input stream: routing to windows, hit testing, double clicks, capture,
// activation and focus, key state, and the United States keyboard layout.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "internal.h"

namespace ui::detail {

namespace {

struct ScanEntry {
  BYTE vk;
  BYTE scan;
  bool extended;
};
// Scan codes (set 1) of the United States layout.
constexpr ScanEntry kScan[] = {
    {VK_ESCAPE, 1, false}, {'1', 2, false}, {'2', 3, false}, {'3', 4, false}, {'4', 5, false},
    {'5', 6, false}, {'6', 7, false}, {'7', 8, false}, {'8', 9, false}, {'9', 10, false},
    {'0', 11, false}, {VK_OEM_MINUS, 12, false}, {VK_OEM_PLUS, 13, false}, {VK_BACK, 14, false},
    {VK_TAB, 15, false}, {'Q', 16, false}, {'W', 17, false}, {'E', 18, false}, {'R', 19, false},
    {'T', 20, false}, {'Y', 21, false}, {'U', 22, false}, {'I', 23, false}, {'O', 24, false},
    {'P', 25, false}, {VK_OEM_4, 26, false}, {VK_OEM_6, 27, false}, {VK_RETURN, 28, false},
    {VK_CONTROL, 29, false}, {'A', 30, false}, {'S', 31, false}, {'D', 32, false},
    {'F', 33, false}, {'G', 34, false}, {'H', 35, false}, {'J', 36, false}, {'K', 37, false},
    {'L', 38, false}, {VK_OEM_1, 39, false}, {VK_OEM_7, 40, false}, {VK_OEM_3, 41, false},
    {VK_SHIFT, 42, false}, {VK_OEM_5, 43, false}, {'Z', 44, false}, {'X', 45, false},
    {'C', 46, false}, {'V', 47, false}, {'B', 48, false}, {'N', 49, false}, {'M', 50, false},
    {VK_OEM_COMMA, 51, false}, {VK_OEM_PERIOD, 52, false}, {VK_OEM_2, 53, false},
    {VK_RSHIFT, 54, false}, {VK_MULTIPLY, 55, false}, {VK_MENU, 56, false},
    {VK_SPACE, 57, false}, {VK_CAPITAL, 58, false}, {0x70, 59, false}, {0x71, 60, false},
    {0x72, 61, false}, {0x73, 62, false}, {0x74, 63, false}, {0x75, 64, false},
    {0x76, 65, false}, {0x77, 66, false}, {0x78, 67, false}, {0x79, 68, false},
    {VK_NUMLOCK, 69, false}, {VK_SCROLL, 70, false}, {VK_NUMPAD0 + 7, 71, false},
    {VK_NUMPAD0 + 8, 72, false}, {VK_NUMPAD0 + 9, 73, false}, {VK_SUBTRACT, 74, false},
    {VK_NUMPAD0 + 4, 75, false}, {VK_NUMPAD0 + 5, 76, false}, {VK_NUMPAD0 + 6, 77, false},
    {VK_ADD, 78, false}, {VK_NUMPAD0 + 1, 79, false}, {VK_NUMPAD0 + 2, 80, false},
    {VK_NUMPAD0 + 3, 81, false}, {VK_NUMPAD0, 82, false}, {VK_DECIMAL, 83, false},
    {0x7A, 87, false}, {0x7B, 88, false}, {0x7C, 100, false}, {0x7D, 101, false},
    {0x7E, 102, false}, {VK_HOME, 71, true}, {VK_UP, 72, true}, {VK_PRIOR, 73, true},
    {VK_LEFT, 75, true}, {VK_CLEAR, 76, false}, {VK_RIGHT, 77, true}, {VK_END, 79, true},
    {VK_DOWN, 80, true}, {VK_NEXT, 81, true}, {VK_INSERT, 82, true}, {VK_DELETE, 83, true},
    {VK_DIVIDE, 53, true}, {VK_SNAPSHOT, 55, true}, {VK_LWIN, 91, true}, {VK_RWIN, 92, true},
    {VK_APPS, 93, true}, {VK_LSHIFT, 42, false}, {VK_LCONTROL, 29, false},
    {VK_RCONTROL, 29, true}, {VK_LMENU, 56, false}, {VK_RMENU, 56, true},
};

const ScanEntry* ScanOf(BYTE vk) {
  for (const auto& e : kScan)
    if (e.vk == vk) return &e;
  return nullptr;
}

// Characters of the OEM and digit keys, unshifted and shifted.
struct CharKey {
  BYTE vk;
  char plain;
  char shifted;
};
constexpr CharKey kChars[] = {
    {'0', '0', ')'}, {'1', '1', '!'}, {'2', '2', '@'}, {'3', '3', '#'}, {'4', '4', '$'},
    {'5', '5', '%'}, {'6', '6', '^'}, {'7', '7', '&'}, {'8', '8', '*'}, {'9', '9', '('},
    {VK_OEM_1, ';', ':'}, {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'},
    {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
    {VK_OEM_3, '`', '~'}, {VK_OEM_4, '[', '{'}, {VK_OEM_5, '\\', '|'}, {VK_OEM_6, ']', '}'},
    {VK_OEM_7, '\'', '"'}, {VK_SPACE, ' ', ' '}, {VK_TAB, '\t', '\t'}, {VK_RETURN, '\r', '\r'},
    {VK_BACK, '\b', '\b'}, {VK_ESCAPE, 0x1B, 0x1B},
};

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

// The generic modifier keys follow their left/right variants.
BYTE GenericOf(BYTE vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return vk;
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

UINT ScanCodeOf(BYTE vk) {
  const ScanEntry* s = ScanOf(vk);
  return s ? s->scan : 0;
}

int CharOf(BYTE vk, bool shift) {
  auto& g = G();
  bool ctrl = (g.key_state[VK_CONTROL] & 0x80) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    if (ctrl) return vk - 'A' + 1;
    bool upper = shift != ((g.key_state[VK_CAPITAL] & 1) != 0);
    return upper ? vk : vk + ('a' - 'A');
  }
  if (ctrl) return -1;
  for (const auto& c : kChars)
    if (c.vk == vk) return static_cast<unsigned char>(shift ? c.shifted : c.plain);
  return -1;
}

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

// ---- activation -------------------------------------------------------------------------------

void ActivateWindow(HWND hwnd, WORD how) {
  HWND root, old, owner_root = nullptr, old_focus = nullptr;
  {
    auto lock = LockCore();
    root = RootOf(hwnd);
    Window* w = Find(root);
    if (!w || w->destroying) return;
    old = G().active;
    if (old == root) return;
    G().active = root;
    // The owner remembers its last active pop-up (GetLastActivePopup).
    HWND top = root;
    for (Window* o = Find(top); o && o->owner; o = Find(top)) top = o->owner;
    if (Window* t = Find(top)) {
      t->last_active_popup = root;
      owner_root = top;
    }
    for (HWND f = G().focus; f; f = Find(f) ? Find(f)->parent : nullptr)
      if (f == old) old_focus = G().focus;
  }
  SetWindowPos(root, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (old && IsWindow(old)) {
    Send(old, WM_NCACTIVATE, FALSE, 0);
    Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(root));
  }
  if (old_focus && GetFocus() == old_focus) SetFocus(nullptr);
  if (GetActiveWindow() != root) return;  // a handler activated another window meanwhile
  Send(root, WM_NCACTIVATE, TRUE, 0);
  Send(root, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
  Back().WindowActivated(root);
  if (owner_root) UpdatePublished(owner_root);
}

void ActivateAnother(HWND leaving) {
  HWND next = nullptr;
  {
    auto lock = LockCore();
    auto usable = [&](HWND h) {
      Window* w = Find(h);
      return w && h != leaving && !w->destroying && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
    };
    Window* l = Find(leaving);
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
  Back().WindowActivated(nullptr);
}

// Runs the move loop of a drag by the caption: the window follows the mouse until the button
// comes up (WM_MOVE as it goes).
void RunMoveLoop(HWND hwnd, POINT start) {
  if (Back().BeginMoveDrag(hwnd, start)) return;
  RECT origin;
  if (!GetWindowRect(hwnd, &origin)) return;
  SetCapture(hwnd);
  Send(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  auto move_to = [&](POINT client) {
    POINT screen = client;
    ClientToScreen(hwnd, &screen);
    RECT r;
    GetWindowRect(hwnd, &r);
    SetWindowPos(hwnd, nullptr, origin.left + (screen.x - start.x), origin.top + (screen.y - start.y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  MSG m;
  while (GetCapture() == hwnd && IsWindow(hwnd)) {
    BOOL got = GetMessageA(&m, nullptr, 0, 0);
    if (got <= 0) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (m.hwnd == hwnd && m.message == WM_MOUSEMOVE) {
      move_to(POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)});
    } else if (m.hwnd == hwnd && m.message == WM_LBUTTONUP) {
      move_to(POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)});
      break;
    } else if (m.hwnd == hwnd && (m.message == WM_NCMOUSEMOVE || m.message == WM_NCLBUTTONUP)) {
      // Taken from the desktop before the capture was: a quick click's release among them.
      POINT client{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      ScreenToClient(hwnd, &client);
      move_to(client);
      if (m.message == WM_NCLBUTTONUP) break;
    } else if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
      SetWindowPos(hwnd, nullptr, origin.left, origin.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    } else if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
      // other mouse input is part of the drag
    } else {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  if (IsWindow(hwnd)) Send(hwnd, WM_EXITSIZEMOVE, 0, 0);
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
  UINT msg;
  bool cancel;
  {
    auto lock = LockCore();
    cancel = CancelsPlayback(vk, down);
    msg = KeyMessage(vk, down);
  }
  if (cancel) CancelJournalPlayback();
  InjectKeyMessage(msg, vk, scan, extended);
}

bool DesktopKey(BYTE vk, bool down, UINT scan, bool extended) {
  UINT msg;
  bool cancel;
  {
    auto lock = LockCore();
    cancel = CancelsPlayback(vk, down);
    msg = KeyMessage(vk, down);
  }
  if (cancel) CancelJournalPlayback();
  LPARAM flags = KeyTransition(msg, vk, scan, extended);
  Record(msg, vk, (static_cast<UINT>(flags) >> 16) & 0xFF);
  return CallHooks(WH_KEYBOARD, HC_ACTION, vk, flags) != 0;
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

void WindowMovedByUser(HWND hwnd, const RECT& r) {
  RunOnWindowThread(hwnd, [hwnd, r] {
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

void ActivationLost() {
  HWND active = GetActiveWindow();
  if (active) RunOnWindowThread(active, [active] {
      if (GetActiveWindow() == active) ActivateAnother(active);
    });
}

void WindowActivatedByUser(HWND hwnd) {
  RunOnWindowThread(hwnd, [hwnd] {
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
    if (GetFocus() == hwnd) return old;
    old = GetFocus();
  }
  {
    auto lock = LockCore();
    G().focus = hwnd;
  }
  if (old && IsWindow(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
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
  if (!p || !(p->style & WS_VISIBLE) || p->destroying) return hwnd;
  return p->hwnd;
}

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
  {
    auto lock = LockCore();
    c = CharOf(static_cast<BYTE>(msg->wParam), (G().key_state[VK_SHIFT] & 0x80) != 0);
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

SHORT WINAPI VkKeyScanA(CHAR ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<SHORT>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<SHORT>(0x100 | c);
  if (c == '\n') return static_cast<SHORT>(0x200 | VK_RETURN);
  for (const auto& k : kChars) {
    if (static_cast<unsigned char>(k.plain) == c) return k.vk;
    if (static_cast<unsigned char>(k.shifted) == c) return static_cast<SHORT>(0x100 | k.vk);
  }
  return -1;
}

UINT WINAPI MapVirtualKeyA(UINT code, UINT type) {
  switch (type) {
    case MAPVK_VK_TO_VSC: return ScanCodeOf(static_cast<BYTE>(code));
    case MAPVK_VSC_TO_VK:
    case MAPVK_VSC_TO_VK_EX:
      for (const auto& e : kScan)
        if (e.scan == code && !e.extended) {
          if (type == MAPVK_VSC_TO_VK) return GenericOf(e.vk);
          return e.vk;
        }
      return 0;
    case MAPVK_VK_TO_CHAR: {
      if (code >= 'A' && code <= 'Z') return code;
      for (const auto& k : kChars)
        if (k.vk == code) return static_cast<unsigned char>(k.plain);
      return 0;
    }
    default: return 0;
  }
}
