// A Win32 comm device over an open file on the driver's device: transfers are IRP_MJ_READ and
// IRP_MJ_WRITE requests that complete on the driver's threads; the settings are serial
// control requests, composed as the Windows serial API composes them.
#include "usbvcom/comm_port.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>

#include "ntos/harness.h"
#include "ntos/ntddser.h"
#include "win32/nocase.h"

namespace usbvcom {
namespace {

// Handshake and flow bits of SERIAL_HANDFLOW.
constexpr ULONG kDtrControl = 0x01;
constexpr ULONG kDtrHandshake = 0x02;
constexpr ULONG kCtsHandshake = 0x08;
constexpr ULONG kDsrHandshake = 0x10;
constexpr ULONG kDsrSensitivity = 0x40;
// From here the bits belong to SERIAL_HANDFLOW.FlowReplace, not ControlHandShake, so a value such
// as 0x01 means a different flag depending on which field it is tested against.
constexpr ULONG kAutoTransmit = 0x01;
constexpr ULONG kAutoReceive = 0x02;
constexpr ULONG kErrorChar = 0x04;
constexpr ULONG kNullStripping = 0x08;
constexpr ULONG kRtsControl = 0x40;
constexpr ULONG kRtsHandshake = 0x80;
// kTransmitToggle is kRtsControl and kRtsHandshake together, so the RTS mode is a two-bit field
// that GetState reads through kRtsMask and compares whole rather than bit by bit.
constexpr ULONG kTransmitToggle = 0xC0;
constexpr ULONG kRtsMask = 0xC0;
constexpr ULONG kXoffContinue = 0x80000000u;

// Win32 error of a request's final status; success-class statuses (STATUS_TIMEOUT) are
// successes with the bytes moved.
DWORD ErrorOf(NTSTATUS status) {
  if (NT_SUCCESS(status)) return ERROR_SUCCESS;
  switch (status) {
    case STATUS_CANCELLED:
      return ERROR_OPERATION_ABORTED;
    case STATUS_DELETE_PENDING:
    case STATUS_ACCESS_DENIED:
      return ERROR_ACCESS_DENIED;
    case STATUS_INVALID_PARAMETER:
      return ERROR_INVALID_PARAMETER;
    case STATUS_BUFFER_TOO_SMALL:
      return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_NOT_SUPPORTED:
      return ERROR_NOT_SUPPORTED;
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_NO_SUCH_DEVICE:
      return ERROR_FILE_NOT_FOUND;
    case STATUS_INSUFFICIENT_RESOURCES:
      return ERROR_NOT_ENOUGH_MEMORY;
    // Any status not listed above, such as STATUS_IO_TIMEOUT, becomes the generic
    // ERROR_GEN_FAILURE.
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Wraps one open ntos::File: Read and Write start requests that finish on the driver's threads and
// are kept in requests_ so the Cancel methods and Close can reach them, while every setting is a
// synchronous Ioctl.
class DriverCommDevice final : public win32::CommDevice {
 public:
  explicit DriverCommDevice(std::unique_ptr<ntos::File> file) : file_(std::move(file)) {}
  // Destroying the device closes it, so a caller need not call Close first.
  ~DriverCommDevice() override { Close(); }

  void Read(void* buffer, DWORD length, Done done) override {
    // buffer must stay valid until done runs; at most length bytes are copied even if the driver
    // returns more, and on a failure status done gets 0 bytes even when some output was copied.
    auto request = file_->StartRead(length, [buffer, length, done](const ntos::IoResult& r) {
      const DWORD n = static_cast<DWORD>(std::min<size_t>(r.output.size(), length));
      if (n > 0) std::memcpy(buffer, r.output.data(), n);
      done(ErrorOf(r.status), NT_SUCCESS(r.status) ? n : 0);
    });
    Track(std::move(request), kRead);
  }

  void Write(const void* buffer, DWORD length, Done done) override {
    // Unlike Read, the byte count is passed on whatever the status, so a failed or timed-out write
    // still reports the bytes that went out.
    auto request = file_->StartWrite(buffer, length, [done](const ntos::IoResult& r) {
      done(ErrorOf(r.status), static_cast<DWORD>(r.information));
    });
    Track(std::move(request), kWrite);
  }

  void CancelAll() override { Cancel(true, true); }
  void CancelReads() override { Cancel(true, false); }
  void CancelWrites() override { Cancel(false, true); }

  // The list is swapped out under lock_ and destroyed outside it, so the waits for outstanding
  // requests happen without holding the lock; all requests are gone before the file closes.
  void Close() override {
    std::list<Entry> all;
    {
      std::lock_guard<std::mutex> hold(lock_);
      all.swap(requests_);
    }
    all.clear();  // each waits for its request (cancelling one still out)
    if (file_) file_->Close();
  }

  DWORD SetTimeouts(const COMMTIMEOUTS& t) override {
    // COMMTIMEOUTS and SERIAL_TIMEOUTS hold the same five values in the same order, so the copy is
    // field for field.
    SERIAL_TIMEOUTS s{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                      t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                      t.WriteTotalTimeoutConstant};
    return Set(IOCTL_SERIAL_SET_TIMEOUTS, s);
  }
  DWORD GetTimeouts(COMMTIMEOUTS* t) override {
    SERIAL_TIMEOUTS s{};
    if (DWORD e = Get(IOCTL_SERIAL_GET_TIMEOUTS, &s)) return e;
    *t = COMMTIMEOUTS{s.ReadIntervalTimeout, s.ReadTotalTimeoutMultiplier,
                      s.ReadTotalTimeoutConstant, s.WriteTotalTimeoutMultiplier,
                      s.WriteTotalTimeoutConstant};
    return ERROR_SUCCESS;
  }

  // Baud rate, line control, characters and handflow, in that order, as SetCommState does.
  DWORD SetState(const DCB& dcb) override {
    // Each step returns on its first error, leaving earlier steps applied: a rejected line control
    // keeps the new baud rate but leaves the characters and handflow as they were.
    if (DWORD e = Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG{dcb.BaudRate})) return e;
    SERIAL_LINE_CONTROL lc{dcb.StopBits, dcb.Parity, dcb.ByteSize};
    if (DWORD e = Set(IOCTL_SERIAL_SET_LINE_CONTROL, lc)) return e;
    // The third SERIAL_CHARS field, the break character, has no DCB counterpart and is sent as 0.
    SERIAL_CHARS chars{static_cast<UCHAR>(dcb.EofChar), static_cast<UCHAR>(dcb.ErrorChar), 0,
                       static_cast<UCHAR>(dcb.EvtChar), static_cast<UCHAR>(dcb.XonChar),
                       static_cast<UCHAR>(dcb.XoffChar)};
    if (DWORD e = Set(IOCTL_SERIAL_SET_CHARS, chars)) return e;
    // hf starts zeroed, so DTR_CONTROL_DISABLE and RTS_CONTROL_DISABLE are expressed by setting
    // neither of their bits.
    SERIAL_HANDFLOW hf{};
    if (dcb.fDtrControl == DTR_CONTROL_ENABLE) hf.ControlHandShake |= kDtrControl;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) hf.ControlHandShake |= kDtrHandshake;
    if (dcb.fOutxCtsFlow) hf.ControlHandShake |= kCtsHandshake;
    if (dcb.fOutxDsrFlow) hf.ControlHandShake |= kDsrHandshake;
    if (dcb.fDsrSensitivity) hf.ControlHandShake |= kDsrSensitivity;
    if (dcb.fOutX) hf.FlowReplace |= kAutoTransmit;
    if (dcb.fInX) hf.FlowReplace |= kAutoReceive;
    if (dcb.fErrorChar) hf.FlowReplace |= kErrorChar;
    if (dcb.fNull) hf.FlowReplace |= kNullStripping;
    if (dcb.fRtsControl == RTS_CONTROL_ENABLE) hf.FlowReplace |= kRtsControl;
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) hf.FlowReplace |= kRtsHandshake;
    if (dcb.fRtsControl == RTS_CONTROL_TOGGLE) hf.FlowReplace |= kTransmitToggle;
    if (dcb.fTXContinueOnXoff) hf.FlowReplace |= kXoffContinue;
    hf.XonLimit = dcb.XonLim;
    hf.XoffLimit = dcb.XoffLim;
    return Set(IOCTL_SERIAL_SET_HANDFLOW, hf);
  }

