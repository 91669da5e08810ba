// Thread message queues: sent, posted and input messages, WM_PAINT and WM_TIMER synthesis,
// retrieval with filters, and the waits on a queue.
#include <algorithm>
#include <limits>

#include "internal.h"
#include "win32/nocase.h"

namespace ui::detail {

namespace {

// Gives each thread a queue, created on first use by MyQueue, registered in G().queues and torn
// down by a thread_local QueueOwner when the thread ends. A cross-thread send places a SentMessage
// in the target's sent list and the sender waits in WaitWithQueue, running what is sent to it
// meanwhile, while the target runs the message in ProcessSent. TakeMessage makes one ordered pass
// over sent, posted, input, quit, paint and timer work; paint and timer messages are synthesized
// from window and timer state rather than stored. Status bits, the changed mask and the seen times
// separate what is waiting from what is new and drive wakeups through wake_mask; kNever marks no
// pending deadline.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Removes the calling thread's queue when the thread ends: whoever still waits on a message
// sent to it gets 0, and the thread's windows are gone without messages.
struct QueueOwner {
  // Set by MyQueue on the thread's first queue use; empty on a thread that never used one, so the
  // destructor then does nothing.
  std::shared_ptr<ThreadQueue> queue;
  ~QueueOwner() {
    if (!queue) return;
    // Top-level windows of the dying thread are collected under the lock but removed after it is
    // released, since RemoveOrphan takes the lock itself.
    std::vector<HWND> orphans;
    {
      auto lock = LockCore();
      queue->alive = false;
      // Marking each pending send done wakes its sender with the result the SentMessage already
      // holds; clearing alive makes later sends and posts to this thread fail.
      for (auto& s : queue->sent) s->done = true;
      queue->sent.clear();
      G().queues.erase(queue->tid_);
      for (auto& [h, w] : G().windows)
        if (w->thread_id == queue->tid_ && w->parent == nullptr) orphans.push_back(h);
      win32::NotifyWaitersLocked();
    }
    for (HWND h : orphans) RemoveOrphan(h);
  }
  static void RemoveOrphan(HWND hwnd);
};
thread_local QueueOwner t_queue;

// Whether the filter range lo..hi takes any message of a..b.
bool RangeMeets(UINT lo, UINT hi, UINT a, UINT b) {
  // A 0..0 filter means no filter, and an inverted filter is treated as meeting any range, leaving
  // the decision to the later InRange check. Example: lo=WM_KEYFIRST, hi=WM_KEYLAST against the
  // mouse range gives false, so mouse input is skipped uncooked.
  if (lo == 0 && hi == 0) return true;
  if (lo <= hi) return lo <= b && a <= hi;
  return true;
}

bool InRange(UINT msg, UINT lo, UINT hi) {
  if (lo == 0 && hi == 0) return true;
  // Example: lo=0x200, hi=0x100 takes 0x300 and 0x50 but not 0x150.
  if (lo <= hi) return msg >= lo && msg <= hi;
  return msg >= lo || msg <= hi;  // an inverted range takes everything outside it
}

// The window filter of PeekMessage: null takes all, -1 only thread messages, else the window
// and its descendants.
bool MatchesWindow(HWND target, HWND filter) {
  if (filter == nullptr) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return target == nullptr;
  // Walks from the target up the parent chain; a target Find does not know never matches a window
  // filter.
  for (Window* w = Find(target); w; w = w->parent ? Find(w->parent) : nullptr)
    if (w->hwnd == filter) return true;
  return false;
}

bool NeedsPaint(const Window* w) {
  // A window needs WM_PAINT while it has an update region or a pending internal paint,
  // VisibleChain holds and it is not being destroyed; only changing those stops the message.
  return (!w->update.Empty() || w->internal_paint) && VisibleChain(w) && !w->destroying;
}

// Pre-order: a parent paints before its children.
HWND FindPaint(const std::vector<HWND>& list, DWORD tid, HWND filter) {
  for (HWND h : list) {
    Window* w = Find(h);
    // An invisible window hides its whole subtree; a visible window of another thread is not
    // returned, but its children are still searched, as they may belong to this thread.
    if (!w || !(w->style & WS_VISIBLE)) continue;
    if (w->thread_id == tid && NeedsPaint(w) && MatchesWindow(h, filter)) return h;
    if (HWND c = FindPaint(w->children, tid, filter)) return c;
  }
  return nullptr;
}

}  // namespace

void QueueOwner::RemoveOrphan(HWND hwnd) {
  // Collects hwnd and all its descendants with an explicit stack, then unlinks the root from the
  // top-level list and clears focus, active and capture if any points into the subtree.
  std::vector<HWND> all;
  {
    auto lock = LockCore();
    std::vector<HWND> stack{hwnd};
    while (!stack.empty()) {
      HWND h = stack.back();
      stack.pop_back();
      Window* w = Find(h);
      if (!w) continue;
      all.push_back(h);
      for (HWND c : w->children) stack.push_back(c);
    }
    auto& g = G();
    g.top_level.erase(std::remove(g.top_level.begin(), g.top_level.end(), hwnd), g.top_level.end());
    for (HWND h : all) {
      if (g.focus == h) g.focus = nullptr;
      if (g.active == h) g.active = nullptr;
      if (g.capture == h) g.capture = nullptr;
    }
  }
  ULONG_PTR remote = 0;
  {
    auto lock = LockCore();
    // remote_id is read before the windows are erased from the map; the unpublish and the back
    // end's notice follow outside the lock.
    if (Window* w = Find(hwnd)) remote = w->remote_id;
    for (HWND h : all) {
      DropWindowFromQueues(h);
      G().windows.erase(h);
    }
  }
  if (remote) UnpublishWindow(remote);
  Back().WindowDestroyed(hwnd);
}

UINT ThreadQueue::Status() const {
  // Reports what is waiting now, seen or not, and reads G() for paint, so it needs the core lock.
  // Input events set QS_KEY, QS_MOUSEMOVE or QS_MOUSEBUTTON by kind, and due timers or a due
  // playback step count too.
  UINT bits = 0;
  if (!sent.empty()) bits |= QS_SENDMESSAGE;
  if (!posted.empty() || quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  for (const auto& e : input) {
    if (e.kind == InputEvent::Key)
      bits |= QS_KEY;
    else
      bits |= e.msg == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON;
  }
  if (drives_playback && win32::clock::Now64() >= playback_due) bits |= QS_KEY;
  std::uint64_t now = win32::clock::Now64();
  for (const auto& t : timers)
    if (t.due <= now) bits |= QS_TIMER;
  if (FindPaint(G().top_level, tid_, nullptr)) bits |= QS_PAINT;
  return bits;
}

UINT ThreadQueue::NewStatus() const {
  // Only what is new since Look or Acquire: bits Announce set, pending sends, and timers or
  // playback due after the last seen time, masked by Status so a bit counts only while still
  // waiting. Example: a timer due at 1000 with timers_seen 900 and now 1005 is new; after Look at
  // 1005 it is not, though Status still reports it.
  UINT bits = changed;
  if (!sent.empty()) bits |= QS_SENDMESSAGE;
  std::uint64_t now = win32::clock::Now64();
  for (const auto& t : timers)
    if (t.due > timers_seen && t.due <= now) bits |= QS_TIMER;
  if (drives_playback && playback_due > playback_seen && playback_due <= now) bits |= QS_KEY;
  return bits & Status();
}

void ThreadQueue::Look() {
  // Called at the start of each TakeMessage pass: whatever is waiting then stops being new, so a
  // later wait sleeps until something else arrives.
  changed = 0;
  timers_seen = playback_seen = win32::clock::Now64();
}

void ThreadQueue::Announce(UINT bits) {
  changed |= bits;
  win32::NotifyWaitersLocked(*this);
}

std::uint64_t ThreadQueue::NextDue(UINT mask) const {
  // Timers and playback falling due announce nothing, so the wait uses this deadline to wake
  // itself; only deadlines after the last seen time count.
  std::uint64_t next = kNever;
  if (mask & QS_TIMER)
    for (const auto& t : timers)
      if (t.due > timers_seen) next = std::min(next, t.due);
  if ((mask & QS_KEY) && drives_playback && playback_due > playback_seen) next = std::min(next, playback_due);
  return next;
}

bool ThreadQueue::IsSignaledFor(DWORD tid) const {
  // Only the owning thread sees its queue signaled; a kick wakes it even with nothing new.
  if (tid != tid_) return false;
  return kick || (NewStatus() & wake_mask) != 0;
}

void ThreadQueue::Acquire(DWORD) {
  // Runs when a wait is satisfied by this queue: woke_for_input tells WaitWithQueue whether input
  // or only a kick woke it, and the new bits of wake_mask are consumed so the next wait does not
  // return at once for the same work.
  kick = false;
  woke_for_input = (NewStatus() & wake_mask) != 0;
  changed &= ~wake_mask;
  std::uint64_t now = win32::clock::Now64();
  if (wake_mask & QS_TIMER) timers_seen = now;
  if (wake_mask & QS_KEY) playback_seen = now;
}

std::shared_ptr<ThreadQueue> QueueFor(DWORD tid) {
  auto it = G().queues.find(tid);
  return it == G().queues.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadQueue> MyQueue() {
  // t_queue is thread-local, so this path needs no lock; the queue is built before the lock is
  // taken and registered under it.
  if (t_queue.queue) return t_queue.queue;
  auto q = std::make_shared<ThreadQueue>(win32::CurrentThreadId());
  auto lock = LockCore();
  G().queues[q->tid_] = q;
  t_queue.queue = q;
  return q;
}

void Kick(const std::shared_ptr<ThreadQueue>& q) {
  // Wakes a waiting owner without adding status, so WaitWithQueue recomputes its deadline;
  // SetTimer uses this after a timer changes.
  q->kick = true;
  win32::NotifyWaitersLocked(*q);
}

void Announce(DWORD tid, UINT bits) {
  if (auto q = QueueFor(tid)) q->Announce(bits);
}

void DropWindowFromQueues(HWND hwnd) {
  // Removes posted messages, input events and timers aimed at hwnd from every thread's queue, then
  // wakes all waiters so they recheck; the caller holds the core lock.
  for (auto& [tid, q] : G().queues) {
    auto& p = q->posted;
    p.erase(std::remove_if(p.begin(), p.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }), p.end());
    auto& in = q->input;
    in.erase(std::remove_if(in.begin(), in.end(), [hwnd](const InputEvent& e) { return e.hwnd == hwnd; }),
             in.end());
    auto& t = q->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [hwnd](const Timer& x) { return x.hwnd == hwnd; }), t.end());
  }
  win32::NotifyWaitersLocked();
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool sent_here) {
  WNDPROC proc;
  {
    // The procedure is read under the lock and called without it, so it may send, post or destroy
    // windows. WH_CALLWNDPROC hooks get wParam 1 for a call from the sending thread itself and 0
    // from ProcessSent.
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
    proc = w->proc;
  }
  if (HasHooks(WH_CALLWNDPROC)) {
    CWPSTRUCT cwp{lparam, wparam, msg, hwnd};
    CallHooks(WH_CALLWNDPROC, HC_ACTION, sent_here ? 1 : 0, reinterpret_cast<LPARAM>(&cwp));
  }
  return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

void ProcessSent() {
  auto q = MyQueue();
  // Takes one sent message at a time under the lock and runs it unlocked, so sends arriving
  // meanwhile are handled by the same loop; receiving is a stack whose top ReplyMessage answers.
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      auto lock = LockCore();
      if (q->sent.empty()) return;
      s = q->sent.front();
      q->sent.pop_front();
      q->receiving.push_back(s);
    }
    LRESULT result = 0;
    // An action from RunOnWindowThread runs in place of a window procedure and answers 0.
    if (s->action)
      s->action();
    else
      result = CallProc(s->hwnd, s->msg, s->wparam, s->lparam, false);
    auto lock = LockCore();
    q->receiving.pop_back();
    // If ReplyMessage already answered, the procedure's own result is dropped and the sender is
    // not notified again.
    if (!s->done) {
      s->result = result;
      s->done = true;
      win32::NotifyWaitersLocked(*s);
    }
  }
}

