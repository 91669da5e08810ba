// Dispatcher objects (events, semaphores, timers, threads) and waits, IRQL and spin locks,
// system time, interlocked lists, bug checks.
//
// Every dispatcher object keeps its state in the caller's structure and changes it under one
// mutex; blocked waits sleep on one condition variable and re-check whenever a state changes
// or a test moves the tick clock. Timers are evaluated when looked at: a timer whose due time
// has passed on the tick clock is signalled then, and a wait that includes a timer sleeps no
// longer than until its due time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "internal.h"
#include "ntos/testing.h"
#include "win32/clock.h"

namespace ntos::detail {
namespace {

// The one condition variable that every blocked wait sleeps on; it is always notified with
// DispatcherMutex held.
std::condition_variable& DispatcherCv() {
  static std::condition_variable cv;
  return cv;
}

// Wakes every wait when a test moves the tick clock, so deadlines and timer due times are checked
// again. Notifying under DispatcherMutex means a waiter between its check and its sleep cannot
// miss the wake-up.
struct TickWake final : win32::clock::Listener {
  TickWake() { win32::clock::AddListener(this); }
  void OnTicksMoved() override {
    std::lock_guard<std::mutex> hold(DispatcherMutex());
    DispatcherCv().notify_all();
  }
};
// Registers the listener once, on the first wait.
void EnsureTickWake() { static TickWake wake; }

std::mutex& HandlerLock() {
  static std::mutex lock;
  return lock;
}
// The handler installed by SetBugCheckHandler, read and replaced only under HandlerLock.
testing::BugCheckHandler& Handler() {
  static testing::BugCheckHandler handler;
  return handler;
}

// Each thread has its own IRQL, starting at PASSIVE_LEVEL.
thread_local KIRQL t_irql = PASSIVE_LEVEL;

// The number of our own that identifies the calling thread as a spin lock owner.
ULONG_PTR ThreadTag() {
  // Tags start at 1 because a spin lock holding 0 is free.
  static std::atomic<ULONG_PTR> next{1};
  thread_local ULONG_PTR tag = next.fetch_add(1);
  return tag;
}

// Offset that turns tick-clock milliseconds into system time in 100-ns units: system time = base +
// ticks × 10000. It is computed once, on the first call.
LONGLONG SystemTimeBase() {
  // 100-ns units between 1601-01-01 and 1970-01-01.
  constexpr LONGLONG kEpochDelta = 116444736000000000LL;
  static const LONGLONG base = [] {
    using namespace std::chrono;
    LONGLONG wall = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() * 10 +
                    kEpochDelta;
    // The tick count is converted to 100-ns units before subtraction, so the base holds wall time
    // at tick zero.
    return wall - static_cast<LONGLONG>(win32::clock::Now64()) * 10000;
  }();
  return base;
}

// Set by the initialise routines, so a wait on zeroed memory is caught.
constexpr UCHAR kInitMark = 0x5A;

bool IsTimer(const DISPATCHER_HEADER* h) {
  return h->Type == TimerNotificationObject || h->Type == TimerSynchronizationObject;
}

// Signals a timer whose due time has passed; a periodic timer moves on to its next period.
void RefreshTimer(KTIMER* timer, std::uint64_t now) {
  // DueTime holds tick-clock milliseconds, as set through DueTickMs. A timer that is not inserted
  // or not yet due is left untouched.
  if (!timer->Header.Inserted || now < timer->DueTime.QuadPart) return;
  timer->Header.SignalState = 1;
  if (timer->Period > 0) {
    std::uint64_t period = static_cast<std::uint64_t>(timer->Period);
    std::uint64_t due = timer->DueTime.QuadPart;
    // The next due time is the first period boundary after now. Example: due 1000, period 300, now
    // 1700 gives (700 / 300 + 1) × 300 = 900, so due becomes 1900. With now exactly 1000, due
    // becomes 1300.
    due += ((now - due) / period + 1) * period;
    timer->DueTime.QuadPart = due;
  } else {
    // A one-shot timer leaves the set and stays signalled until consumed or set again.
    timer->Header.Inserted = FALSE;
  }
}

// Timers are brought up to date first. A positive state counts as signalled, which for a semaphore
// means a count above zero.
bool Signaled(DISPATCHER_HEADER* h, std::uint64_t now) {
  if (IsTimer(h)) RefreshTimer(reinterpret_cast<KTIMER*>(h), now);
  return h->SignalState > 0;
}

// What a satisfied wait takes. Synchronization events and timers reset to 0 and a semaphore drops
// by one. Notification events, notification timers and threads stay signalled.
void Consume(DISPATCHER_HEADER* h) {
  switch (h->Type) {
    case EventSynchronizationObject:
    case TimerSynchronizationObject:
      h->SignalState = 0;
      break;
    case SemaphoreObject:
      --h->SignalState;
      break;
    default:
      break;
  }
}

// Accepts only the dispatcher types listed and only with Size set to kInitMark by InitHeader;
// zeroed memory has Size 0 and bug checks.
void CheckObject(const DISPATCHER_HEADER* h) {
  switch (h->Type) {
    case EventNotificationObject:
    case EventSynchronizationObject:
    case SemaphoreObject:
    case ThreadObject:
    case TimerNotificationObject:
    case TimerSynchronizationObject:
      if (h->Size == kInitMark) return;
      break;
    default:
      break;
  }
  BugCheck(INVALID_DATA_ACCESS_TRAP, "wait on an object that is not an initialised dispatcher object",
           reinterpret_cast<ULONG_PTR>(h));
}

NTSTATUS Wait(ULONG count, PVOID objects[], WAIT_TYPE type, PLARGE_INTEGER timeout) {
  // A zero time-out only polls, so it is allowed above APC_LEVEL; any other wait there bug checks.
  const bool zero = timeout != nullptr && timeout->QuadPart == 0;
  if (!zero && Irql() > APC_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, "wait with a time-out other than zero above APC_LEVEL", Irql());
  std::vector<DISPATCHER_HEADER*> headers(count);
  for (ULONG i = 0; i < count; ++i) {
    headers[i] = static_cast<DISPATCHER_HEADER*>(objects[i]);
    CheckObject(headers[i]);
  }
  EnsureTickWake();
  const bool bounded = timeout != nullptr;
  // The deadline is fixed once, in tick milliseconds. A zero time-out gives DueTickMs(0) = 0, so
  // the first pass below returns STATUS_TIMEOUT unless an object is already signalled.
  const std::uint64_t deadline = bounded ? DueTickMs(timeout->QuadPart) : 0;
  std::unique_lock<std::mutex> lock(DispatcherMutex());
  for (;;) {
    const std::uint64_t now = win32::clock::Now64();
    // WaitAny takes the first signalled object in array order and consumes only that one; index i
    // returns STATUS_WAIT_0 + i.
    if (type == WaitAny) {
      for (ULONG i = 0; i < count; ++i) {
        if (Signaled(headers[i], now)) {
          Consume(headers[i]);
          return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
        }
      }
    } else {
      bool all = true;
      // Signaled is written before && so every timer in the array is refreshed even after one
      // object is found unsignalled. Objects are consumed only once all of them are signalled
      // together.
      for (auto* h : headers) all = Signaled(h, now) && all;
      if (all) {
        for (auto* h : headers) Consume(h);
        return STATUS_WAIT_0;
      }
    }
    // The time-out is checked after the objects, so an object signalled at the deadline still
    // wins.
    if (bounded && now >= deadline) return STATUS_TIMEOUT;
    // Sleeps until the earliest of the deadline and the due times of inserted timers in the set.
    // With neither, it sleeps until some state change notifies.
    std::uint64_t wake = bounded ? deadline : UINT64_MAX;
    for (auto* h : headers) {
      if (IsTimer(h) && h->Inserted)
        wake = std::min<std::uint64_t>(wake, reinterpret_cast<KTIMER*>(h)->DueTime.QuadPart);
    }
    if (wake == UINT64_MAX)
      DispatcherCv().wait(lock);
    else
      DispatcherCv().wait_for(lock, std::chrono::milliseconds(wake > now ? wake - now : 0));
  }
}

// Zeroing also clears Inserted. kInitMark in Size is what CheckObject later demands.
void InitHeader(DISPATCHER_HEADER* h, UCHAR type, LONG state) {
  std::memset(h, 0, sizeof(*h));
  h->Type = type;
  h->Size = kInitMark;
  h->SignalState = state;
  InitializeListHead(&h->WaitListHead);
}

}  // namespace

std::mutex& DispatcherMutex() {
  static std::mutex lock;
  return lock;
}

// Wakes every waiter; each one re-checks its own objects.
void NotifyLocked() { DispatcherCv().notify_all(); }

void InitDispatcherHeader(DISPATCHER_HEADER* header, UCHAR type, LONG state) {
  InitHeader(header, type, state);
}

KIRQL& Irql() { return t_irql; }

// The handler is copied under its lock and called without it, so a handler may itself call
// SetBugCheckHandler. The stop line is printed and the process aborts even when the handler
// returns.
void BugCheck(ULONG code, const std::string& what, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3,
              ULONG_PTR p4) {
  testing::BugCheck info;
  info.code = code;
  info.parameters[0] = p1;
  info.parameters[1] = p2;
  info.parameters[2] = p3;
  info.parameters[3] = p4;
  info.what = what;
  testing::BugCheckHandler handler;
  {
    std::lock_guard<std::mutex> hold(HandlerLock());
    handler = Handler();
  }
  if (handler) handler(info);
  std::fprintf(stderr, "*** STOP: 0x%08X (0x%llX, 0x%llX, 0x%llX, 0x%llX): %s\n", code,
               static_cast<unsigned long long>(p1), static_cast<unsigned long long>(p2),
               static_cast<unsigned long long>(p3), static_cast<unsigned long long>(p4),
               what.c_str());
  std::abort();
}

void RequirePassive(const char* what) {
  if (Irql() != PASSIVE_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, std::string(what) + " above PASSIVE_LEVEL", Irql());
}

void RequireAtMostDispatch(const char* what) {
  if (Irql() > DISPATCH_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, std::string(what) + " above DISPATCH_LEVEL", Irql());
}

// A negative value is a relative interval in 100-ns units. It is negated as -(due + 1) + 1, so the
// most negative value does not overflow, then rounded up to whole milliseconds. Example: -15000
// gives 15000 units, then (15000 + 9999) / 10000 = 2, so the result is now + 2. An absolute time
// at or before tick zero gives 0, which is already past.
std::uint64_t DueTickMs(LONGLONG due_time) {
  const std::uint64_t now = win32::clock::Now64();
  if (due_time < 0) {
    std::uint64_t units = static_cast<std::uint64_t>(-(due_time + 1)) + 1;
    return now + (units + 9999) / 10000;
  }
  LONGLONG since = due_time - SystemTimeBase();
  if (since <= 0) return 0;
  return (static_cast<std::uint64_t>(since) + 9999) / 10000;
}

}  // namespace ntos::detail