  DWORD GetState(DCB* dcb) override {
    ULONG baud = 0;
    SERIAL_LINE_CONTROL lc{};
    SERIAL_CHARS chars{};
    SERIAL_HANDFLOW hf{};
    if (DWORD e = Get(IOCTL_SERIAL_GET_BAUD_RATE, &baud)) return e;
    if (DWORD e = Get(IOCTL_SERIAL_GET_LINE_CONTROL, &lc)) return e;
    if (DWORD e = Get(IOCTL_SERIAL_GET_CHARS, &chars)) return e;
    if (DWORD e = Get(IOCTL_SERIAL_GET_HANDFLOW, &hf)) return e;
    // Zeroing first leaves every DCB field that the driver does not report at 0, such as
    // fAbortOnError, while fBinary is always reported as 1.
    std::memset(dcb, 0, sizeof *dcb);
    dcb->DCBlength = sizeof *dcb;
    dcb->BaudRate = baud;
    dcb->fBinary = 1;
    dcb->fParity = lc.Parity != 0;
    dcb->fOutxCtsFlow = (hf.ControlHandShake & kCtsHandshake) != 0;
    dcb->fOutxDsrFlow = (hf.ControlHandShake & kDsrHandshake) != 0;
    dcb->fDtrControl = (hf.ControlHandShake & kDtrHandshake) ? DTR_CONTROL_HANDSHAKE
                       : (hf.ControlHandShake & kDtrControl) ? DTR_CONTROL_ENABLE
                                                             : DTR_CONTROL_DISABLE;
    dcb->fDsrSensitivity = (hf.ControlHandShake & kDsrSensitivity) != 0;
    dcb->fTXContinueOnXoff = (hf.FlowReplace & kXoffContinue) != 0;
    dcb->fOutX = (hf.FlowReplace & kAutoTransmit) != 0;
    dcb->fInX = (hf.FlowReplace & kAutoReceive) != 0;
    dcb->fErrorChar = (hf.FlowReplace & kErrorChar) != 0;
    dcb->fNull = (hf.FlowReplace & kNullStripping) != 0;
    // Example: FlowReplace 0x80000042 masks to 0x40 and gives RTS_CONTROL_ENABLE, while its 0x02
    // bit separately sets fInX.
    const ULONG rts = hf.FlowReplace & kRtsMask;
    dcb->fRtsControl = rts == kTransmitToggle ? RTS_CONTROL_TOGGLE
                       : rts == kRtsHandshake ? RTS_CONTROL_HANDSHAKE
                       : rts == kRtsControl   ? RTS_CONTROL_ENABLE
                                              : RTS_CONTROL_DISABLE;
    // The limits narrow from ULONG to WORD, so a driver value above 65535 is cut to its low 16
    // bits.
    dcb->XonLim = static_cast<WORD>(hf.XonLimit);
    dcb->XoffLim = static_cast<WORD>(hf.XoffLimit);
    dcb->ByteSize = lc.WordLength;
    dcb->Parity = lc.Parity;
    dcb->StopBits = lc.StopBits;
    dcb->XonChar = static_cast<char>(chars.XonChar);
    dcb->XoffChar = static_cast<char>(chars.XoffChar);
    dcb->ErrorChar = static_cast<char>(chars.ErrorChar);
    dcb->EofChar = static_cast<char>(chars.EofChar);
    dcb->EvtChar = static_cast<char>(chars.EventChar);
    return ERROR_SUCCESS;
  }

