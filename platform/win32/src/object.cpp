// Handles, the dispatcher, events and mutexes (named ones across processes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"
#include "win32/clock.h"
#include "win32/scoped.h"
#include "win32/testing.h"

namespace win32 {
namespace {

// Per-thread, so one thread's failure code never overwrites another's; GetLastError and
// SetLastError near the end of the file read and write it.
thread_local DWORD t_last_error = 0;

// One blocked WaitForObjects: its own condition variable, so a change to one object wakes the
// threads waiting on that object and no others. Shared, so that a notifier may still hold it
// after the lock is released and the wait has ended.
struct Waiter {
  // Only the waiter's own thread ever waits on this variable, so notify_one is enough to wake it.
  std::condition_variable cv;
  // Points at the vector passed to WaitForObjects; Registered sets it and clears it under
  // DispatcherLock, and it is non-null exactly while the waiter is in Waiters().
  const std::vector<std::shared_ptr<Waitable>>* objects = nullptr;  // DispatcherLock; while blocked
  bool Watches(const Waitable& o) const {
    // Matches by address, so the same object reached through two different handles still matches.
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
  // Registers with the clock on construction; WaitForObjects makes the single instance on its
  // first call.
  TickWake() { clock::AddListener(this); }
  // NotifyWaiters takes DispatcherLock itself, so every blocked wait wakes and recomputes its
  // remaining time from the moved clock.
  void OnTicksMoved() override { NotifyWaiters(); }
};

// A closed handle leaves a null slot and pushes its index on `free`; Insert reuses the most
// recently freed index first. `lock` guards both vectors.
struct Table {
  std::mutex lock;
  std::vector<std::shared_ptr<Object>> slots;
  std::vector<size_t> free;
};
Table& Handles() {
  static auto* table = new Table;
  return *table;
}

// Handles are multiples of 4 starting at 4, never -1 or the pseudo-handles.
HANDLE SlotToHandle(size_t slot) { return reinterpret_cast<HANDLE>((slot + 1) * 4); }
// Inverse of SlotToHandle: 4 gives slot 0, 12 gives slot 2. Zero, values that are not multiples of
// 4 (INVALID_HANDLE_VALUE has all bits set) and values above 2^30 are rejected.
bool HandleToSlot(HANDLE h, size_t* slot) {
  auto v = reinterpret_cast<UINT_PTR>(h);
  if (v == 0 || (v & 3) != 0 || v > (UINT_PTR{1} << 30)) return false;
  *slot = v / 4 - 1;
  return true;
}

// Names of events and mutexes in this process.
std::map<std::string, std::weak_ptr<Object>>& Names() {
  // Weak entries, so a name does not keep its object alive; once that object dies, the name can be
  // reused.
  static auto* names = new std::map<std::string, std::weak_ptr<Object>>;
  return *names;
}
std::mutex& NamesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// A mutex owned by one thread at a time, recursively. A named mutex also holds an
// open-file-description lock on a per-user lock file while owned, so that ownership excludes
// other processes and ends when the owning process dies.
class MutexObject : public Waitable {
 public:
  explicit MutexObject(UniqueFd lock_fd) : lock_fd_(std::move(lock_fd)) {}
  // Called under DispatcherLock. A free named mutex tries the file lock here, and a success is
  // remembered in file_locked_ so later checks do not lock again.
  bool IsSignaledFor(DWORD tid) const override {
    if (owner_ == tid) return true;
    if (owner_ != 0) return false;
    return !lock_fd_ || file_locked_ || TryFileLock();
  }
  // Runs under the same lock hold as the IsSignaledFor call that returned true. count_ counts
  // recursive acquisitions, and each one needs its own Release.
  void Acquire(DWORD tid) override {
    owner_ = tid;
    ++count_;
  }
  // A release by another process announces nothing here, so WaitForObjects polls whenever any of
  // its objects reports true.
  bool ChangesUnannounced() const override { return lock_fd_.Valid(); }
  // Example: acquired twice by one thread, the first Release leaves count_ at 1 and keeps the
  // owner; the second Release drops the file lock and wakes the waiters on this mutex.
  bool Release(DWORD tid) {
    std::lock_guard<std::mutex> hold(DispatcherLock());
    if (owner_ != tid || count_ == 0) return false;
    if (--count_ == 0) {
      owner_ = 0;
      if (file_locked_) {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fcntl(lock_fd_.Get(), F_OFD_SETLK, &fl);
        file_locked_ = false;
      }
      NotifyWaitersLocked(*this);
    }
    return true;
  }
  // True when another process owns the mutex right now.
  bool HeldElsewhere() const {
    std::lock_guard<std::mutex> hold(DispatcherLock());
    // An unnamed mutex, or one owned in this process, is never held elsewhere. A successful try
    // keeps the file lock with owner_ still 0, so the next wait takes the mutex without locking
    // again.
    if (!lock_fd_ || owner_ != 0) return false;
    return !TryFileLock();
  }