using namespace ntos::detail;

namespace ntos::testing {
// Installs the new handler and returns the one it replaced.
BugCheckHandler SetBugCheckHandler(BugCheckHandler handler) {
  std::lock_guard<std::mutex> hold(HandlerLock());
  std::swap(Handler(), handler);
  return handler;
}
void ResetIrql() { Irql() = PASSIVE_LEVEL; }
}  // namespace ntos::testing

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
  BugCheck(code, "KeBugCheckEx", p1, p2, p3, p4);
}

// ---- Events ------------------------------------------------------------------------------

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  // NotificationEvent maps to the notification type and every other type to synchronization.
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  InitHeader(&event->Header,
             type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject,
             state ? 1 : 0);
}

// Returns the state before the call and wakes every waiter. The priority and wait arguments are
// ignored.
LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
  RequireAtMostDispatch("KeSetEvent");
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 1;
  NotifyLocked();
  return previous;
}

// No waiter is woken: clearing an event cannot satisfy a wait.
void KeClearEvent(PKEVENT event) {
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  event->Header.SignalState = 0;
}

LONG KeResetEvent(PKEVENT event) {
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

LONG KeReadStateEvent(PKEVENT event) {
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  return event->Header.SignalState;
}

// ---- Semaphores --------------------------------------------------------------------------

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit) {
  // The initial count is the signal state; the limit is checked only on release.
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  InitHeader(&semaphore->Header, SemaphoreObject, count);
  semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
  RequireAtMostDispatch("KeReleaseSemaphore");
  std::unique_lock<std::mutex> hold(DispatcherMutex());
  LONG previous = semaphore->Header.SignalState;
  // The limit test is written as previous > limit - adjustment so that previous + adjustment
  // cannot overflow. Example: limit 2, previous 2, adjustment 1 gives 2 > 1 and bug checks. A zero
  // or negative adjustment also bug checks.
  if (adjustment <= 0 || previous > semaphore->Limit - adjustment) {
    // The dispatcher mutex is released first, so a bug check handler that signals or waits on
    // dispatcher objects does not block on it.
    hold.unlock();
    BugCheck(STATUS_SEMAPHORE_LIMIT_EXCEEDED, "KeReleaseSemaphore beyond the limit",
             reinterpret_cast<ULONG_PTR>(semaphore), static_cast<ULONG_PTR>(previous));
  }
  semaphore->Header.SignalState = previous + adjustment;
  NotifyLocked();
  return previous;
}