namespace {

// Waits for `objects` or for the calling thread's queue to hold input of `mask`, at most
// `timeout` ms on the tick clock. Returns the index of the object, objects.size() for input,
// or WAIT_TIMEOUT.
DWORD WaitWithQueue(std::vector<std::shared_ptr<win32::Waitable>> objects, bool wait_all,
                    DWORD timeout, UINT mask) {
  // The queue goes last in the object list, so a result of n means the queue woke the wait. Each
  // round sets wake_mask and shortens the wait to the next timer or playback deadline, capped at
  // 0x7FFFFFFF ms.
  auto q = MyQueue();
  const DWORD start = win32::clock::Now();
  const size_t n = objects.size();
  objects.push_back(q);
  for (;;) {
    DWORD left = win32::clock::Remaining(start, timeout);
    {
      auto lock = LockCore();
      q->wake_mask = mask;
      std::uint64_t due = q->NextDue(mask);
      if (due != kNever) {
        std::uint64_t now = win32::clock::Now64();
        // Example: a timer due at 1500 with now 1200 and 1000 ms left makes this round wait 300
        // ms.
        DWORD until = due <= now ? 0 : static_cast<DWORD>(std::min<std::uint64_t>(due - now, 0x7FFFFFFF));
        left = std::min(left, until);
      }
    }
    DWORD r;
    if (wait_all && n > 0) {
      // All handles, or any input: the input test first, then the handles without waiting.
      r = win32::WaitForObjects({q}, false, 0);
      if (r == WAIT_OBJECT_0) return static_cast<DWORD>(n);
      std::vector<std::shared_ptr<win32::Waitable>> handles(objects.begin(), objects.begin() + static_cast<long>(n));
      // Waiting for the handles at most 10 ms per round bounds how late input is noticed while
      // every handle must be signaled.
      r = win32::WaitForObjects(handles, true, std::min<DWORD>(left, 10));
      if (r == WAIT_OBJECT_0) return 0;
    } else {
      r = win32::WaitForObjects(objects, false, left);
      if (r != WAIT_TIMEOUT && r != WAIT_FAILED) {
        if (r - WAIT_OBJECT_0 < n) return r - WAIT_OBJECT_0;
        auto lock = LockCore();
        // woke_for_input was set by Acquire when the queue satisfied this wait.
        if (q->woke_for_input) return static_cast<DWORD>(n);
        continue;  // a kick without input: compute the deadline again
      }
    }
    // A round that ended with time still left loops, as it may have ended early at a timer
    // deadline.
    if (win32::clock::Remaining(start, timeout) == 0) return WAIT_TIMEOUT;
  }
}

struct Found {
  enum Kind { None, Posted, Input, Quit, Paint, Timer } kind = None;
  MSG msg{};
};

// One pass over the queue in Windows order: posted, input, quit, paint, timer.
bool TakeMessage(MSG* out, HWND filter, UINT lo, UINT hi, UINT flags) {
  // Sent messages run before each pass, and if one arrives after that the pass restarts, so sends
  // always go first; of posted messages the first passing both filters is taken, in posting order.
  auto q = MyQueue();
  const bool remove = (flags & PM_REMOVE) != 0;
  for (;;) {
    ProcessSent();
    StepPlayback();
    Lock lock = LockCore();
    if (!q->sent.empty()) continue;
    q->Look();
    // Posted messages.
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!InRange(it->message, lo, hi) || !MatchesWindow(it->hwnd, filter)) continue;
      *out = *it;
      if (remove) q->posted.erase(it);
      return true;
    }
    // Input: cooked on this thread (hit testing, hooks) with the lock released.
    bool retry = false;
    for (size_t i = 0; i < q->input.size(); ++i) {
      InputEvent e = q->input[i];
      bool key = e.kind == InputEvent::Key;
      // Events whose message class the filter range cannot meet are skipped uncooked; mouse events
      // pass if either the client or the nonclient mouse range can.
      if (key ? !RangeMeets(lo, hi, WM_KEYFIRST, WM_KEYLAST)
              : !RangeMeets(lo, hi, WM_MOUSEFIRST, WM_MOUSELAST) &&
                    !RangeMeets(lo, hi, WM_NCMOUSEMOVE, WM_NCRBUTTONDBLCLK))
        continue;
      lock.unlock();
      MSG m{};
      bool keep = CookInput(e, &m, remove);
      lock.lock();
      // The queue may have changed while unlocked, so the event is found again by seq, and may be
      // gone.
      auto at = std::find_if(q->input.begin(), q->input.end(),
                             [&](const InputEvent& x) { return x.seq == e.seq; });
      if (!keep) {  // swallowed by a hook, or reaching nobody
        if (at != q->input.end()) q->input.erase(at);
        retry = true;
        break;
      }
      // The range and window test needs the cooked message and its target, so it comes after
      // cooking; without PM_REMOVE the event stays for the next call.
      if (!InRange(m.message, lo, hi) || !MatchesWindow(m.hwnd, filter)) continue;
      if (remove && at != q->input.end()) q->input.erase(at);
      *out = m;
      return true;
    }
    if (retry) continue;
    // Quit.
    if (q->quit && InRange(WM_QUIT, lo, hi) && filter == nullptr) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0, win32::clock::Now(), G().cursor};
      // Quit comes from a flag, not the posted list, so it follows posted messages and input and
      // needs a null window filter; without PM_REMOVE the flag stays.
      if (remove) q->quit = false;
      return true;
    }
    // Paint.
    if (InRange(WM_PAINT, lo, hi)) {
      // WM_PAINT is synthesized each pass and never removed here; it keeps coming until the window
      // stops needing paint.
      if (HWND h = FindPaint(G().top_level, q->tid_, filter)) {
        *out = MSG{h, WM_PAINT, 0, 0, win32::clock::Now(), G().cursor};
        return true;
      }
    }
    // Timers: the earliest due one; taking it restarts its interval (they never pile up).
    if (InRange(WM_TIMER, lo, hi)) {
      std::uint64_t now = win32::clock::Now64();
      Timer* best = nullptr;
      for (auto& t : q->timers)
        if (t.due <= now && MatchesWindow(t.hwnd, filter) && (!best || t.due < best->due)) best = &t;
      if (best) {
        *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc),
                   static_cast<DWORD>(now), G().cursor};
        // Example: interval 100, due 1000, taken at 1350: the next due is 1450, so three missed
        // intervals yield one WM_TIMER. lParam carries the procedure for DispatchMessageA.
        if (remove) best->due = now + best->interval;
        return true;
      }
    }
    return false;
  }
}

