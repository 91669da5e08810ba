// The calling thread's last error.
#include "win32/kernel32.h"

namespace {
thread_local DWORD t_last_error = 0;
}

DWORD WINAPI GetLastError() { return t_last_error; }
void WINAPI SetLastError(DWORD code) { t_last_error = code; }