LONG KeReadStateSemaphore(PKSEMAPHORE semaphore) {
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  return semaphore->Header.SignalState;
}

// ---- Timers ------------------------------------------------------------------------------

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

// A new timer is unsignalled and not inserted, with no period.
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  InitHeader(&timer->Header,
             type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject, 0);
  timer->DueTime.QuadPart = 0;
  timer->Dpc = nullptr;
  timer->Period = 0;
  InitializeListHead(&timer->TimerListEntry);
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER due_time, PKDPC dpc) {
  return KeSetTimerEx(timer, due_time, 0, dpc);
}

// DPCs and negative periods bug check. The timer is refreshed before the old Inserted is read, so
// a one-shot timer that has already expired reports FALSE. Setting it clears the signal, stores
// the due time in tick milliseconds and the period in milliseconds, and wakes waiters so they
// recompute their sleep.
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER due_time, LONG period_ms, PKDPC dpc) {
  RequireAtMostDispatch("KeSetTimerEx");
  if (dpc != nullptr)
    BugCheck(INVALID_DATA_ACCESS_TRAP, "timer DPCs are not offered by this kernel",
             reinterpret_cast<ULONG_PTR>(dpc));
  if (period_ms < 0) BugCheck(INVALID_DATA_ACCESS_TRAP, "negative timer period", period_ms);
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  RefreshTimer(timer, win32::clock::Now64());
  BOOLEAN was_inserted = timer->Header.Inserted;
  timer->Header.SignalState = 0;
  timer->Header.Inserted = TRUE;
  timer->DueTime.QuadPart = DueTickMs(due_time.QuadPart);
  timer->Period = period_ms;
  NotifyLocked();
  return was_inserted;
}

