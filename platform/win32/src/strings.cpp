// The few string helpers of kernel32 and user32 that our programs call.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "win32/nocase.h"

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) { return win32::CompareNoCase(a ? a : "", b ? b : ""); }

// wsprintf writes at most 1024 characters including the terminator.
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  int n = std::vsnprintf(buffer, 1024, format, args);
  return n < 0 ? n : (n > 1023 ? 1023 : n);
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(buffer, format, args);
  va_end(args);
  return n;
}
