// Helpers the substitute layers (kernel32, user32/gdi, advapi) share; not for program code.
#pragma once

#include <string>

#include "win32/kernel32.h"

namespace win32::detail {

// The per-user private folder (mode 0700, checked to be ours, never a planted name), for
// substitutes that keep cross-process state of one user: the temp folder, lock files, window
// registries, sockets. With a trailing slash; empty when it cannot be made safe.
std::string PrivateRoot();

// Sets the thread's last error and returns `result` (for one-line failure returns).
template <class T>
T Fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

}  // namespace win32::detail
