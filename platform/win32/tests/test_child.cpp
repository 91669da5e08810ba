// Second process for the cross-process tests: takes a named mutex or opens a COM port, says
// "ready" on standard output, and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "win32/kernel32.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (std::strcmp(argv[1], "mutex") == 0) {
    HANDLE m = CreateMutexA(nullptr, TRUE, argv[2]);
    if (m == nullptr || WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return 1;
  } else if (std::strcmp(argv[1], "port") == 0) {
    HANDLE h = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
  } else {
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
