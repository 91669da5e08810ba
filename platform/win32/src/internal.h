// Helpers shared by the files of the kernel32 substitute.
#pragma once

#include <memory>
#include <string>

#include "win32/detail.h"
#include "win32/kernel32.h"
#include "win32/object.h"

namespace win32::detail {

// Last error from errno.
DWORD ErrorFromErrno(int err);

// What ReadFile, WriteFile and friends work on. A file object is signalled when a transfer
// on it completes, as on Windows, so GetOverlappedResult can wait without an event.
class FileLike : public Waitable {
 public:
  bool IsSignaledFor(DWORD) const override { return signaled_; }
  virtual BOOL Read(void* buffer, DWORD length, DWORD* done, OVERLAPPED* ov) = 0;
  virtual BOOL Write(const void* buffer, DWORD length, DWORD* done, OVERLAPPED* ov) = 0;
  virtual DWORD Type() const = 0;
  virtual BOOL Cancel() { return TRUE; }
  virtual BOOL Flush() { return detail::Fail(ERROR_INVALID_FUNCTION, FALSE); }

 protected:
  bool signaled_ = false;  // DispatcherLock
};

// Completion status kept in OVERLAPPED::Internal: 0, STATUS_PENDING, or an error code.
ULONG_PTR StatusFromError(DWORD error);
DWORD ErrorFromStatus(ULONG_PTR status);

// Opens COMn; null with *error set when it cannot be opened.
std::shared_ptr<FileLike> OpenCommPort(unsigned number, DWORD flags, DWORD* error);

// Accepts forward and back slashes in paths given by Windows-style callers.
std::string NativePath(const char* path);

}  // namespace win32::detail