// Sends and waits for the answer, handling what other threads send us meanwhile. False when
// the window is gone, its thread has ended, or `timeout` passed first (the target still
// handles the message then, and nobody reads its answer).
bool SendAndWait(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, DWORD timeout, LRESULT* result) {
  // A window of the calling thread gets a direct call; another thread's window gets a SentMessage
  // queued and announced with QS_SENDMESSAGE.
  std::shared_ptr<SentMessage> s;
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
    if (w->thread_id != win32::CurrentThreadId()) {
      auto target = QueueFor(w->thread_id);
      if (!target || !target->alive) return false;
      s = std::make_shared<SentMessage>();
      s->hwnd = hwnd;
      s->msg = msg;
      s->wparam = wparam;
      s->lparam = lparam;
      target->sent.push_back(s);
      target->Announce(QS_SENDMESSAGE);
    }
  }
  if (!s) {
    *result = CallProc(hwnd, msg, wparam, lparam, true);
    return true;
  }
  const DWORD start = win32::clock::Now();
  for (;;) {
    // The wait also takes this thread's incoming sends, run before waiting again, so two threads
    // sending to each other do not block each other; r of 0 means the answer is in.
    DWORD r = WaitWithQueue({s}, false, win32::clock::Remaining(start, timeout), QS_SENDMESSAGE);
    if (r == 0) break;
    if (r == WAIT_TIMEOUT) {
      auto lock = LockCore();
      // An answer may land at the deadline, so done is checked again under the lock; otherwise
      // async is set on the abandoned message.
      if (!s->done) {
        s->async = true;
        return Fail(ERROR_TIMEOUT, false);
      }
      break;
    }
    ProcessSent();
  }
  auto lock = LockCore();
  *result = s->result;
  return true;
}

}  // namespace

