// Test controls of the window layer (ui/testing.h): the headless screen, injected input, message
// pumps, answers to modal loops and the desktop reset. Only tests and demo programs link this
// library; product code has no test path through it.
//
// Modal loops are answered through the idle message they send (WM_ENTERIDLE, with the modal
// window as lParam): a WH_CALLWNDPROC hook for every thread sees it and runs the next queued
// action there, on the thread whose loop is idle.
#include <chrono>
#include <deque>
#include <mutex>

#include "../src/internal.h"
#include "headless_backend.h"
#include "ui/testing.h"

namespace ui::detail {
void RemoveAllHooks();
}

namespace ui::testing {
namespace {

// Holds the queue of pending answers to modal loops and the one hook that serves them. The lock
// guards both, because the hook runs on whichever thread's loop goes idle while tests queue from
// their own thread.
struct IdleActions {
  std::mutex lock;
  std::deque<std::function<bool(HWND)>> actions;
  HHOOK hook = nullptr;
};
IdleActions& Idle() {
  // Allocated once and never freed, so it outlives static destructors and a hook call late in
  // process exit still finds it.
  static auto* a = new IdleActions;
  return *a;
}

LRESULT CALLBACK WatchIdle(int code, WPARAM wparam, LPARAM lparam) {
  HHOOK self;
  {
    // The hook handle is read under the lock before anything else, because CallNextHookEx at the
    // end needs it whatever the message turns out to be.
    std::lock_guard<std::mutex> hold(Idle().lock);
    self = Idle().hook;
  }
  const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lparam);
  // Only the idle notice of a modal loop triggers an action; its lParam carries the modal window,
  // which is what the action receives.
  if (code == HC_ACTION && cwp != nullptr && cwp->message == WM_ENTERIDLE) {
    HWND modal = reinterpret_cast<HWND>(cwp->lParam);
    std::function<bool(HWND)> action;
    {
      std::lock_guard<std::mutex> hold(Idle().lock);
      if (!Idle().actions.empty()) {
        action = std::move(Idle().actions.front());
        Idle().actions.pop_front();
      }
    }
    // Off the queue while it runs: a modal loop it opens sees the next action.
    if (action && !action(modal)) {
      std::lock_guard<std::mutex> hold(Idle().lock);
      // An action that returns false goes back to the front, so the same action is tried again at
      // the next idle message rather than the one queued after it.
      Idle().actions.push_front(std::move(action));
    }
  }
  return CallNextHookEx(self, code, wparam, lparam);
}

// Caller holds Idle().lock.
void InstallWatchLocked() {
  // One hook for every thread (no module, thread id 0), installed only when none is held, so
  // repeated calls queue actions without stacking hooks.
  if (Idle().hook == nullptr) Idle().hook = SetWindowsHookExA(WH_CALLWNDPROC, WatchIdle, nullptr, 0);
}

}  // namespace

// Actions run in the order queued, at most one per idle message, and each is dropped once it
// returns true.
void WhenModalIdle(std::function<bool(HWND modal)> action) {
  std::lock_guard<std::mutex> hold(Idle().lock);
  InstallWatchLocked();
  Idle().actions.push_back(std::move(action));
}

void ClearModalIdle() {
  std::lock_guard<std::mutex> hold(Idle().lock);
  // Drops pending actions but leaves the hook installed; later idle messages find an empty queue
  // and are only passed on.
  Idle().actions.clear();
}

void UseHeadless(int width, int height, Edge taskbar, int thickness) {
  SetBackend(std::make_unique<HeadlessBackend>(width, height, taskbar, thickness));
}

void MouseMove(int x, int y) { input::MouseMove(POINT{x, y}); }
void MouseDown(int x, int y, input::Button b) { input::MouseButton(b, true, POINT{x, y}); }
void MouseUp(int x, int y, input::Button b) { input::MouseButton(b, false, POINT{x, y}); }
void Click(int x, int y, input::Button b) {
  MouseMove(x, y);
  MouseDown(x, y, b);
  MouseUp(x, y, b);
}
void DoubleClick(int x, int y, input::Button b) {
  Click(x, y, b);
  Click(x, y, b);
}
void KeyDown(BYTE vk) { input::Key(vk, true); }
void KeyUp(BYTE vk) { input::Key(vk, false); }
void KeyStroke(BYTE vk) {
  KeyDown(vk);
  KeyUp(vk);
}

void ClickWindow(HWND hwnd) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return;
  // Clicks the centre of the window rectangle in screen coordinates; (10,10)-(31,21) gives
  // (20,15). A failed GetWindowRect sends nothing.
  Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

namespace {
// Null when the current backend is not the headless one, so the tray helpers below report false or
// do nothing on any other backend.
HeadlessBackend* Headless() { return dynamic_cast<HeadlessBackend*>(&CurrentBackend()); }
}  // namespace

bool TrayIconRect(HWND owner, UINT id, RECT* out) {
  HeadlessBackend* h = Headless();
  if (!h) return false;
  for (const auto& icon : h->TrayIcons())
    if (icon.owner == owner && icon.id == id) {
      // out may be null to ask only whether the icon exists.
      if (out) *out = icon.rect;
      return true;
    }
  return false;
}