 private:
  // F_OFD_SETLK never blocks, and the zeroed l_start and l_len cover the whole file. The result is
  // also true when this object already holds the lock.
  bool TryFileLock() const {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(lock_fd_.Get(), F_OFD_SETLK, &fl) == 0) file_locked_ = true;
    return file_locked_;
  }

  const UniqueFd lock_fd_;
  DWORD owner_ = 0;  // DispatcherLock
  unsigned count_ = 0;
  // Mutable because the const checks above record a lock they have just taken.
  mutable bool file_locked_ = false;
};

// Finds or creates a named object of type T. Sets ERROR_ALREADY_EXISTS when found.
template <class T, class Make>
std::shared_ptr<Object> Named(LPCSTR name, Make make, bool* existed) {
  *existed = false;
  if (name == nullptr || *name == 0) return make();
  std::lock_guard<std::mutex> hold(NamesLock());
  // operator[] inserts an empty entry for a new name; lock() returns null for an empty or expired
  // entry, and the slot is then filled with the new object.
  auto& slot = Names()[name];
  if (auto found = slot.lock()) {
    *existed = true;
    // The name belongs to another type: the result is null, *existed stays true, and callers
    // report ERROR_INVALID_HANDLE.
    if (!std::dynamic_pointer_cast<T>(found)) return nullptr;
    return found;
  }
  // make runs under NamesLock, so two threads creating the same name cannot both create it.
  auto created = make();
  slot = created;
  return created;
}

// Always sets the last error, ERROR_SUCCESS included, so a caller can tell a new object from an
// existing one.
HANDLE Publish(std::shared_ptr<Object> object, bool existed) {
  HANDLE h = HandleTable::Insert(std::move(object));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// The name becomes a file name by turning every character other than letters, digits, '-', '_' and
// '.' into '_': "a b" becomes "mutex-a_b". Returns an empty string when the root or the locks
// directory is unavailable.
std::string LockFileName(const char* name) {
  std::string root = detail::PrivateRoot();
  if (root.empty()) return {};
  std::string dir = root + "locks";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  std::string safe;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    safe += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? static_cast<char>(c) : '_';
  }
  return dir + "/mutex-" + safe;
}

}  // namespace

// ---- handle table ------------------------------------------------------------------------

HANDLE HandleTable::Insert(std::shared_ptr<Object> object) {
  // A null object yields a null handle and leaves the table untouched. handles_ is counted before
  // the object is stored; Close takes the count down again.
  if (!object) return nullptr;
  object->handles_.fetch_add(1);
  Table& t = Handles();
  std::lock_guard<std::mutex> hold(t.lock);
  size_t slot;
  // Example: after handles 4 and 8 are made and 4 is closed, the next Insert returns 4 again.
  if (!t.free.empty()) {
    slot = t.free.back();
    t.free.pop_back();
    t.slots[slot] = std::move(object);
  } else {
    slot = t.slots.size();
    t.slots.push_back(std::move(object));
  }
  return SlotToHandle(slot);
}

std::shared_ptr<Object> HandleTable::Lookup(HANDLE handle) {
  size_t slot;
  if (!HandleToSlot(handle, &slot)) return nullptr;
  Table& t = Handles();
  std::lock_guard<std::mutex> hold(t.lock);
  // Hands back a shared copy, so the object outlives a concurrent Close for as long as the caller
  // holds it.
  return slot < t.slots.size() ? t.slots[slot] : nullptr;
}

bool HandleTable::Close(HANDLE handle) {
  size_t slot;
  if (!HandleToSlot(handle, &slot)) return false;
  std::shared_ptr<Object> object;
  {
    Table& t = Handles();
    std::lock_guard<std::mutex> hold(t.lock);
    if (slot >= t.slots.size() || !t.slots[slot]) return false;
    // The object is moved out under the table lock, so OnLastHandleClosed runs without holding
    // that lock.
    object = std::move(t.slots[slot]);
    t.free.push_back(slot);
  }
  // fetch_sub returns the previous count, so 1 means this call closed the last handle.
  if (object->handles_.fetch_sub(1) == 1) object->OnLastHandleClosed();
  return true;
}

namespace testing {
unsigned LiveHandles() {
  Table& t = Handles();
  std::lock_guard<std::mutex> hold(t.lock);
  // Slots ever made minus the slots now free.
  return static_cast<unsigned>(t.slots.size() - t.free.size());
}
}  // namespace testing

// ---- dispatcher --------------------------------------------------------------------------

std::mutex& DispatcherLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// The caller holds DispatcherLock; wakes every blocked wait.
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

// Must be called without DispatcherLock held. Each pass checks the objects and acquires what it
// may under the lock, then sleeps until it is notified or the time runs out.
DWORD WaitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool wait_all,
                     DWORD timeout_ms) {
  static TickWake* tick_wake = new TickWake;
  (void)tick_wake;
  const DWORD tid = CurrentThreadId();
  const DWORD start = clock::Now();
  // Worked out once, before locking; it decides the polling cap below.
  const bool polled = std::any_of(objects.begin(), objects.end(),
                                  [](const auto& o) { return o->ChangesUnannounced(); });
  // Shared, because EventObject::Set keeps a copy to notify after it releases the lock.
  auto waiter = std::make_shared<Waiter>();
  Waiter& self = *waiter;
  std::unique_lock<std::mutex> lock(DispatcherLock());
  // Declared after `lock`, so it is destroyed first and unregisters while the lock is still held,
  // on every return path.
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
      // Takes nothing until every object is signaled, then acquires all of them under one lock
      // hold, so ownership is never partial.
      if (std::all_of(objects.begin(), objects.end(),
                      [tid](const auto& o) { return o->IsSignaledFor(tid); })) {
        for (const auto& o : objects) o->Acquire(tid);
        return WAIT_OBJECT_0;
      }
    } else {
      // The lowest signaled index wins: with objects 0 and 2 signaled, the result is
      // WAIT_OBJECT_0.
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignaledFor(tid)) {
          objects[i]->Acquire(tid);
          return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
      }
    }
    DWORD left = clock::Remaining(start, timeout_ms);
    // A zero timeout checks once and then returns WAIT_TIMEOUT; CreateMutexA relies on this.
    if (left == 0) return WAIT_TIMEOUT;
    // Caps each sleep at 20 ms, so a lock freed by another process is seen within roughly that
    // time.
    if (polled) left = std::min<DWORD>(left, 20);
    // A spurious wakeup only makes the loop check again.
    if (left == INFINITE)
      self.cv.wait(lock);
    else
      self.cv.wait_for(lock, std::chrono::milliseconds(left));
  }
}

