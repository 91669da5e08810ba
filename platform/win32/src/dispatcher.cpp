// The dispatcher: one lock over every waitable object's state, the blocked waits, and the
// wait functions.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "internal.h"
#include "win32/clock.h"

namespace win32 {
namespace {

// One blocked WaitForObjects: its own condition variable, so a change to one object wakes the
// threads waiting on that object and no others. Shared, so that a notifier may still hold it
// after the lock is released and the wait has ended.
struct Waiter {
  std::condition_variable cv;
  const std::vector<std::shared_ptr<Waitable>>* objects = nullptr;  // DispatcherLock; while blocked
  bool Watches(const Waitable& o) const {
    return std::any_of(objects->begin(), objects->end(), [&o](const auto& p) { return p.get() == &o; });
  }
};

// The process-wide objects below are made once and never destroyed: at exit other threads
// may still be blocked on them.
std::vector<std::shared_ptr<Waiter>>& Waiters() {  // DispatcherLock; the blocked waits
  static auto* waiters = new std::vector<std::shared_ptr<Waiter>>;
  return *waiters;
}

// Wakes every blocked wait when a test moves the tick clock.
struct TickWake final : clock::Listener {
  TickWake() { clock::AddListener(this); }
  void OnTicksMoved() override { NotifyWaiters(); }
};

}  // namespace

std::mutex& DispatcherLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void NotifyWaitersLocked() {
  for (const auto& w : Waiters()) w->cv.notify_one();
}

void NotifyWaitersLocked(const Waitable& changed) {
  for (const auto& w : Waiters())
    if (w->Watches(changed)) w->cv.notify_one();
}

void NotifyWaiters() {
  std::lock_guard<std::mutex> hold(DispatcherLock());
  NotifyWaitersLocked();
}

void NotifyWaitersUnlocking(const Waitable& changed, std::unique_lock<std::mutex>& hold) {
  std::vector<std::shared_ptr<Waiter>> wake;
  for (const auto& w : Waiters())
    if (w->Watches(changed)) wake.push_back(w);
  hold.unlock();
  for (const auto& w : wake) w->cv.notify_one();
}

DWORD WaitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool wait_all,
                     DWORD timeout_ms) {
  static TickWake* tick_wake = new TickWake;
  (void)tick_wake;
  const DWORD tid = CurrentThreadId();
  const DWORD start = clock::Now();
  const bool polled = std::any_of(objects.begin(), objects.end(),
                                  [](const auto& o) { return o->ChangesUnannounced(); });
  auto waiter = std::make_shared<Waiter>();
  Waiter& self = *waiter;
  std::unique_lock<std::mutex> lock(DispatcherLock());
  struct Registered {
    std::shared_ptr<Waiter>& w;
    Registered(std::shared_ptr<Waiter>& waiter, const std::vector<std::shared_ptr<Waitable>>& objects)
        : w(waiter) {
      w->objects = &objects;
      Waiters().push_back(w);
    }
    ~Registered() {  // DispatcherLock is still held: `lock` is released after this
      auto& list = Waiters();
      list.erase(std::find(list.begin(), list.end(), w));
      w->objects = nullptr;
    }
  } registered(waiter, objects);
  for (;;) {
    if (wait_all) {
      if (std::all_of(objects.begin(), objects.end(),
                      [tid](const auto& o) { return o->IsSignaledFor(tid); })) {
        for (const auto& o : objects) o->Acquire(tid);
        return WAIT_OBJECT_0;
      }
    } else {
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignaledFor(tid)) {
          objects[i]->Acquire(tid);
          return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
      }
    }
    DWORD left = clock::Remaining(start, timeout_ms);
    if (left == 0) return WAIT_TIMEOUT;
    if (polled) left = std::min<DWORD>(left, 20);
    if (left == INFINITE)
      self.cv.wait(lock);
    else
      self.cv.wait_for(lock, std::chrono::milliseconds(left));
  }
}

}  // namespace win32

using namespace win32;

namespace win32::detail {
std::shared_ptr<Waitable> ResolveWaitable(HANDLE h);  // thread.cpp: also the pseudo-handle
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                    DWORD timeout) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr)
    return detail::Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto w = detail::ResolveWaitable(handles[i]);
    if (!w) return detail::Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    objects.push_back(std::move(w));
  }
  return WaitForObjects(objects, wait_all != FALSE, timeout);
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD timeout) {
  return WaitForMultipleObjects(1, &h, FALSE, timeout);
}
