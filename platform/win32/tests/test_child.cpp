// Second process for the cross-process tests: takes a named mutex or opens a COM port, says
// "ready" on standard output, and waits to be killed; "write" writes into a broken pipe. "exit" leaves threads blocked in waits
// and busy with handles, and returns from main.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
  } else if (std::strcmp(argv[1], "write") == 0) {
    // Standard output is a pipe whose reader has gone: every write fails, none kills us.
    int refused = 0;
    const int rounds = std::atoi(argv[2]);
    for (int i = 0; i < rounds; ++i)
      if (write(1, "x", 1) < 0 && errno == EPIPE) ++refused;
    return refused == rounds ? 0 : 1;
  } else if (std::strcmp(argv[1], "exit") == 0) {
    // One thread blocked for ever, one sleeping on the tick clock, one looking handles up.
    static HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return WaitForSingleObject(never, INFINITE); }, nullptr, 0, nullptr);
    CreateThread(nullptr, 0, [](LPVOID) -> DWORD { Sleep(INFINITE); return 0; }, nullptr, 0, nullptr);
    CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
      for (;;) WaitForSingleObject(never, 1);
    }, nullptr, 0, nullptr);
    Sleep(50);  // every thread is inside its wait
    std::printf("ready\n");
    std::fflush(stdout);
    return 0;
  } else {
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
