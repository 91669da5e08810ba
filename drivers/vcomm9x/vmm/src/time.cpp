// VMM time: system time on the shared tick clock, a blocking sleep, and global time-outs served
// by one timer thread that runs each callback with the processor held.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "vmm/testing.h"
#include "vmm/vmm.h"
#include "win32/clock.h"

namespace {

std::atomic<unsigned> g_sleeps{0};
std::atomic<unsigned> g_slept_ms{0};  // asked for, summed

class TimerQueue final : private win32::clock::Listener {
 public:
  TimerQueue() { win32::clock::AddListener(this); }
  ~TimerQueue() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    win32::clock::RemoveListener(this);
  }

  TIMEOUTHANDLE Set(DWORD ms, void* ref_data, PFN_TIMEOUT callback) {
    if (callback == nullptr) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    if (next_ == 0) next_ = 1;
    TIMEOUTHANDLE handle = next_++;
    entries_[handle] = {win32::clock::Now64() + ms, ref_data, callback};
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    cv_.notify_all();
    return handle;
  }

  void Cancel(TIMEOUTHANDLE handle) {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.erase(handle);
  }

  unsigned Fired() {
    std::lock_guard<std::mutex> hold(lock_);
    return fired_;
  }
  unsigned Pending() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<unsigned>(entries_.size());
  }

 private:
  struct Entry {
    std::uint64_t due;
    void* ref_data;
    PFN_TIMEOUT callback;
  };

  void OnTicksMoved() override {
    std::lock_guard<std::mutex> hold(lock_);
    cv_.notify_all();
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!stop_) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.due < first->second.due) first = it;
      std::uint64_t now = win32::clock::Now64();
      if (first->second.due > now) {
        cv_.wait_for(lock, std::chrono::milliseconds(first->second.due - now));
        continue;
      }
      TIMEOUTHANDLE handle = first->first;
      lock.unlock();
      {
        // Take the processor first, then check the entry again: a Cancel_Time_Out made with
        // interrupts disabled wins over a time-out that was due but had not started.
        vmm::InterruptsDisabled cli;
        std::unique_lock<std::mutex> relock(lock_);
        auto it = entries_.find(handle);
        if (it != entries_.end()) {
          Entry entry = it->second;
          entries_.erase(it);
          relock.unlock();
          DWORD tardiness = static_cast<DWORD>(win32::clock::Now64() - entry.due);
          entry.callback(entry.ref_data, tardiness);
          relock.lock();
          ++fired_;
        }
      }
      lock.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable cv_;
  std::map<TIMEOUTHANDLE, Entry> entries_;  // lock_
  TIMEOUTHANDLE next_ = 1;                  // lock_
  unsigned fired_ = 0;                      // lock_
  bool stop_ = false;                       // lock_
  std::thread thread_;
};

TimerQueue& Timers() {
  static TimerQueue timers;
  return timers;
}

}  // namespace

DWORD Get_System_Time() { return win32::clock::Now(); }
DWORD Get_Last_Updated_System_Time() { return win32::clock::Now(); }

void Time_Slice_Sleep(DWORD ms) {
  std::mutex mutex;
  std::condition_variable cv;
  win32::clock::ScopedWake wake(mutex, cv);
  std::unique_lock<std::mutex> lock(mutex);
  const DWORD start = win32::clock::Now();
  // Counted once the start is taken (and before the wait lets the lock go): a test that sees
  // the count and moves the clock by `ms` ends exactly this sleep.
  g_slept_ms += ms;
  ++g_sleeps;
  win32::clock::WaitUntil(cv, lock, start, ms, [] { return false; });
}

TIMEOUTHANDLE Set_Global_Time_Out(DWORD ms, void* ref_data, PFN_TIMEOUT callback) {
  return Timers().Set(ms, ref_data, callback);
}

void Cancel_Time_Out(TIMEOUTHANDLE handle) {
  if (handle != 0) Timers().Cancel(handle);
}

namespace vmm::testing {

unsigned SleepCount() { return g_sleeps.load(); }
unsigned SleptMs() { return g_slept_ms.load(); }
unsigned FiredTimeOuts() { return Timers().Fired(); }
unsigned PendingTimeOuts() { return Timers().Pending(); }

}  // namespace vmm::testing
