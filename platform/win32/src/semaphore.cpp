// Semaphores: a count up to a maximum, named or not.
#include <memory>
#include <mutex>

#include "internal.h"
#include "named_object.h"

namespace win32 {
namespace {

// A waitable that is signaled while the count is above zero. Each satisfied wait takes one unit
// through Acquire, and Release changes the count under DispatcherLock before waking waiters.
class SemaphoreObject : public Waitable {
 public:
  SemaphoreObject(LONG count, LONG maximum) : count_(count), max_(maximum) {}
  bool IsSignaledFor(DWORD) const override { return count_ > 0; }
  void Acquire(DWORD) override { --count_; }
  bool Release(LONG n, LONG* previous) {
    std::lock_guard<std::mutex> hold(DispatcherLock());
    // The test is written as n > max_ - count_ so that count_ + n is never computed past the
    // limit. With max 5 and count 3, n=2 succeeds and n=3 fails. On failure, `previous` is left
    // untouched.
    if (n <= 0 || n > max_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    NotifyWaitersLocked(*this);
    return true;
  }

 private:
  LONG count_;
  const LONG max_;
};

}  // namespace
}  // namespace win32

using namespace win32;

// This requires 0 <= initial <= maximum with a positive maximum. The factory lambda builds a new
// object, and `existed` tells Publish whether Named found one instead.
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial, LONG maximum, LPCSTR name) {
  if (maximum <= 0 || initial < 0 || initial > maximum)
    return detail::Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  bool existed;
  auto object = detail::Named<SemaphoreObject>(
      name, [&] { return std::make_shared<SemaphoreObject>(initial, maximum); }, &existed);
  if (!object) return detail::Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
  return detail::Publish(std::move(object), existed);
}

BOOL WINAPI ReleaseSemaphore(HANDLE h, LONG count, LPLONG previous) {
  auto s = LookupAs<SemaphoreObject>(h);
  if (!s) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  // A count of zero or less, or a count that would pass the maximum, fails with
  // ERROR_INVALID_PARAMETER.
  if (!s->Release(count, previous)) return detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
  return TRUE;
}
