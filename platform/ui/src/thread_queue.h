// A thread's message queue and what it holds: sent messages, posted messages, input and timers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "ui/user32.h"
#include "win32/object.h"

namespace ui::detail {

// A message another thread sent (or an action another thread asked this one to run).
struct SentMessage : win32::Waitable {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  std::function<void()> action;  // instead of a message, when set
  bool async = false;            // nobody waits for the result
  LRESULT result = 0;
  bool done = false;             // core lock
  bool IsSignaledFor(DWORD) const override { return done; }
};

// One input event from the desktop stream, queued for the thread of the window it reaches.
struct InputEvent {
  enum Kind { Mouse, Key } kind = Mouse;
  UINT msg = 0;        // raw: WM_MOUSEMOVE, WM_LBUTTONDOWN ..., WM_KEYDOWN/UP or SYS variants
  HWND hwnd = nullptr; // target (mouse: the window under the cursor or the capture)
  POINT pt{};          // screen
  WPARAM wparam = 0;   // keys: virtual key
  LPARAM lparam = 0;   // keys: keystroke flags
  DWORD time = 0;
  bool captured = false;
  std::uint64_t seq = 0;  // identifies the event while the queue is unlocked
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  TIMERPROC proc;
  std::uint64_t due;
};

// A thread's message queue. A wait on it wakes for input that is new since the thread last
// looked (PeekMessage, GetMessage, GetQueueStatus, or a wait that reported it), as on Windows:
// input left in the queue (outside a filter, a timer nobody takes) never wakes a wait again,
// so no loop of waits and narrower looks can spin. Sent messages are the exception: they wake
// every wait that asks for them until they are handled, so a sender is never left blocked.
// All members: core lock.
class ThreadQueue : public win32::Waitable {
 public:
  explicit ThreadQueue(DWORD tid) : tid_(tid) {}
  bool IsSignaledFor(DWORD tid) const override;
  // A satisfied wait has seen what woke it.
  void Acquire(DWORD) override;

  // Status bits (QS_*) of what is waiting now.
  UINT Status() const;
  // The bits of Status() that are new since the thread last looked.
  UINT NewStatus() const;
  // The thread looks at its whole queue: nothing waiting now is new any more.
  void Look();
  // Something of `bits` arrived; waits for it wake.
  void Announce(UINT bits);
  // Earliest tick at which a timer (QS_TIMER in `mask`) or playback (QS_KEY) not yet seen
  // comes due (UINT64_MAX: none).
  std::uint64_t NextDue(UINT mask) const;

  const DWORD tid_;
  bool alive = true;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<MSG> posted;
  std::deque<InputEvent> input;
  std::vector<Timer> timers;
  bool quit = false;
  int quit_code = 0;
  UINT wake_mask = QS_ALLINPUT;
  bool kick = false;              // wakes a wait once (timers changed from another thread)
  bool woke_for_input = false;    // the last satisfied wait saw new input (not only a kick)
  UINT changed = 0;               // QS_* bits that arrived since the last look
  std::uint64_t timers_seen = 0;  // timers due up to this tick have been seen
  std::uint64_t playback_seen = 0;
  std::uint64_t playback_due = 0; // journal playback's next event, when this thread drives it
  bool drives_playback = false;
  std::vector<std::shared_ptr<SentMessage>> receiving;  // sent messages being handled
};

}  // namespace ui::detail