LRESULT Send(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Failures and timeouts are not reported; the result then stays 0.
  LRESULT result = 0;
  SendAndWait(hwnd, msg, wparam, lparam, INFINITE, &result);
  return result;
}

bool RunOnWindowThread(HWND hwnd, std::function<void()> action) {
  {
    auto lock = LockCore();
    Window* w = Find(hwnd);
    if (!w) return false;
    if (w->thread_id != win32::CurrentThreadId()) {
      auto target = QueueFor(w->thread_id);
      if (!target || !target->alive) return false;
      auto s = std::make_shared<SentMessage>();
      s->action = std::move(action);
      s->async = true;
      target->sent.push_back(s);
      target->Announce(QS_SENDMESSAGE);
      return true;
    }
  }
  action();
  return true;
}

}  // namespace ui::detail

using namespace ui::detail;

LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (hwnd == HWND_BROADCAST) {
    // Broadcast copies the top-level list under the lock and sends to each window unlocked, one
    // after another; it answers 0.
    std::vector<HWND> all;
    {
      auto lock = LockCore();
      all = G().top_level;
    }
    for (HWND h : all) Send(h, msg, wparam, lparam);
    return 0;
  }
  return Send(hwnd, msg, wparam, lparam);
}

LRESULT WINAPI SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT,
                                   UINT timeout, PDWORD_PTR result) {
  // The flags argument is ignored; 0 covers a missing window, an ended thread and a timeout, and
  // result is written only on success.
  LRESULT answer = 0;
  if (!SendAndWait(hwnd, msg, wparam, lparam, timeout, &answer)) return 0;
  if (result) *result = static_cast<DWORD_PTR>(answer);
  return 1;
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // A null window posts to the calling thread; remote windows take their own path.
  if (hwnd == nullptr) return PostThreadMessageA(win32::CurrentThreadId(), msg, wparam, lparam);
  if (IsRemote(hwnd)) return PostRemote(hwnd, msg, wparam, lparam);
  auto lock = LockCore();
  Window* w = Find(hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  auto q = QueueFor(w->thread_id);
  if (!q || !q->alive) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  q->posted.push_back(MSG{hwnd, msg, wparam, lparam, win32::clock::Now(), G().cursor});
  q->Announce(QS_POSTMESSAGE);
  return TRUE;
}

BOOL WINAPI PostThreadMessageA(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Posting to the calling thread creates its queue first; another thread must already have one.
  if (thread_id == win32::CurrentThreadId()) MyQueue();
  auto lock = LockCore();
  auto q = QueueFor(thread_id);
  if (!q || !q->alive) return Fail(1444 /*ERROR_INVALID_THREAD_ID*/, FALSE);
  q->posted.push_back(MSG{nullptr, msg, wparam, lparam, win32::clock::Now(), G().cursor});
  q->Announce(QS_POSTMESSAGE);
  return TRUE;
}

void WINAPI PostQuitMessage(int exit_code) {
  auto q = MyQueue();
  auto lock = LockCore();
  // Only one quit is kept: a second call before it is taken replaces the exit code.
  q->quit = true;
  q->quit_code = exit_code;
  q->Announce(QS_POSTMESSAGE);
}

namespace {
// WH_GETMESSAGE hooks see (and may change) each message before it is returned.
void GetMessageHooks(MSG* msg, UINT remove) {
  if (HasHooks(WH_GETMESSAGE))
    CallHooks(WH_GETMESSAGE, HC_ACTION, remove & PM_REMOVE, reinterpret_cast<LPARAM>(msg));
}
}  // namespace

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  if (msg == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if ((remove >> 16) == QS_SENDMESSAGE) {  // PM_QS_SENDMESSAGE alone: deliver sent messages only
    ProcessSent();
    return FALSE;
  }
  if (!TakeMessage(msg, hwnd, lo, hi, remove)) return FALSE;
  GetMessageHooks(msg, remove);
  return TRUE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
  if (msg == nullptr) return Fail(ERROR_INVALID_PARAMETER, -1);
  // -1 selects thread messages and needs no window check.
  if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !IsWindow(hwnd))
    return Fail(ERROR_INVALID_WINDOW_HANDLE, -1);
  for (;;) {
    if (TakeMessage(msg, hwnd, lo, hi, PM_REMOVE)) {
      GetMessageHooks(msg, PM_REMOVE);
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    // Waits for any input with no deadline of its own; timer deadlines still shorten the wait
    // inside WaitWithQueue.
    WaitWithQueue({}, false, INFINITE, QS_ALLINPUT);
  }
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                       DWORD timeout, DWORD wake_mask) {
  // One wait slot goes to the queue itself, so at most MAXIMUM_WAIT_OBJECTS - 1 handles are taken.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr))
    return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  std::vector<std::shared_ptr<win32::Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto w = win32::LookupAs<win32::Waitable>(handles[i]);
    if (!w) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    objects.push_back(std::move(w));
  }
  DWORD r = WaitWithQueue(std::move(objects), wait_all != FALSE, timeout, wake_mask);
  // Input maps to WAIT_OBJECT_0 + count, one past the last handle.
  return r == WAIT_TIMEOUT ? WAIT_TIMEOUT : WAIT_OBJECT_0 + r;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (msg == nullptr) return 0;
  // A timer with a procedure, the thread's own (no window) included, calls the procedure.
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    // Only a procedure this thread's timer still has is called.
    bool known = false;
    {
      auto lock = LockCore();
      if (auto q = QueueFor(win32::CurrentThreadId()))
        for (auto& t : q->timers)
          if (t.proc == proc && t.hwnd == msg->hwnd) known = true;
    }
    // The message time goes to the procedure as its fourth argument.
    if (known) proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  WNDPROC proc;
  {
    auto lock = LockCore();
    Window* w = Find(msg->hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
    // Only the window's own thread may dispatch to it.
    if (w->thread_id != win32::CurrentThreadId()) return Fail(ERROR_ACCESS_DENIED, LRESULT{0});
    proc = w->proc;
  }
  TrayChoiceScope choice(*msg);
  LRESULT r = proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
  return r;
}

BOOL WINAPI ReplyMessage(LRESULT result) {
  auto q = MyQueue();
  auto lock = LockCore();
  // Answers the innermost message being received; the sender wakes now while the procedure keeps
  // running, and ProcessSent then leaves the answer alone.
  if (q->receiving.empty()) return FALSE;
  auto& s = q->receiving.back();
  if (s->done) return FALSE;
  s->result = result;
  s->done = true;
  win32::NotifyWaitersLocked(*s);
  return TRUE;
}

// High word: what is waiting; low word: what of it is new since the thread last looked.
// Asking counts as looking at those kinds.
DWORD WINAPI GetQueueStatus(UINT flags) {
  auto q = MyQueue();
  auto lock = LockCore();
  // Example: after one post, both words hold QS_POSTMESSAGE; a second call before anything is
  // taken keeps it in the high word but not the low one.
  UINT now = q->Status() & flags;
  UINT fresh = q->NewStatus() & flags;
  q->changed &= ~flags;
  std::uint64_t tick = win32::clock::Now64();
  if (flags & QS_TIMER) q->timers_seen = tick;
  if (flags & QS_KEY) q->playback_seen = tick;
  return MAKELONG(fresh, now);
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Calls the procedure directly, with no handle check and no hooks.
  return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

// ---- timers -------------------------------------------------------------------------------------

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // Windows clamps the interval to at least 10 ms.
  elapse = std::max<UINT>(elapse, 10);
  // Creates the calling thread's queue so a thread timer always has one.
  MyQueue();
  auto lock = LockCore();
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, UINT_PTR{0});
    q = QueueFor(w->thread_id);
  } else {
    q = QueueFor(win32::CurrentThreadId());
    if (id == 0 || std::any_of(q->timers.begin(), q->timers.end(),
                               [id](const Timer& t) { return t.hwnd == nullptr && t.id == id; })) {
      // Thread timers with id 0 or an id already in use get a new id from a counter shared by all
      // threads, the first being 0x7FF1.
      static UINT_PTR next = 0x7FF0;
      id = ++next;
    }
  }
  if (!q) return 0;
  std::uint64_t due = win32::clock::Now64() + elapse;
  for (auto& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id) {  // the same timer again: restarts it
      t.interval = elapse;
      t.proc = proc;
      t.due = due;
      // Kick makes a waiting owner compute its deadline again with the new due time.
      Kick(q);
      return hwnd ? 1 : id;
    }
  }
  q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
  Kick(q);
  // Window timers answer their id, or 1 for id 0; thread timers answer their id.
  return hwnd ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  auto lock = LockCore();
  // A thread timer is looked for on the calling thread, a window timer on the window's thread;
  // window and id must both match.
  DWORD tid = win32::CurrentThreadId();
  if (hwnd) {
    Window* w = Find(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    tid = w->thread_id;
  }
  auto q = QueueFor(tid);
  if (!q) return FALSE;
  auto& t = q->timers;
  auto it = std::find_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
  if (it == t.end()) return Fail(1402 /*ERROR_INVALID_TIMER_ID? */, FALSE);
  t.erase(it);
  return TRUE;
}
