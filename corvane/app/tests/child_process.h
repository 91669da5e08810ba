// Waiting on conditions and child processes in the program's process tests.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

// Polls `done` every 20 ms for up to `ms` of real time; returns done().
inline bool WaitFor(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The exit status of child `pid` (128 + signal when a signal ended it), or -1 when it did not
// end within `ms`.
inline int Reap(pid_t pid, int ms) {
  int status = 0;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
