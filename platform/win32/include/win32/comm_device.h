// What stands behind a COM port handle. The terminal back end is built in; an in-process driver
// or a VCOMM port claims "COMn" with RegisterCommPort and is then found first by CreateFileA.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "win32/kernel32.h"

namespace win32 {

class CommDevice {
 public:
  // Called exactly once per transfer, from any thread, possibly before Read/Write returns.
  using Done = std::function<void(DWORD error, DWORD bytes)>;

  virtual ~CommDevice() = default;
  virtual void Read(void* buffer, DWORD length, Done done) = 0;
  virtual void Write(const void* buffer, DWORD length, Done done) = 0;
  // Every transfer started so far completes soon (ERROR_OPERATION_ABORTED, or with what it has).
  virtual void CancelAll() = 0;
  // The same for one direction; a device that cannot tell them apart cancels both.
  virtual void CancelReads() { CancelAll(); }
  virtual void CancelWrites() { CancelAll(); }
  // Called once, after every transfer has completed.
  virtual void Close() = 0;
  // Completes once every byte written before it has left the port (FlushFileBuffers). A device
  // that cannot tell refuses, as a driver without a flush does.
  virtual void Flush(Done done) { done(ERROR_INVALID_FUNCTION, 0); }

  // Results are Win32 error codes, 0 for success.
  virtual DWORD SetTimeouts(const COMMTIMEOUTS& timeouts) = 0;
  virtual DWORD GetTimeouts(COMMTIMEOUTS* timeouts) = 0;
  virtual DWORD SetState(const DCB& dcb) = 0;
  virtual DWORD GetState(DCB* dcb) = 0;
  virtual DWORD Setup(DWORD in_queue, DWORD out_queue) = 0;
  virtual DWORD Purge(DWORD flags) = 0;
  virtual DWORD ClearError(DWORD* errors, COMSTAT* stat) = 0;
  virtual DWORD Escape(DWORD /*function*/) { return ERROR_NOT_SUPPORTED; }
  virtual DWORD ModemStatus(DWORD* /*status*/) { return ERROR_NOT_SUPPORTED; }
};

// How a read of `length` bytes ends under the Windows COMMTIMEOUTS rules; shared by every
// device that serves reads itself.
struct ReadTimeoutPlan {
  bool immediate;   // MAXDWORD/0/0: return at once with what is there
  bool first_byte;  // MAXDWORD/MAXDWORD/constant: return as soon as any byte is there
  DWORD total;      // ms from the start; INFINITE for none
  DWORD interval;   // ms after the latest byte, once one came; INFINITE for none
};

inline ReadTimeoutPlan PlanRead(const COMMTIMEOUTS& t, DWORD length) {
  ReadTimeoutPlan plan{};
  plan.immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                   t.ReadTotalTimeoutConstant == 0;
  plan.first_byte = t.ReadIntervalTimeout == MAXDWORD &&
                    t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                    t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
  plan.total = INFINITE;
  if (plan.first_byte) {
    plan.total = t.ReadTotalTimeoutConstant;
  } else if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
    std::uint64_t v = std::uint64_t{t.ReadTotalTimeoutMultiplier} * length + t.ReadTotalTimeoutConstant;
    plan.total = static_cast<DWORD>(std::min<std::uint64_t>(v, INFINITE - 1));
  }
  plan.interval = (!plan.first_byte && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD)
                      ? t.ReadIntervalTimeout : INFINITE;
  return plan;
}

// Opens one instance of a claimed port; on failure returns null and sets *error.
using CommOpener = std::function<std::unique_ptr<CommDevice>(DWORD* error)>;

// Claims COMn (1..255) in this process until UnregisterCommPort. A later claim replaces it.
void RegisterCommPort(unsigned number, CommOpener opener);
void UnregisterCommPort(unsigned number);

// Parses "COMn" or "\\.\COMn" (any case); 0 when the name is not a COM port name.
unsigned ParseCommPortName(const char* name);

}  // namespace win32
