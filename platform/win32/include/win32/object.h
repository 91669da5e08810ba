// Kernel objects behind HANDLEs, and the dispatcher that waits on them. For substitute layers
// (user interface, drivers) that add their own waitable objects; product code sees only HANDLEs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/types.h"

namespace win32 {

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  // Runs when the last handle to the object is closed (threads may still hold references).
  virtual void OnLastHandleClosed() {}

 private:
  friend class HandleTable;
  std::atomic<int> handles_{0};
};

// An object that can be waited for. Both hooks run with DispatcherLock() held.
class Waitable : public Object {
 public:
  virtual bool IsSignaledFor(DWORD thread_id) const = 0;
  // Takes what a satisfied wait consumes (auto-reset, mutex ownership).
  virtual void Acquire(DWORD /*thread_id*/) {}
  // True when the state can change without anybody calling NotifyWaiters (another process):
  // a wait on such an object re-checks it every few milliseconds.
  virtual bool ChangesUnannounced() const { return false; }
};

class HandleTable {
 public:
  static HANDLE Insert(std::shared_ptr<Object> object);
  static std::shared_ptr<Object> Lookup(HANDLE handle);
  static bool Close(HANDLE handle);
};

template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(HandleTable::Lookup(handle));
}

// One lock guards the state of every waitable object; changes announce themselves with
// NotifyWaiters so blocked waits re-check. A change to one object announces just that object:
// only the threads waiting on it wake.
std::mutex& DispatcherLock();
void NotifyWaiters();         // takes DispatcherLock; wakes every blocked wait
void NotifyWaitersLocked();   // caller holds DispatcherLock; wakes every blocked wait
void NotifyWaitersLocked(const Waitable& changed);  // caller holds DispatcherLock
// Releases `hold` (on DispatcherLock), then wakes the waits on `changed`: none of them wakes
// only to block on the lock again.
void NotifyWaitersUnlocking(const Waitable& changed, std::unique_lock<std::mutex>& hold);

// Waits for any (or all) of `objects`; WAIT_OBJECT_0 + i, WAIT_TIMEOUT, measured on the tick clock.
DWORD WaitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool wait_all,
                     DWORD timeout_ms);

// A plain event usable from substitute code without a handle.
class EventObject : public Waitable {
 public:
  EventObject(bool manual_reset, bool initial) : manual_(manual_reset), signaled_(initial) {}
  bool IsSignaledFor(DWORD) const override { return signaled_; }
  void Acquire(DWORD) override {
    if (!manual_) signaled_ = false;
  }
  void Set();
  void Reset();
  bool manual() const { return manual_; }

 private:
  const bool manual_;
  bool signaled_;  // DispatcherLock
};

// Resolves a thread id for the calling thread (our own numbering, stable for its life).
DWORD CurrentThreadId();

}  // namespace win32
