// A recording stand-in for UPDVDB32, for drvindex's tests: each DiBuildDriverIndex32 call
// appends "DiBuildDriverIndex32(<argument>)" to the file named by CORVANE_UPDVDB32_LOG and
// answers CORVANE_UPDVDB32_RESULT (a number, 0 when unset). Loaded in place of the real library.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "win32/updvdb32.h"

extern "C" DWORD WINAPI DiBuildDriverIndex32(DWORD flags) {
  if (const char* log = std::getenv("CORVANE_UPDVDB32_LOG"); log && *log) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "DiBuildDriverIndex32(%u)\n", static_cast<unsigned>(flags));
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t written = write(fd, line, static_cast<size_t>(n));
      close(fd);
    }
  }
  const char* result = std::getenv("CORVANE_UPDVDB32_RESULT");
  return result ? static_cast<DWORD>(std::strtoul(result, nullptr, 0)) : 0;
}