void EventObject::Set() {
  // Woken after the lock is released, so a waiter does not wake only to block on it again.
  std::vector<std::shared_ptr<Waiter>> wake;
  {
    std::lock_guard<std::mutex> hold(DispatcherLock());
    // Only the waiters watching this event are woken.
    signaled_ = true;
    for (const auto& w : Waiters())
      if (w->Watches(*this)) wake.push_back(w);
  }
  for (const auto& w : wake) w->cv.notify_one();
}

void EventObject::Reset() {
  std::lock_guard<std::mutex> hold(DispatcherLock());
  // Nothing becomes signaled here, so no waiter is woken.
  signaled_ = false;
}

}  // namespace win32

using namespace win32;

DWORD WINAPI GetLastError() { return t_last_error; }
void WINAPI SetLastError(DWORD code) { t_last_error = code; }

BOOL WINAPI CloseHandle(HANDLE h) {
  // Fails with ERROR_INVALID_HANDLE on -1 and on an unknown or already closed handle.
  if (h == INVALID_HANDLE_VALUE || !HandleTable::Close(h)) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual, BOOL initial, LPCSTR name) {
  bool existed;
  auto object = Named<EventObject>(
      name, [&] { return std::make_shared<EventObject>(manual != FALSE, initial != FALSE); },
      &existed);
  // Null only when the name belongs to an object that is not an event.
  if (!object) return detail::Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
  return Publish(std::move(object), existed);
}

