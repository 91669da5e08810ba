// Events: set, reset and pulsed, auto- or manual-reset, named or not.
#include <memory>
#include <mutex>

#include "internal.h"
#include "named_object.h"

namespace win32 {

void EventObject::Set() {
  // Woken after the lock is released, so a waiter does not wake only to block on it again.
  std::unique_lock<std::mutex> hold(DispatcherLock());
  signaled_ = true;
  NotifyWaitersUnlocking(*this, hold);
}

void EventObject::Reset() {
  std::lock_guard<std::mutex> hold(DispatcherLock());
  signaled_ = false;
}

}  // namespace win32

using namespace win32;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual, BOOL initial, LPCSTR name) {
  bool existed;
  auto object = detail::Named<EventObject>(
      name, [&] { return std::make_shared<EventObject>(manual != FALSE, initial != FALSE); },
      &existed);
  if (!object) return detail::Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
  return detail::Publish(std::move(object), existed);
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
