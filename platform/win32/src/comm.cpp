// COM ports: name resolution, the handle layer over a CommDevice (overlapped and blocking
// transfers, cancellation, close), and the comm functions.
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"
#include "win32/comm_device.h"

namespace win32 {

std::unique_ptr<CommDevice> OpenTerminal(const std::string& path, DWORD* error);  // tty.cpp

namespace {

// Never destroyed: a thread may still open a port while the process exits.
std::mutex& ClaimsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<unsigned, CommOpener>& Claims() {
  static auto* claims = new std::map<unsigned, CommOpener>;
  return *claims;
}

// The file object behind a COM port handle.
class CommFile : public detail::FileLike {
 public:
  CommFile(std::unique_ptr<CommDevice> device, bool overlapped)
      : device_(std::move(device)), overlapped_(overlapped) {}

  CommDevice& device() { return *device_; }

  BOOL Read(void* buffer, DWORD length, DWORD* done, OVERLAPPED* ov) override {
    return Transfer(kRead, done, ov, [&](CommDevice::Done d) { device_->Read(buffer, length, std::move(d)); });
  }
  BOOL Write(const void* buffer, DWORD length, DWORD* done, OVERLAPPED* ov) override {
    return Transfer(kWrite, done, ov, [&](CommDevice::Done d) { device_->Write(buffer, length, std::move(d)); });
  }
  DWORD Type() const override { return FILE_TYPE_CHAR; }

  // As on Windows, CancelIo ends only the requests the calling thread issued: a reader thread's
  // pending read survives the user-interface thread cancelling its own write.
  BOOL Cancel() override {
    DWORD me = CurrentThreadId();
    bool reads, writes;
    {
      std::lock_guard<std::mutex> hold(lock_);
      reads = pending_[kRead] > 0 && issuer_[kRead] == me;
      writes = pending_[kWrite] > 0 && issuer_[kWrite] == me;
    }
    if (reads) device_->CancelReads();
    if (writes) device_->CancelWrites();
    return TRUE;
  }

  // FlushFileBuffers: blocks until the device has sent what was written, on any handle.
  BOOL Flush() override {
    auto self = std::static_pointer_cast<CommFile>(shared_from_this());
    if (!Begin(kWrite)) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
    auto finished = std::make_shared<EventObject>(true, false);
    auto error = std::make_shared<DWORD>(ERROR_SUCCESS);
    device_->Flush([self, finished, error](DWORD e, DWORD) {
      *error = e;
      self->Completed(kWrite);
      finished->Set();
    });
    Started();
    WaitForObjects({finished}, false, INFINITE);
    if (*error != ERROR_SUCCESS) return detail::Fail(*error, FALSE);
    return TRUE;
  }

  // Refuses new requests, cancels what is still running, waits until every request has
  // completed, then closes.
  void OnLastHandleClosed() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      closed_ = true;
    }
    device_->CancelAll();
    std::unique_lock<std::mutex> lock(lock_);
    idle_.wait(lock, [this] { return outstanding_ == 0; });
    lock.unlock();
    device_->Close();
  }

 private:
  enum Direction { kRead = 0, kWrite = 1 };

  template <class Start>
  BOOL Transfer(Direction dir, DWORD* done, OVERLAPPED* ov, Start start) {
    if (overlapped_ && ov == nullptr) return detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
    auto self = std::static_pointer_cast<CommFile>(shared_from_this());
    if (!Begin(dir)) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
    {
      std::lock_guard<std::mutex> hold(DispatcherLock());
      signaled_ = false;
    }
    if (!overlapped_) {
      // A blocking transfer waits on a private event for the device's completion.
      auto finished = std::make_shared<EventObject>(true, false);
      auto result = std::make_shared<std::pair<DWORD, DWORD>>(0, 0);
      start([self, finished, result, dir](DWORD error, DWORD bytes) {
        *result = {error, bytes};
        self->Completed(dir);
        finished->Set();
      });
      Started();
      WaitForObjects({finished}, false, INFINITE);
      if (done) *done = result->second;
      if (result->first != ERROR_SUCCESS) return detail::Fail(result->first, FALSE);
      return TRUE;
    }
    std::shared_ptr<EventObject> event;
    if (ov->hEvent) {
      event = LookupAs<EventObject>(ov->hEvent);
      if (!event) {
        Completed(dir);
        return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
      }
      event->Reset();
    }
    ov->InternalHigh = 0;
    __atomic_store_n(&ov->Internal, ULONG_PTR{STATUS_PENDING}, __ATOMIC_RELEASE);
    // Whether the transfer completed before start() returned decides between "done at once"
    // and ERROR_IO_PENDING. Deciding by OVERLAPPED::Internal alone would race: a completion on
    // another thread could publish Internal, let this call report "done", and only then set
    // the event -- after the caller had reset it for its next transfer.
    enum : int { kStarting, kDoneWhileStarting, kPending };
    auto phase = std::make_shared<std::atomic<int>>(kStarting);
    start([self, event, ov, dir, phase](DWORD error, DWORD bytes) {
      ov->InternalHigh = bytes;
      __atomic_store_n(&ov->Internal, detail::StatusFromError(error), __ATOMIC_RELEASE);
      self->Completed(dir);
      if (event) event->Set();
      int expected = kStarting;
      phase->compare_exchange_strong(expected, kDoneWhileStarting);
    });
    Started();
    int expected = kStarting;
    if (phase->compare_exchange_strong(expected, kPending)) return detail::Fail(ERROR_IO_PENDING, FALSE);
    ULONG_PTR status = __atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE);
    if (done) *done = static_cast<DWORD>(ov->InternalHigh);
    DWORD error = detail::ErrorFromStatus(status);
    if (error != ERROR_SUCCESS) return detail::Fail(error, FALSE);
    return TRUE;
  }

  // Counts a request in; false once the last handle is closed.
  bool Begin(Direction dir) {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return false;
    ++outstanding_;
    ++pending_[dir];
    issuer_[dir] = CurrentThreadId();
    return true;
  }

  // After a request was handed to the device: a close that began meanwhile may have cancelled
  // before the device had it, so it is cancelled here (the device is still open: the close
  // waits for this request).
  void Started() {
    bool closing;
    {
      std::lock_guard<std::mutex> hold(lock_);
      closing = closed_;
    }
    if (closing) device_->CancelAll();
  }

  void Completed(Direction dir) {
    {
      std::lock_guard<std::mutex> hold(DispatcherLock());
      signaled_ = true;
      NotifyWaitersLocked(*this);
    }
    std::lock_guard<std::mutex> hold(lock_);
    --pending_[dir];
    if (--outstanding_ == 0) idle_.notify_all();
  }

  std::unique_ptr<CommDevice> device_;
  const bool overlapped_;
  std::mutex lock_;
  std::condition_variable idle_;
  int outstanding_ = 0;  // lock_
  bool closed_ = false;  // lock_; the last handle is closed
  int pending_[2] = {0, 0};      // lock_; per direction
  DWORD issuer_[2] = {0, 0};     // lock_; thread of the latest request per direction
};

