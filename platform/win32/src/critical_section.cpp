// Critical sections: recursive mutexes of one process, never waited on with handles.
#include <mutex>

#include "win32/kernel32.h"

// The recursive mutex is heap-allocated and owned through cs->impl until DeleteCriticalSection
// frees it and clears the pointer.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}
// The mutex is recursive, so one thread may enter again while it holds the section, and it must
// leave once for every enter.
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->lock();
}
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}
