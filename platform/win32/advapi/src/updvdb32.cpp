// Stand-in for the Windows 9x setup library UPDVDB32: DiBuildDriverIndex32 records each call
// as a line "DiBuildDriverIndex32(<argument>)" appended to the file named by
// CORVANE_UPDVDB32_LOG, and returns CORVANE_UPDVDB32_RESULT (a number, 0 when unset).
#include "win32/updvdb32.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" DWORD WINAPI DiBuildDriverIndex32(DWORD flags) {
  if (const char* log = std::getenv("CORVANE_UPDVDB32_LOG"); log && *log) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "DiBuildDriverIndex32(%u)\n", static_cast<unsigned>(flags));
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // One write per record, so records of concurrent callers never interleave.
      ssize_t written = write(fd, line, static_cast<size_t>(n));
      (void)written;
      close(fd);
    }
  }
  const char* result = std::getenv("CORVANE_UPDVDB32_RESULT");
  return result ? static_cast<DWORD>(std::strtoul(result, nullptr, 0)) : 0;
}