// Refreshed first, so an expired one-shot timer reports FALSE and keeps its signal. Cancelling
// does not clear the signal state.
BOOLEAN KeCancelTimer(PKTIMER timer) {
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  RefreshTimer(timer, win32::clock::Now64());
  BOOLEAN was_inserted = timer->Header.Inserted;
  timer->Header.Inserted = FALSE;
  return was_inserted;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  RefreshTimer(timer, win32::clock::Now64());
  return timer->Header.SignalState > 0;
}

// ---- Waits -------------------------------------------------------------------------------

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout) {
  // A single-object wait is a WaitAny over one object, so it returns STATUS_WAIT_0 or
  // STATUS_TIMEOUT.
  PVOID objects[1] = {object};
  return Wait(1, objects, WaitAny, timeout);
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE wait_type, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK wait_block_array) {
  // Zero objects, more than MAXIMUM_WAIT_OBJECTS_KERNEL, or more than THREAD_WAIT_OBJECTS without
  // a wait block array bug checks. The array is not otherwise used.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS_KERNEL ||
      (count > THREAD_WAIT_OBJECTS && wait_block_array == nullptr))
    BugCheck(0x0000000Cu /* MAXIMUM_WAIT_OBJECTS_EXCEEDED */,
             "KeWaitForMultipleObjects with too many objects for its wait blocks", count);
  return Wait(count, object, wait_type, timeout);
}

