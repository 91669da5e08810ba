// The UUCP lock of one terminal: /run/lock/LCK..<device name> holding the owner's pid as ten
// characters and a line end. A lock whose process has ended is stale and is taken over.
#pragma once

#include <sys/types.h>

#include <string>

namespace win32::detail {

class UucpLock {
 public:
  UucpLock() = default;
  UucpLock(UucpLock&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ~UucpLock() { Release(); }

  // False when another live process holds the lock (or a lock we cannot read). Where there
  // is no lock folder or we may not write in it, nobody else can lock either: true.
  // *stale tells that a lock of a process that has ended was taken over.
  bool Take(const std::string& device, bool* stale);
  void Release();

 private:
  static std::string LockDir();

  static constexpr pid_t kNone = 0, kUnreadable = -1, kNonsense = -2;

  // The pid in a lock file, or kNone, kUnreadable, kNonsense (no pid in it: stale).
  static pid_t Holder(const std::string& path);

  std::string path_;
};

}  // namespace win32::detail
