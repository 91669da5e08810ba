// Test control that needs the core's state.
#include "internal.h"
#include "ui/testing.h"

namespace ui::detail {
// Resets the calling thread's part of the desktop between tests by destroying its top-level
// windows, removing every hook, clearing activation, focus, capture, cursor and key state, and
// emptying its queue. ClickWindow clicks the centre of a window's screen rectangle.
void RemoveAllHooks();
}

namespace ui::testing {

void ResetDesktop() {
  using namespace ui::detail;
  std::vector<HWND> mine;
  {
    auto lock = LockCore();
    DWORD me = win32::CurrentThreadId();
    for (HWND h : G().top_level)
      if (Find(h)->thread_id == me) mine.push_back(h);
  }
  // Destroyed after the core lock is released, since DestroyWindow takes it itself and sends
  // messages.
  for (HWND h : mine) DestroyWindow(h);
  RemoveAllHooks();
  auto lock = LockCore();
  auto& g = G();
  g.active = g.focus = g.capture = g.last_click_hwnd = nullptr;
  g.cursor = POINT{0, 0};
  std::fill(std::begin(g.key_down), std::end(g.key_down), BYTE{0});
  std::fill(std::begin(g.key_state), std::end(g.key_state), BYTE{0});
  g.alt_used = false;
  if (auto q = QueueFor(win32::CurrentThreadId())) {
    q->posted.clear();
    q->input.clear();
    q->timers.clear();
    q->quit = false;
  }
}

}  // namespace ui::testing

namespace ui::testing {
void ClickWindow(HWND hwnd) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return;
  Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}
}  // namespace ui::testing