// Waits on a local event that nothing sets, so only the interval ends the wait; the result is
// always STATUS_SUCCESS.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  RequirePassive("KeDelayExecutionThread");
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, interval);
  return STATUS_SUCCESS;
}

// Tick-clock milliseconds are scaled to 100-ns units and added to the base fixed by
// SystemTimeBase.
void KeQuerySystemTime(PLARGE_INTEGER current_time) {
  current_time->QuadPart =
      SystemTimeBase() + static_cast<LONGLONG>(win32::clock::Now64()) * 10000;
}

// ---- IRQL and spin locks -----------------------------------------------------------------

KIRQL KeGetCurrentIrql() { return Irql(); }

// Raising to the current level is allowed; only a lower target bug checks.
void KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql) {
  if (new_irql < Irql()) BugCheck(IRQL_NOT_LESS_OR_EQUAL, "KeRaiseIrql to a lower level", new_irql);
  *old_irql = Irql();
  Irql() = new_irql;
}

void KeLowerIrql(KIRQL new_irql) {
  if (new_irql > Irql()) BugCheck(IRQL_NOT_LESS_OR_EQUAL, "KeLowerIrql to a higher level", new_irql);
  Irql() = new_irql;
}

// Zero marks a free lock; a held lock stores its owner's ThreadTag.
void KeInitializeSpinLock(PKSPIN_LOCK lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

// Requires DISPATCH_LEVEL. Taking a lock this thread already holds bug checks instead of spinning
// forever. The lock is taken by swapping 0 for the caller's tag.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (Irql() < DISPATCH_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, "spin lock taken at DPC level from below DISPATCH_LEVEL");
  const ULONG_PTR me = ThreadTag();
  if (__atomic_load_n(lock, __ATOMIC_ACQUIRE) == me)
    BugCheck(SPIN_LOCK_ALREADY_OWNED, "spin lock acquired twice by one thread",
             reinterpret_cast<ULONG_PTR>(lock));
  for (unsigned spins = 0;; ++spins) {
    ULONG_PTR expected = 0;
    if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    // Two cores are shared by many test programs: give the holder the processor.
    if (spins > 64) std::this_thread::yield();
  }
}

// Only the owner can swap its tag back to 0. On failure, expected holds the tag found in the lock,
// which the bug check reports.
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
  const ULONG_PTR me = ThreadTag();
  ULONG_PTR expected = me;
  if (!__atomic_compare_exchange_n(lock, &expected, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
    BugCheck(SPIN_LOCK_NOT_OWNED, "release of a spin lock the thread does not hold",
             reinterpret_cast<ULONG_PTR>(lock), expected);
}

// Raises to DISPATCH_LEVEL before spinning and returns the old level for KeReleaseSpinLock.
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock) {
  RequireAtMostDispatch("KeAcquireSpinLock");
  KIRQL old = Irql();
  Irql() = DISPATCH_LEVEL;
  KeAcquireSpinLockAtDpcLevel(lock);
  return old;
}

// Requires DISPATCH_LEVEL. The lock is released first and the level lowered afterwards; a target
// level above DISPATCH_LEVEL bug checks after the release.
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL new_irql) {
  if (Irql() != DISPATCH_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, "KeReleaseSpinLock not at DISPATCH_LEVEL", Irql());
  KeReleaseSpinLockFromDpcLevel(lock);
  if (new_irql > DISPATCH_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, "KeReleaseSpinLock to a level above DISPATCH_LEVEL", new_irql);
  Irql() = new_irql;
}

namespace {
// The interlocked list insertions: `insert` under the spin lock; the list's first entry before
// it, null when the list was empty.
PLIST_ENTRY InterlockedInsert(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock,
                              void (*insert)(PLIST_ENTRY, PLIST_ENTRY)) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(lock);
  // The first entry is read under the lock before insertion, so the return value reflects the list
  // as it was.
  PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
  insert(head, entry);
  KeReleaseSpinLock(lock, old);
  return first;
}
}  // namespace

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
  return InterlockedInsert(head, entry, lock, InsertTailList);
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
  return InterlockedInsert(head, entry, lock, InsertHeadList);
}

// Returns the removed first entry, or null when the list was empty.
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(lock);
  PLIST_ENTRY entry = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
  KeReleaseSpinLock(lock, old);
  return entry;
}
