// A win32 COM device over a VCOMM port, doing what Windows 9x kernel32 does with one: opens it
// through VCOMM, installs default queues, serves ReadFile with the COMMTIMEOUTS rules while
// waiting on the port's read notification, and maps the comm functions onto the port's.
//
// The port's functions are never entered by two threads at once (a 9x port driver is written
// for that): every call into the port, from the reader thread or a caller's, holds port_lock_.
// Lock order: port_lock_, then the port's own (the processor), then g_devices_lock, then lock_;
// lock_ is never held while taking port_lock_.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vmm/vcomm.h"
#include "win32/clock.h"
#include "win32/comm_device.h"

namespace vcomm {
namespace {

constexpr DWORD kDefaultQueue = 4096;

class VcommDevice;

// Notification reference data is 32-bit: devices are found through a number.
std::mutex g_devices_lock;
std::map<DWORD, VcommDevice*>& Devices() {  // g_devices_lock
  static std::map<DWORD, VcommDevice*> devices;
  return devices;
}
DWORD g_next_id = 1;  // g_devices_lock

DWORD ErrorFromOpen(LONG code) {
  switch (code) {
    case IE_OPEN: return ERROR_ACCESS_DENIED;
    case IE_HARDWARE: return ERROR_FILE_NOT_FOUND;
    default: return ERROR_GEN_FAILURE;
  }
}

class VcommDevice final : public win32::CommDevice, private win32::clock::Listener {
 public:
  explicit VcommDevice(HPORT port) : port_(port) {
    {
      std::lock_guard<std::mutex> hold(g_devices_lock);
      id_ = g_next_id++;
      Devices()[id_] = this;
    }
    win32::clock::AddListener(this);
    reader_ = std::thread([this] { Serve(); });
  }
  ~VcommDevice() override { Close(); }

  // What kernel32 sets up at open: a receive queue, reads that go on past line errors (the
  // Win32 default), and a read notification to wait on.
  bool Prepare() {
    std::lock_guard<std::mutex> port(port_lock_);
    return VCOMM_SetupComm(port_, nullptr, kDefaultQueue, nullptr, 0) &&
           VCOMM_EscapeCommFunction(port_, ESC_IGNOREERRORONREADS, 0, nullptr) &&
           VCOMM_SetReadCallBack(port_, 1, &VcommDevice::Notify, id_);
  }

  void Read(void* buffer, DWORD length, Done done) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      jobs_.push_back({static_cast<char*>(buffer), length, std::move(done)});
    }
    cv_.notify_all();
  }

  void Write(const void* buffer, DWORD length, Done done) override {
    // The port hands the caller's bytes to the USB driver before returning.
    DWORD written = 0;
    BOOL ok;
    {
      std::lock_guard<std::mutex> port(port_lock_);
      ok = VCOMM_WriteComm(port_, static_cast<const char*>(buffer), length, &written);
    }
    if (!ok) {
      done(ERROR_GEN_FAILURE, 0);
      return;
    }
    done(ERROR_SUCCESS, written);
  }

  void CancelAll() override {
    std::deque<Job> dropped;
    {
      std::lock_guard<std::mutex> hold(lock_);
      dropped.swap(jobs_);
      ++generation_;
    }
    cv_.notify_all();
    for (Job& job : dropped) job.done(ERROR_OPERATION_ABORTED, 0);
  }