std::shared_ptr<CommFile> LookupComm(HANDLE h) { return LookupAs<CommFile>(h); }

// The folder of COM port links: $CORVANE_DOSDEVICES, else ~/.config/corvane/dosdevices.
std::string DosDevices(bool* explicit_folder) {
  const char* env = std::getenv("CORVANE_DOSDEVICES");
  *explicit_folder = env && *env;
  if (*explicit_folder) return env;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/root") + "/.config/corvane/dosdevices";
}

}  // namespace

void RegisterCommPort(unsigned number, CommOpener opener) {
  std::lock_guard<std::mutex> hold(ClaimsLock());
  Claims()[number] = std::move(opener);
}

void UnregisterCommPort(unsigned number) {
  std::lock_guard<std::mutex> hold(ClaimsLock());
  Claims().erase(number);
}

unsigned ParseCommPortName(const char* name) {
  if (name == nullptr) return 0;
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  if (std::strlen(name) < 4 || std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(name[2])) != 'M')
    return 0;
  const char* digits = name + 3;
  if (*digits < '1' || *digits > '9') return 0;  // no COM0, no leading zero
  unsigned n = 0;
  for (const char* p = digits; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p)) || p - digits >= 3) return 0;
    n = n * 10 + static_cast<unsigned>(*p - '0');
  }
  return n <= 255 ? n : 0;
}

namespace detail {

// COMn is, in order: a port claimed in this process, the link comN in the dosdevices folder,
// or /dev/ttyS<n-1>. When CORVANE_DOSDEVICES is set, that folder is the whole truth (no
// fallback), so a test or a user can say exactly which ports exist.
std::shared_ptr<FileLike> OpenCommPort(unsigned number, DWORD flags, DWORD* error) {
  std::unique_ptr<CommDevice> device;
  CommOpener opener;
  {
    std::lock_guard<std::mutex> hold(ClaimsLock());
    auto it = Claims().find(number);
    if (it != Claims().end()) opener = it->second;
  }
  if (opener) {
    device = opener(error);
  } else {
    bool explicit_folder;
    std::string link = DosDevices(&explicit_folder) + "/com" + std::to_string(number);
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
      device = OpenTerminal(link, error);
    } else if (explicit_folder) {
      *error = ERROR_FILE_NOT_FOUND;
    } else {
      device = OpenTerminal("/dev/ttyS" + std::to_string(number - 1), error);
    }
  }
  if (!device) return nullptr;
  return std::make_shared<CommFile>(std::move(device), (flags & FILE_FLAG_OVERLAPPED) != 0);
}

}  // namespace detail
}  // namespace win32

using namespace win32;

#define WITH_COMM(h, call)                                                     \
  do {                                                                         \
    auto comm_ = LookupComm(h);                                                \
    if (!comm_) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);              \
    DWORD error_ = comm_->device().call;                                       \
    if (error_ != ERROR_SUCCESS) return detail::Fail(error_, FALSE);           \
    return TRUE;                                                               \
  } while (0)

BOOL WINAPI SetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t) {
  if (t == nullptr) return detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
  WITH_COMM(h, SetTimeouts(*t));
}
BOOL WINAPI GetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t) {
  if (t == nullptr) return detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
  WITH_COMM(h, GetTimeouts(t));
}
BOOL WINAPI SetupComm(HANDLE h, DWORD in, DWORD out) { WITH_COMM(h, Setup(in, out)); }
BOOL WINAPI GetCommState(HANDLE h, LPDCB dcb) {
  if (dcb == nullptr) return detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
  WITH_COMM(h, GetState(dcb));
}
BOOL WINAPI SetCommState(HANDLE h, LPDCB dcb) {
  if (dcb == nullptr) return detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
  WITH_COMM(h, SetState(*dcb));
}
BOOL WINAPI PurgeComm(HANDLE h, DWORD flags) { WITH_COMM(h, Purge(flags)); }
BOOL WINAPI ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat) {
  WITH_COMM(h, ClearError(errors, stat));
}
BOOL WINAPI EscapeCommFunction(HANDLE h, DWORD function) { WITH_COMM(h, Escape(function)); }
BOOL WINAPI GetCommModemStatus(HANDLE h, LPDWORD status) {
  if (status == nullptr) return detail::Fail(ERROR_INVALID_PARAMETER, FALSE);
  WITH_COMM(h, ModemStatus(status));
}