  DWORD Setup(DWORD in_queue, DWORD out_queue) override {
    return Set(IOCTL_SERIAL_SET_QUEUE_SIZE, SERIAL_QUEUE_SIZE{in_queue, out_queue});
  }
  DWORD Purge(DWORD flags) override { return Set(IOCTL_SERIAL_PURGE, ULONG{flags}); }

  // Either pointer may be null, and the call still queries the status; stat is zeroed first, so
  // the hold flags that are not filled in stay clear.
  DWORD ClearError(DWORD* errors, COMSTAT* stat) override {
    SERIAL_STATUS s{};
    if (DWORD e = Get(IOCTL_SERIAL_GET_COMMSTATUS, &s)) return e;
    if (errors != nullptr) *errors = s.Errors;
    if (stat != nullptr) {
      std::memset(stat, 0, sizeof *stat);
      stat->fEof = s.EofReceived != 0;
      stat->fTxim = s.WaitForImmediate != 0;
      stat->cbInQue = s.AmountInInQueue;
      stat->cbOutQue = s.AmountInOutQueue;
    }
    return ERROR_SUCCESS;
  }

  // Only the four DTR and RTS functions reach the driver; any other escape fails with
  // ERROR_NOT_SUPPORTED without sending a request.
  DWORD Escape(DWORD function) override {
    ULONG code;
    switch (function) {
      case SETDTR: code = IOCTL_SERIAL_SET_DTR; break;
      case CLRDTR: code = IOCTL_SERIAL_CLR_DTR; break;
      case SETRTS: code = IOCTL_SERIAL_SET_RTS; break;
      case CLRRTS: code = IOCTL_SERIAL_CLR_RTS; break;
      default: return ERROR_NOT_SUPPORTED;
    }
    // These requests carry no input or output buffer.
    return ErrorOf(file_->Ioctl(code, nullptr, 0, 0).status);
  }
  DWORD ModemStatus(DWORD* status) override {
    ULONG s = 0;
    if (DWORD e = Get(IOCTL_SERIAL_GET_MODEMSTATUS, &s)) return e;
    *status = s;
    return ERROR_SUCCESS;
  }

