// The UUCP lock files of terminals, as Linux serial programs take them.
#include "uucp_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win32/scoped.h"

namespace win32::detail {

bool UucpLock::Take(const std::string& device, bool* stale) {
  *stale = false;
  std::string dir = LockDir();
  if (dir.empty()) return true;
  std::string name = device.substr(device.find_last_of('/') + 1);
  std::string path = dir + "/LCK.." + name;
  for (int attempt = 0; attempt < 3; ++attempt) {
    pid_t holder = Holder(path);
    if (holder == kUnreadable) return false;
    if (holder > 0 && holder != getpid() && (kill(holder, 0) == 0 || errno == EPERM)) return false;
    if (holder != kNone) {  // stale, or left by an earlier open of ours
      unlink(path.c_str());
      *stale = *stale || holder != getpid();
    }
    // Written beside it, then linked into place: the name appears with its content or not.
    std::string tmp = dir + "/LTMP." + std::to_string(getpid()) + "." + name;
    UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return true;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    bool written = write(fd.Get(), text, static_cast<size_t>(n)) == n && fd.Close() == 0;
    bool linked = written && link(tmp.c_str(), path.c_str()) == 0;
    unlink(tmp.c_str());
    if (linked) {
      path_ = path;
      return true;
    }
    if (!written) return true;
    // Another program made the lock between our look and our link: look again.
  }
  return false;
}

void UucpLock::Release() {
  if (path_.empty()) return;
  if (Holder(path_) == getpid()) unlink(path_.c_str());
  path_.clear();
}

std::string UucpLock::LockDir() {
  for (const char* dir : {"/run/lock", "/var/lock"}) {
    struct stat st;
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  }
  return {};
}

pid_t UucpLock::Holder(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return errno == ENOENT ? kNone : kUnreadable;
  char text[32] = {};
  ssize_t n = read(fd.Get(), text, sizeof text - 1);
  long value = 0;
  if (n == 4 && (text[0] < '0' || text[0] > '9') && text[0] != ' ') {  // the old binary form
    int binary;
    std::memcpy(&binary, text, sizeof binary);
    value = binary;
  } else if (n > 0) {
    value = std::strtol(text, nullptr, 10);
  }
  return value > 0 ? static_cast<pid_t>(value) : kNonsense;
}

}  // namespace win32::detail
