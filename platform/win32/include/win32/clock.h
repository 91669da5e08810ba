// The one tick clock of every substitute: monotonic milliseconds plus an offset that tests move.
// GetTickCount, kernel system time and VMM system time all read it, and every timed wait in the
// substitutes measures its deadline on it, so moving the offset makes pending deadlines pass.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "win32/types.h"

namespace win32::clock {

// 32-bit tick count, wrapping as GetTickCount does.
DWORD Now();
// The same clock as a 64-bit millisecond count that never wraps (it only moves forward).
std::uint64_t Now64();

// Something that must re-check its deadline when the offset moves.
class Listener {
 public:
  virtual void OnTicksMoved() = 0;

 protected:
  ~Listener() = default;
};

// Register and unregister without holding any lock that OnTicksMoved takes.
void AddListener(Listener* listener);
void RemoveListener(Listener* listener);

// Wakes one condition variable when the ticks move; registered for its own lifetime.
// Construct it before locking `mutex`.
class ScopedWake final : public Listener {
 public:
  ScopedWake(std::mutex& mutex, std::condition_variable& cv) : mutex_(mutex), cv_(cv) {
    AddListener(this);
  }
  ~ScopedWake() { RemoveListener(this); }
  ScopedWake(const ScopedWake&) = delete;
  ScopedWake& operator=(const ScopedWake&) = delete;
  void OnTicksMoved() override {
    std::lock_guard<std::mutex> hold(mutex_);
    cv_.notify_all();
  }

 private:
  std::mutex& mutex_;
  std::condition_variable& cv_;
};

// Milliseconds left until `timeout` has passed since `start` (0 when it has); INFINITE stays.
inline DWORD Remaining(DWORD start, DWORD timeout) {
  if (timeout == INFINITE) return INFINITE;
  DWORD elapsed = Now() - start;
  return elapsed >= timeout ? 0 : timeout - elapsed;
}

// Waits on `cv` (with `lock` held) until `done()` or `timeout` ms after `start` on the tick clock.
// The caller keeps a ScopedWake for the same mutex and cv. Returns done().
template <class Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD start,
               DWORD timeout, Pred done) {
  while (!done()) {
    DWORD left = Remaining(start, timeout);
    if (left == 0) return false;
    if (left == INFINITE)
      cv.wait(lock);
    else
      cv.wait_for(lock, std::chrono::milliseconds(left));
  }
  return true;
}

}  // namespace win32::clock