BOOL WINAPI SetEvent(HANDLE h) {
  auto e = LookupAs<EventObject>(h);
  if (!e) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  e->Set();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE h) {
  auto e = LookupAs<EventObject>(h);
  if (!e) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  e->Reset();
  return TRUE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  bool existed;
  bool named = name != nullptr && *name != 0;
  DWORD open_error = 0;
  auto object = Named<MutexObject>(
      name,
      [&]() -> std::shared_ptr<Object> {
        UniqueFd fd;
        if (named) {
          std::string path = LockFileName(name);
          // O_NOFOLLOW refuses a link at the last path component, and the file is created 0600.
          // The descriptor is the one whose lock excludes other processes.
          if (!path.empty()) fd.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
          if (!fd) {
            // No usable path reads as ERROR_ACCESS_DENIED; an open failure maps its errno.
            open_error = path.empty() ? ERROR_ACCESS_DENIED : detail::ErrorFromErrno(errno);
            return nullptr;
          }
        }
        return std::make_shared<MutexObject>(std::move(fd));
      },
      &existed);
  if (!object) return detail::Fail(open_error ? open_error : ERROR_INVALID_HANDLE, HANDLE{nullptr});
  auto mutex = std::static_pointer_cast<MutexObject>(object);
  // A named mutex owned by another process exists already; initial ownership is then not taken.
  if (!existed && mutex->HeldElsewhere()) existed = true;
  // Initial ownership is taken by a wait with a zero timeout.
  if (initial_owner && !existed) {
    std::vector<std::shared_ptr<Waitable>> one{mutex};
    WaitForObjects(one, false, 0);
  }
  return Publish(std::move(object), existed);
}

BOOL WINAPI ReleaseMutex(HANDLE h) {
  auto m = LookupAs<MutexObject>(h);
  if (!m) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  // Fails when the calling thread is not the owner or the mutex is not held.
  if (!m->Release(CurrentThreadId())) return detail::Fail(ERROR_NOT_OWNER, FALSE);
  return TRUE;
}

namespace win32::detail {
std::shared_ptr<Waitable> ResolveWaitable(HANDLE h);  // thread.cpp: also the pseudo-handle
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                    DWORD timeout) {
  // A zero count, a count above MAXIMUM_WAIT_OBJECTS, or a null array fails before any lookup.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr)
    return detail::Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    // One handle that cannot be resolved fails the whole call before any wait.
    auto w = detail::ResolveWaitable(handles[i]);
    if (!w) return detail::Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    objects.push_back(std::move(w));
  }
  return WaitForObjects(objects, wait_all != FALSE, timeout);
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD timeout) {
  // A one-object wait-any, so the result is WAIT_OBJECT_0 or WAIT_TIMEOUT.
  return WaitForMultipleObjects(1, &h, FALSE, timeout);
}

// ---- critical sections and interlocked operations -----------------------------------------

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}
// A recursive mutex, so the owning thread may enter again; each Enter needs a matching Leave.
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->lock();
}
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

// Returns the new value: 5 becomes 6 and returns 6.
LONG WINAPI InterlockedIncrement(LONG volatile* a) { return __atomic_add_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedDecrement(LONG volatile* a) { return __atomic_sub_fetch(a, 1, __ATOMIC_SEQ_CST); }