bool TrayClick(HWND owner, UINT id, input::Button button) {
  RECT r;
  if (!TrayIconRect(owner, id, &r)) return false;
  POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  // In the Win32 numbering each button's up message is its down message plus one, which the third
  // TrayMouse call relies on.
  UINT down = button == input::Button::Left ? WM_LBUTTONDOWN : button == input::Button::Right ? WM_RBUTTONDOWN
                                                                                              : WM_MBUTTONDOWN;
  input::TrayMouse(owner, id, WM_MOUSEMOVE, at);
  input::TrayMouse(owner, id, down, at);
  input::TrayMouse(owner, id, down + 1, at);
  return true;
}

bool TrayDoubleClick(HWND owner, UINT id) {
  // The second click is sent only if the first found the icon; these are two plain clicks, with no
  // double-click message of their own.
  return TrayClick(owner, id, input::Button::Left) && TrayClick(owner, id, input::Button::Left);
}

void SetTrayAvailable(bool available) {
  if (HeadlessBackend* h = Headless()) h->SetTrayAvailable(available);
}

void SetDesktopWatchRefused(bool refused) {
  if (HeadlessBackend* h = Headless()) h->SetRefuseDesktopWatch(refused);
}

void PumpMessages() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // The quit message is posted again and pumping stops, so an outer loop still receives
      // WM_QUIT.
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms) {
  // Real time, not the tick clock: tests move the ticks while this runs.
  auto start = std::chrono::steady_clock::now();
  while (!done()) {
    PumpMessages();
    // Checked again right after pumping, so a condition met by a dispatched message returns true
    // even when the timeout has also run out.
    if (done()) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeout_ms)) return false;
    // Waits at most 10 ms, or until any input arrives, so the loop does not spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

void ResetDesktop() {
  using namespace ui::detail;
  std::vector<HWND> mine;
  {
    // Only the calling thread's top-level windows are collected under the core lock; they are
    // destroyed after the lock is released.
    auto lock = LockCore();
    DWORD me = win32::CurrentThreadId();
    for (HWND h : G().top_level)
      if (Find(h)->thread_id == me) mine.push_back(h);
  }
  for (HWND h : mine) DestroyWindow(h);
  RemoveAllHooks();
  {
    // Our own watch went with the other hooks; it comes back with the next queued action.
    std::lock_guard<std::mutex> hold(Idle().lock);
    Idle().hook = nullptr;
    if (!Idle().actions.empty()) InstallWatchLocked();
  }
  auto lock = LockCore();
  auto& g = G();
  // Clears the input state so the next test starts with no active, focused or capturing window,
  // the cursor at the origin and no key held.
  g.active = g.focus = g.capture = g.last_click_hwnd = nullptr;
  g.cursor = POINT{0, 0};
  std::fill(std::begin(g.key_down), std::end(g.key_down), BYTE{0});
  std::fill(std::begin(g.key_state), std::end(g.key_state), BYTE{0});
  g.alt_used = false;
  // Only the calling thread's queue is emptied: posted messages, input, timers and a pending quit.
  if (auto q = QueueFor(win32::CurrentThreadId())) {
    q->posted.clear();
    q->input.clear();
    q->timers.clear();
    q->quit = false;
  }
}

res::DialogTemplate SampleDialogTemplate() {
  using res::DialogItemTemplate;
  using res::DialogTemplate;
  DialogTemplate t;
  // The sizes and positions below are dialog units, which are turned into pixels from the dialog
  // font when the dialog is created.
  t.style = WS_POPUP | DS_MODALFRAME | DS_SETFONT;
  t.cx = 132;
  t.cy = 103;
  t.font_face = "MS Sans Serif";
  t.font_size = 8;
  const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE;
  t.items = {
      DialogItemTemplate{"STATIC", "COM :", IDC_STATIC, 12, 6, 109, 8, SS_LEFT | WS_VISIBLE},
      DialogItemTemplate{"COMBOBOX", "", 1002, 12, 18, 110, 57, list},
      DialogItemTemplate{"STATIC", "Show Dialog ShortCut :", IDC_STATIC, 12, 42, 109, 8, SS_LEFT | WS_VISIBLE},
      DialogItemTemplate{"COMBOBOX", "", 1003, 12, 54, 110, 66, list},
      DialogItemTemplate{"STATIC", "", IDC_STATIC, 0, 77, 132, 1, SS_ETCHEDHORZ | WS_VISIBLE},
      DialogItemTemplate{"BUTTON", "OK", IDOK, 20, 84, 46, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE},
      DialogItemTemplate{"BUTTON", "Cancel", IDCANCEL, 70, 84, 43, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE},
  };
  return t;
}

// Joins the two parts with a forward slash and does not check either one; ("out", "a.png") gives
// "out/a.png".
std::string OutputPath(const char* folder, const char* name) {
  std::string path = folder;
  path += '/';
  path += name;
  return path;
}

}  // namespace ui::testing
