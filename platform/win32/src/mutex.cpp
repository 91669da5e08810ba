// Mutexes, owned recursively by one thread; a named one also excludes other processes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "named_object.h"
#include "win32/scoped.h"

namespace win32 {
namespace {

// A mutex owned by one thread at a time, recursively. A named mutex also holds an
// open-file-description lock on a per-user lock file while owned, so that ownership excludes
// other processes and ends when the owning process dies.
class MutexObject : public Waitable {
 public:
  explicit MutexObject(UniqueFd lock_fd) : lock_fd_(std::move(lock_fd)) {}
  bool IsSignaledFor(DWORD tid) const override {
    if (owner_ == tid) return true;
    if (owner_ != 0) return false;
    return !lock_fd_ || file_locked_ || TryFileLock();
  }
  void Acquire(DWORD tid) override {
    owner_ = tid;
    ++count_;
  }
  bool ChangesUnannounced() const override { return lock_fd_.Valid(); }
  bool Release(DWORD tid) {
    std::lock_guard<std::mutex> hold(DispatcherLock());
    if (owner_ != tid || count_ == 0) return false;
    if (--count_ == 0) {
      owner_ = 0;
      if (file_locked_) {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fcntl(lock_fd_.Get(), F_OFD_SETLK, &fl);
        file_locked_ = false;
      }
      NotifyWaitersLocked(*this);
    }
    return true;
  }
  // True when another process owns the mutex right now.
  bool HeldElsewhere() const {
    std::lock_guard<std::mutex> hold(DispatcherLock());
    if (!lock_fd_ || owner_ != 0) return false;
    return !TryFileLock();
  }

 private:
  bool TryFileLock() const {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(lock_fd_.Get(), F_OFD_SETLK, &fl) == 0) file_locked_ = true;
    return file_locked_;
  }

  const UniqueFd lock_fd_;
  DWORD owner_ = 0;  // DispatcherLock
  unsigned count_ = 0;
  mutable bool file_locked_ = false;
};

std::string LockFileName(const char* name) {
  std::string root = detail::PrivateRoot();
  if (root.empty()) return {};
  std::string dir = root + "locks";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  std::string safe;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    safe += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? static_cast<char>(c) : '_';
  }
  return dir + "/mutex-" + safe;
}

}  // namespace
}  // namespace win32

using namespace win32;

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  bool existed;
  bool named = name != nullptr && *name != 0;
  DWORD open_error = 0;
  auto object = detail::Named<MutexObject>(
      name,
      [&]() -> std::shared_ptr<Object> {
        UniqueFd fd;
        if (named) {
          std::string path = LockFileName(name);
          if (!path.empty()) fd.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
          if (!fd) {
            open_error = path.empty() ? ERROR_ACCESS_DENIED : detail::ErrorFromErrno(errno);
            return nullptr;
          }
        }
        return std::make_shared<MutexObject>(std::move(fd));
      },
      &existed);
  if (!object) return detail::Fail(open_error ? open_error : ERROR_INVALID_HANDLE, HANDLE{nullptr});
  auto mutex = std::static_pointer_cast<MutexObject>(object);
  // A named mutex owned by another process exists already; initial ownership is then not taken.
  if (!existed && mutex->HeldElsewhere()) existed = true;
  if (initial_owner && !existed) {
    std::vector<std::shared_ptr<Waitable>> one{mutex};
    WaitForObjects(one, false, 0);
  }
  return detail::Publish(std::move(object), existed);
}

BOOL WINAPI ReleaseMutex(HANDLE h) {
  auto m = LookupAs<MutexObject>(h);
  if (!m) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!m->Release(CurrentThreadId())) return detail::Fail(ERROR_NOT_OWNER, FALSE);
  return TRUE;
}