  void Close() override {
    if (port_ == nullptr) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      ++generation_;
    }
    cv_.notify_all();
    if (reader_.joinable()) reader_.join();
    win32::clock::RemoveListener(this);
    {
      std::lock_guard<std::mutex> hold(g_devices_lock);
      Devices().erase(id_);
    }
    std::lock_guard<std::mutex> port(port_lock_);
    VCOMM_SetReadCallBack(port_, 0, nullptr, 0);
    VCOMM_CloseComm(port_);
    port_ = nullptr;
  }

  DWORD SetTimeouts(const COMMTIMEOUTS& timeouts) override {
    COMMTIMEOUTS copy = timeouts;
    std::lock_guard<std::mutex> port(port_lock_);
    return VCOMM_GetSetCommTimeouts(port_, &copy, TRUE) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }
  DWORD GetTimeouts(COMMTIMEOUTS* timeouts) override {
    std::lock_guard<std::mutex> port(port_lock_);
    return VCOMM_GetSetCommTimeouts(port_, timeouts, FALSE) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }

  DWORD SetState(const DCB& dcb) override {
    _DCB settings{};
    VCOMM_Map_Win32DCB_To_Ring0(&dcb, &settings);
    _DCB current{};
    std::lock_guard<std::mutex> port(port_lock_);
    if (!VCOMM_GetCommState(port_, &current)) return ERROR_INVALID_HANDLE;
    // The line time-outs have no Win32 field: keep the port's.
    settings.RlsTimeout = current.RlsTimeout;
    settings.CtsTimeout = current.CtsTimeout;
    settings.DsrTimeout = current.DsrTimeout;
    settings.TxDelay = current.TxDelay;
    return VCOMM_SetCommState(port_, &settings, 0xFFFFFFFF) ? ERROR_SUCCESS
                                                            : ERROR_INVALID_PARAMETER;
  }
  DWORD GetState(DCB* dcb) override {
    _DCB settings{};
    {
      std::lock_guard<std::mutex> port(port_lock_);
      if (!VCOMM_GetCommState(port_, &settings)) return ERROR_INVALID_HANDLE;
    }
    VCOMM_Map_Ring0DCB_To_Win32(&settings, dcb);
    return ERROR_SUCCESS;
  }

  DWORD Setup(DWORD in_queue, DWORD out_queue) override {
    std::lock_guard<std::mutex> port(port_lock_);
    return VCOMM_SetupComm(port_, nullptr, in_queue, nullptr, out_queue) ? ERROR_SUCCESS
                                                                          : ERROR_NOT_ENOUGH_MEMORY;
  }

  DWORD Purge(DWORD flags) override {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
      return ERROR_INVALID_PARAMETER;
    if (flags & PURGE_RXABORT) CancelAll();
    std::lock_guard<std::mutex> port(port_lock_);
    if (flags & PURGE_RXCLEAR) VCOMM_PurgeComm(port_, 1);
    if (flags & PURGE_TXCLEAR) VCOMM_PurgeComm(port_, 0);
    return ERROR_SUCCESS;
  }

  DWORD ClearError(DWORD* errors, COMSTAT* stat) override {
    _COMSTAT status{};
    DWORD bits = 0;
    {
      std::lock_guard<std::mutex> port(port_lock_);
      if (!VCOMM_ClearCommError(port_, &status, &bits)) return ERROR_INVALID_HANDLE;
    }
    if (errors) *errors = bits;
    if (stat) {
      *stat = COMSTAT{};
      stat->cbInQue = status.cbInque;
      stat->cbOutQue = status.cbOutque;
    }
    return ERROR_SUCCESS;
  }

  DWORD Escape(DWORD function) override {
    std::lock_guard<std::mutex> port(port_lock_);
    return VCOMM_EscapeCommFunction(port_, function, 0, nullptr) ? ERROR_SUCCESS
                                                                 : ERROR_INVALID_PARAMETER;
  }
  DWORD ModemStatus(DWORD* status) override {
    std::lock_guard<std::mutex> port(port_lock_);
    return VCOMM_GetModemStatus(port_, status) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }

 private:
  struct Job {
    char* buffer;
    DWORD length;
    Done done;
  };

  // The port's read notification, called with the processor held: only wakes the reader.
  static void Notify(HPORT, DWORD ref_data, DWORD kind, DWORD) {
    if (kind != CN_RECEIVE) return;
    std::lock_guard<std::mutex> hold(g_devices_lock);
    auto it = Devices().find(ref_data);
    if (it != Devices().end()) it->second->Wake();
  }
  void Wake() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++arrivals_;
    }
    cv_.notify_all();
  }
  void OnTicksMoved() override {
    std::lock_guard<std::mutex> hold(lock_);
    cv_.notify_all();
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      std::uint64_t generation = generation_;
      DWORD got = 0;
      DWORD error = ServeRead(lock, job, generation, &got);
      lock.unlock();
      job.done(error, got);
      lock.lock();
    }
    std::deque<Job> left;
    left.swap(jobs_);
    lock.unlock();
    for (Job& job : left) job.done(ERROR_OPERATION_ABORTED, 0);
  }

  // One read under the COMMTIMEOUTS rules; lock_ is held on entry and on return.
  DWORD ServeRead(std::unique_lock<std::mutex>& lock, Job& job, std::uint64_t generation,
                  DWORD* got) {
    lock.unlock();
    COMMTIMEOUTS t{};
    {
      std::lock_guard<std::mutex> port(port_lock_);
      VCOMM_GetSetCommTimeouts(port_, &t, FALSE);
    }
    lock.lock();
    const DWORD start = win32::clock::Now();
    const win32::ReadTimeoutPlan plan = win32::PlanRead(t, job.length);
    const bool immediate = plan.immediate;
    const bool first_byte = plan.first_byte;
    const DWORD total = plan.total;
    const DWORD interval = plan.interval;
    DWORD last_byte = start;
    while (*got < job.length) {
      std::uint64_t arrivals = arrivals_;
      lock.unlock();
      DWORD n = 0;
      BOOL ok;
      {
        std::lock_guard<std::mutex> port(port_lock_);
        ok = VCOMM_ReadComm(port_, job.buffer + *got, job.length - *got, &n);
      }
      lock.lock();
      if (!ok) return ERROR_GEN_FAILURE;
      // Bytes taken from the port are the caller's even when a cancel came meanwhile: the
      // port's queue no longer has them, so the aborted read reports them.
      *got += n;
      if (generation != generation_) return ERROR_OPERATION_ABORTED;
      if (n > 0) {
        last_byte = win32::clock::Now();
        if (first_byte) break;
        continue;
      }
      if (immediate) break;
      DWORD wait = win32::clock::Remaining(start, total);
      if (*got > 0 && interval != INFINITE)
        wait = std::min(wait, win32::clock::Remaining(last_byte, interval));
      if (wait == 0) break;
      // Woken by a reception, a cancel, a move of the clock, or the deadline; a reception
      // since the attempt above needs no wait.
      if (arrivals_ == arrivals && generation == generation_) {
        if (wait == INFINITE)
          cv_.wait(lock);
        else
          cv_.wait_for(lock, std::chrono::milliseconds(wait));
      }
      if (generation != generation_) return ERROR_OPERATION_ABORTED;
    }
    return ERROR_SUCCESS;
  }

  HPORT port_;             // port_lock_ around every call into it; null once closed
  std::mutex port_lock_;
  DWORD id_ = 0;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;            // lock_
  std::uint64_t generation_ = 0;    // lock_; moves on cancel and close
  std::uint64_t arrivals_ = 0;      // lock_; moves on each read notification
  bool stopping_ = false;           // lock_
};

}  // namespace

std::unique_ptr<win32::CommDevice> OpenCommDevice(const std::string& port_name, DWORD* error) {
  LONG code = 0;
  HPORT port = VCOMM_OpenComm(port_name.c_str(), 1, &code);
  if (port == nullptr) {
    *error = ErrorFromOpen(code);
    return nullptr;
  }
  auto device = std::make_unique<VcommDevice>(port);
  if (!device->Prepare()) {
    device->Close();
    *error = ERROR_GEN_FAILURE;
    return nullptr;
  }
  return device;
}

}  // namespace vcomm
