// Whether the other threads of this test process are all waiting: how the tests tell that the
// program has nothing more to do before they move the tick clock on.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// True when every other thread of this process is asleep (waiting on a lock, an event, a
// deadline or I/O), none running or ready to run.
inline bool OtherThreadsAsleep() {
  const std::string self = std::to_string(gettid());
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;
    std::ifstream in(task.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto paren = stat.rfind(')');  // the name may hold blanks and brackets
    if (paren == std::string::npos || paren + 2 >= stat.size()) continue;  // gone meanwhile
    if (stat[paren + 2] != 'S') return false;
  }
  return true;
}
