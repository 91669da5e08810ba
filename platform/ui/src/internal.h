// The window core's state. Everything here is guarded by win32::DispatcherLock(), the lock
// of the dispatcher the message queues wait on; window procedures, hooks and the back end are
// always called with it released.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/backend.h"
#include "ui/user32.h"
#include "win32/clock.h"
#include "win32/detail.h"
#include "win32/object.h"

namespace ui::detail {

using Lock = std::unique_lock<std::mutex>;
inline Lock LockCore() { return Lock(win32::DispatcherLock()); }

// A set of rectangles without overlap (an update region).
class Region {
 public:
  bool Empty() const { return rects_.empty(); }
  void Clear() { rects_.clear(); }
  void Add(const RECT& r);
  void Subtract(const RECT& r);
  void Intersect(const RECT& r);
  void Offset(int dx, int dy);
  RECT Bounds() const;
  const std::vector<RECT>& Rects() const { return rects_; }

 private:
  std::vector<RECT> rects_;
};

bool RectEmpty(const RECT& r);
RECT RectIntersect(const RECT& a, const RECT& b);

struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int cls_extra = 0;
  int wnd_extra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON icon_small = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::string menu_name;
  ATOM atom = 0;
};

struct Window {
  HWND hwnd = nullptr;
  DWORD thread_id = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;        // null for top-level windows
  HWND owner = nullptr;         // top-level windows only
  std::vector<HWND> children;   // z-order, topmost first
  RECT rect{};                  // window rectangle relative to the parent's client origin
  std::string text;
  UINT_PTR id = 0;              // the control identifier (the menu argument of a child)
  HINSTANCE instance = nullptr;
  LONG_PTR user_data = 0;
  std::vector<BYTE> extra;
  std::map<std::string, HANDLE> props;
  HWND last_active_popup = nullptr;
  Region update;                // client coordinates
  bool erase = false;
  bool internal_paint = false;
  bool destroying = false;
  bool created = false;         // WM_NCCREATE and WM_CREATE done
  ULONG_PTR remote_id = 0;      // published id of a top-level window
  std::set<UINT> allowed_across;  // messages other processes may post (ChangeWindowMessageFilterEx)
};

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

struct Globals {
  std::unordered_map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> top_level;  // z-order, topmost first
  std::map<std::string, std::shared_ptr<WindowClass>> classes;  // lower-case names
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  ULONG_PTR next_hwnd = 0x10000;
  ATOM next_atom = 0xC000;
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  POINT cursor{};
  BYTE key_down[256] = {};    // async key state
  BYTE key_state[256] = {};   // state as messages are retrieved (bit 7 down, bit 0 toggled)
  // Double click tracking.
  HWND last_click_hwnd = nullptr;
  UINT last_click_msg = 0;
  DWORD last_click_time = 0;
  POINT last_click_pt{};
  std::uint64_t next_input_seq = 1;
  bool alt_used = false;      // a key went down while Alt was held
  DrawingHooks drawing;
};

Globals& G();  // core lock held by the caller

using win32::detail::Fail;

HWND WindowAt(POINT screen);  // core lock: the deepest visible enabled window there

Window* Find(HWND hwnd);                       // core lock
std::shared_ptr<ThreadQueue> QueueFor(DWORD tid);  // core lock; null when the thread has none
std::shared_ptr<ThreadQueue> MyQueue();        // creates the calling thread's queue

// Geometry (core lock).
POINT ClientOrigin(const Window* w);  // screen position of the client area's top-left
RECT ScreenRect(const Window* w);     // window rectangle in screen coordinates
RECT NonClientInsets(DWORD style, DWORD ex_style);
RECT ClientRectLocal(const Window* w);   // client rectangle in client coordinates
bool VisibleChain(const Window* w);
HWND RootOf(HWND hwnd);
TopLevelInfo InfoOf(const Window* w);

// Messages.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool sent_here);
void ProcessSent();  // handles the sent messages waiting for the calling thread
// Runs `action` on `hwnd`'s thread (at once when that is the calling thread); false when gone.
bool RunOnWindowThread(HWND hwnd, std::function<void()> action);
void Kick(const std::shared_ptr<ThreadQueue>& q);  // core lock
void Announce(DWORD tid, UINT bits);                 // core lock; to that thread's queue
void DropWindowFromQueues(HWND hwnd);              // core lock

// Painting (core lock).
void InvalidateLocked(Window* w, const RECT* client_rect, bool erase, bool children);

// Input stream: called on the queue's own thread when an input event is taken.
bool CookInput(InputEvent& e, MSG* out, bool remove);
void StepPlayback();  // the calling thread drives a journal playback

// Hooks.
bool HasHooks(int type);
LRESULT CallHooks(int type, int code, WPARAM wparam, LPARAM lparam);
void CancelJournalPlayback();  // no lock
// True (with the reason) when the process sits in a desktop session that its back end does
// not reach: a Wayland-only session without X11.
bool DesktopOutOfReach(std::string* why);

// Activation (no lock).
void ActivateWindow(HWND hwnd, WORD how);
void ActivateAnother(HWND leaving);

// Cross-process windows.
void PublishWindow(HWND hwnd);   // no lock
void UnpublishWindow(ULONG_PTR remote_id);
void UpdatePublished(HWND hwnd); // no lock
bool IsRemote(HWND hwnd);
HWND FindRemote(LPCSTR class_name, LPCSTR title);
BOOL PostRemote(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL ShowRemote(HWND hwnd, int cmd);
BOOL ForegroundRemote(HWND hwnd);
HWND LastActivePopupRemote(HWND hwnd);
BOOL IsRemoteWindow(HWND hwnd);

// Keyboard layout.
UINT ScanCodeOf(BYTE vk);
int CharOf(BYTE vk, bool shift);

Backend& Back();

// The notification-area icons of a window that is being destroyed go with it (no lock).
void TrayWindowGone(HWND hwnd);

}  // namespace ui::detail
