// The calling thread's last error, and how a failed write reports itself process-wide.
#include <signal.h>

#include "win32/kernel32.h"

namespace {
thread_local DWORD t_last_error = 0;

// A write to a pipe, socket or terminal whose reader has gone fails with an error, as it does
// on Windows (ERROR_NO_DATA), instead of ending the process with SIGPIPE: the X connection,
// the session bus, a child's pipe and a COM link all meet peers that can go at any moment, and
// looking before writing only narrows the window. Set when the base layer is loaded, before
// any thread exists; a program that chose its own disposition keeps it.
[[gnu::constructor]] void IgnoreBrokenPipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
}
}  // namespace

DWORD WINAPI GetLastError() { return t_last_error; }
void WINAPI SetLastError(DWORD code) { t_last_error = code; }