 private:
  enum Kind { kRead, kWrite };
  struct Entry {
    std::unique_ptr<ntos::IoRequest> request;
    Kind kind;
  };

  template <class T>
  DWORD Set(ULONG code, const T& value) {
    return ErrorOf(file_->Ioctl(code, &value, sizeof value, 0).status);
  }
  template <class T>
  DWORD Get(ULONG code, T* value) {
    // Exactly sizeof(T) output bytes are asked for; a successful reply of any other size is
    // treated as ERROR_GEN_FAILURE and leaves *value untouched.
    ntos::IoResult r = file_->Ioctl(code, nullptr, 0, sizeof(T));
    if (!NT_SUCCESS(r.status)) return ErrorOf(r.status);
    if (r.output.size() != sizeof(T)) return ERROR_GEN_FAILURE;
    std::memcpy(value, r.output.data(), sizeof(T));
    return ERROR_SUCCESS;
  }

  // Keeps the request until it is done; finished ones are let go on the next start.
  void Track(std::unique_ptr<ntos::IoRequest> request, Kind kind) {
    // finished is declared before the guard, so it is destroyed after lock_ is released and the
    // finished requests are freed outside the lock.
    std::list<Entry> finished;
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = requests_.begin(); it != requests_.end();) {
      // The next position is taken first because splice moves the current node into finished,
      // after which advancing it would walk the wrong list.
      auto next = std::next(it);
      if (it->request->Done()) finished.splice(finished.end(), requests_, it);
      it = next;
    }
    requests_.push_back(Entry{std::move(request), kind});
  }

  // Cancelling only signals each matching request; entries stay in requests_ until a later Track
  // sweeps them as done or Close takes them.
  void Cancel(bool reads, bool writes) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Entry& e : requests_) {
      if ((e.kind == kRead && reads) || (e.kind == kWrite && writes)) e.request->Cancel();
    }
  }

  std::unique_ptr<ntos::File> file_;
  std::mutex lock_;
  std::list<Entry> requests_;  // lock_
};

// Digits are widened one at a time, for example 5 gives u"\\DosDevices\\COM5".
std::u16string LinkOf(unsigned number) {
  std::u16string link = u"\\DosDevices\\COM";
  for (char c : std::to_string(number)) link += static_cast<char16_t>(c);
  return link;
}

// The COM number of a "\DosDevices\COMn" link, 0 for any other name.
unsigned NumberOf(const std::u16string& link) {
  constexpr std::string_view prefix = "\\DosDevices\\";
  // The part after the prefix must be 1 to 6 characters, enough for "COM5" or "COM256"; anything
  // longer is rejected before parsing.
  if (link.size() <= prefix.size() || link.size() > prefix.size() + 6) return 0;
  std::string name;
  for (char16_t c : link) {
    // Rejecting anything above 0x7F makes the narrowing to char exact for every character that is
    // kept.
    if (c > 0x7F) return 0;
    name += static_cast<char>(c);
  }
  // The prefix is matched without regard to case, and the rest is left to ParseCommPortName.
  if (!win32::StartsWithNoCase(name, prefix)) return 0;
  return win32::ParseCommPortName(name.c_str() + prefix.size());
}

}  // namespace

// *error is written only when the open fails, so it must be non-null then and keeps its old value
// on success.
std::unique_ptr<win32::CommDevice> OpenDriverCommDevice(const std::u16string& link, DWORD* error) {
  std::unique_ptr<ntos::File> file;
  NTSTATUS status = ntos::File::Open(link, &file);
  if (!NT_SUCCESS(status)) {
    *error = ErrorOf(status);
    return nullptr;
  }
  return std::make_unique<DriverCommDevice>(std::move(file));
}

void ClaimCommPort(unsigned number) {
  const std::u16string link = LinkOf(number);
  // The opener keeps only the link text and opens a new file on every call, so the claim can exist
  // before the link does; an open made too early fails with the error OpenDriverCommDevice
  // reports.
  win32::RegisterCommPort(number, [link](DWORD* error) { return OpenDriverCommDevice(link, error); });
}

void OfferDosDevicesAsCommPorts() {
  // Links whose names do not parse as a COM port give 0 and are ignored; a creation claims the
  // port and a deletion drops the claim.
  ntos::SetSymbolicLinkObserver([](const std::u16string& link, bool created) {
    unsigned number = NumberOf(link);
    if (number == 0) return;
    if (created) {
      ClaimCommPort(number);
    } else {
      win32::UnregisterCommPort(number);
    }
  });
}

// Only the observer is removed; registrations already made stay in place.
void StopOfferingDosDevices() { ntos::SetSymbolicLinkObserver(nullptr); }

}  // namespace usbvcom
