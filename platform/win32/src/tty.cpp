// A COM port on a POSIX terminal (serial port, USB serial adapter, pseudo-terminal): the
// device and its opening. Each open port has a read worker and a write worker (tty_worker.h);
// each serves its requests in order with the Windows COMMTIMEOUTS rules, measured on the tick
// clock.
//
// Serial ports are shared with other programs, so an open takes the port the way Linux serial
// programs do and backs off when anyone holds it: a lock on the open file (other opens of
// ours), the UUCP lock file in /run/lock (LCK..ttyS0, uucp_lock.h), and the terminal's
// exclusive mode (TIOCEXCL), which it then sets for itself. Nothing about the line changes
// until the port is configured or used, so opening and closing again (a probe) leaves a port
// as it was.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include "internal.h"
#include "tty_worker.h"
#include "uucp_lock.h"
#include "win32/clock.h"
#include "win32/comm_device.h"
#include "win32/scoped.h"
#include "win32/terminal_speed.h"

namespace win32 {
namespace {

using detail::UucpLock;
using detail::Worker;

class TtyDevice final : public CommDevice, private clock::Listener {
 public:
  TtyDevice(UniqueFd fd, UucpLock lock) : fd_(std::move(fd)), uucp_(std::move(lock)) {
    dcb_.DCBlength = sizeof(DCB);
    dcb_.fBinary = 1;
    dcb_.fDtrControl = DTR_CONTROL_ENABLE;
    dcb_.fRtsControl = RTS_CONTROL_ENABLE;
    dcb_.fTXContinueOnXoff = 1;
    dcb_.XonLim = 2048;
    dcb_.XoffLim = 512;
    dcb_.XonChar = 0x11;
    dcb_.XoffChar = 0x13;
    reader_.Start("tty read", [this](Worker::Job& j, std::uint64_t g, DWORD* n) { return ServeRead(j, g, n); });
    writer_.Start("tty write", [this](Worker::Job& j, std::uint64_t g, DWORD* n) { return ServeWrite(j, g, n); });
    clock::AddListener(this);
  }

  ~TtyDevice() override { Close(); }

  // Puts the line into raw mode, keeping its speed; once, when the port is first configured or
  // used.
  bool Prepare() {
    std::lock_guard<std::mutex> hold(prepare_lock_);
    if (prepared_) return true;
    termios t;
    if (tcgetattr(fd_.Get(), &t) != 0) return false;
    speed_t speed = cfgetospeed(&t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // VMIN 1: with O_NONBLOCK an empty queue then reads as EAGAIN, and 0 means the peer left.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    prepared_ = tcsetattr(fd_.Get(), TCSANOW, &t) == 0;
    return prepared_;
  }

  void Read(void* buffer, DWORD length, Done done) override {
    if (!Prepare()) return done(ERROR_GEN_FAILURE, 0);
    reader_.Push({static_cast<char*>(buffer), length, std::move(done)});
  }
  void Write(const void* buffer, DWORD length, Done done) override {
    if (!Prepare()) return done(ERROR_GEN_FAILURE, 0);
    writer_.Push({static_cast<char*>(const_cast<void*>(buffer)), length, std::move(done)});
  }
  void Flush(Done done) override {
    if (!Prepare()) return done(ERROR_GEN_FAILURE, 0);
    writer_.Push({nullptr, 0, std::move(done), true});
  }
  void CancelAll() override {
    reader_.Cancel();
    writer_.Cancel();
  }
  void CancelReads() override { reader_.Cancel(); }
  void CancelWrites() override { writer_.Cancel(); }
  void Close() override {
    if (!fd_) return;
    clock::RemoveListener(this);
    reader_.Stop();
    writer_.Stop();
    ioctl(fd_.Get(), TIOCNXCL);  // the terminal outlives us when another program keeps it open
    uucp_.Release();
    flock(fd_.Get(), LOCK_UN);
    fd_.Reset();
  }

  DWORD SetTimeouts(const COMMTIMEOUTS& t) override {
    std::lock_guard<std::mutex> hold(lock_);
    timeouts_ = t;
    return ERROR_SUCCESS;
  }
  DWORD GetTimeouts(COMMTIMEOUTS* t) override {
    std::lock_guard<std::mutex> hold(lock_);
    *t = timeouts_;
    return ERROR_SUCCESS;
  }

  DWORD SetState(const DCB& dcb) override {
    speed_t speed;
    if (!TerminalSpeedOf(dcb.BaudRate, &speed) || dcb.ByteSize < 5 || dcb.ByteSize > 8 ||
        dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS)
      return ERROR_INVALID_PARAMETER;
    if (!Prepare()) return ERROR_GEN_FAILURE;
    termios t;
    if (tcgetattr(fd_.Get(), &t) != 0) return detail::ErrorFromErrno(errno);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
      case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
      case EVENPARITY: t.c_cflag |= PARENB; break;
      case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;  // 1.5 stop bits become 2
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd_.Get(), TCSANOW, &t) != 0) return detail::ErrorFromErrno(errno);
    // tcsetattr succeeds if any change took; a rate the device refused shows on reading back.
    termios check;
    if (tcgetattr(fd_.Get(), &check) != 0 || cfgetospeed(&check) != speed) return ERROR_INVALID_PARAMETER;
    // DTR as asked; terminals without modem lines (pseudo-terminals) keep no such line.
    int dtr = TIOCM_DTR;
    if (dcb.fDtrControl == DTR_CONTROL_DISABLE)
      ioctl(fd_.Get(), TIOCMBIC, &dtr);
    else
      ioctl(fd_.Get(), TIOCMBIS, &dtr);
    std::lock_guard<std::mutex> hold(lock_);
    dcb_ = dcb;
    dcb_.DCBlength = sizeof(DCB);
    return ERROR_SUCCESS;
  }

  DWORD GetState(DCB* dcb) override {
    termios t;
    if (tcgetattr(fd_.Get(), &t) != 0) return detail::ErrorFromErrno(errno);
    std::lock_guard<std::mutex> hold(lock_);
    *dcb = dcb_;
    dcb->BaudRate = BaudOfTerminalSpeed(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
      case CS5: dcb->ByteSize = 5; break;
      case CS6: dcb->ByteSize = 6; break;
      case CS7: dcb->ByteSize = 7; break;
      default: dcb->ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
      dcb->Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
      dcb->Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
      dcb->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    dcb->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    dcb->fParity = (t.c_cflag & PARENB) ? 1 : 0;
    return ERROR_SUCCESS;
  }

  DWORD Setup(DWORD in_queue, DWORD out_queue) override {
    // The terminal's queues have a fixed size; accept any request Windows would accept.
    if (in_queue == 0 || out_queue == 0) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
  }

  DWORD Purge(DWORD flags) override {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
      return ERROR_INVALID_PARAMETER;
    if (flags & PURGE_RXABORT) reader_.Cancel();
    if (flags & PURGE_TXABORT) writer_.Cancel();
    if (flags & PURGE_RXCLEAR) tcflush(fd_.Get(), TCIFLUSH);
    if (flags & PURGE_TXCLEAR) tcflush(fd_.Get(), TCOFLUSH);
    return ERROR_SUCCESS;
  }

  DWORD ClearError(DWORD* errors, COMSTAT* stat) override {
    if (errors) *errors = 0;  // the terminal layer reports no framing or overrun counts
    if (stat) {
      *stat = COMSTAT{};
      int in = 0, out = 0;
      if (ioctl(fd_.Get(), FIONREAD, &in) == 0 && in > 0) stat->cbInQue = static_cast<DWORD>(in);
      if (ioctl(fd_.Get(), TIOCOUTQ, &out) == 0 && out > 0) stat->cbOutQue = static_cast<DWORD>(out);
    }
    return ERROR_SUCCESS;
  }

  DWORD Escape(DWORD function) override {
    int bits = 0, rc;
    switch (function) {
      case SETDTR: bits = TIOCM_DTR; rc = ioctl(fd_.Get(), TIOCMBIS, &bits); break;
      case CLRDTR: bits = TIOCM_DTR; rc = ioctl(fd_.Get(), TIOCMBIC, &bits); break;
      case SETRTS: bits = TIOCM_RTS; rc = ioctl(fd_.Get(), TIOCMBIS, &bits); break;
      case CLRRTS: bits = TIOCM_RTS; rc = ioctl(fd_.Get(), TIOCMBIC, &bits); break;
      case SETBREAK: rc = ioctl(fd_.Get(), TIOCSBRK); break;
      case CLRBREAK: rc = ioctl(fd_.Get(), TIOCCBRK); break;
      case SETXOFF: rc = tcflow(fd_.Get(), TCOOFF); break;
      case SETXON: rc = tcflow(fd_.Get(), TCOON); break;
      default: return ERROR_INVALID_PARAMETER;
    }
    return rc == 0 ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
  }

  DWORD ModemStatus(DWORD* status) override {
    int bits = 0;
    if (ioctl(fd_.Get(), TIOCMGET, &bits) != 0) return ERROR_NOT_SUPPORTED;
    *status = ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) |
              ((bits & TIOCM_RNG) ? MS_RING_ON : 0) | ((bits & TIOCM_CAR) ? MS_RLSD_ON : 0);
    return ERROR_SUCCESS;
  }

 private:
  void OnTicksMoved() override {
    reader_.Poke();
    writer_.Poke();
  }

  // Waits until the fd is ready (when `watch_fd`), the worker is poked, or `wait_ms` pass.
  // Returns false when the request was cancelled meanwhile.
  bool Wait(Worker& w, std::uint64_t generation, bool watch_fd, short events, DWORD wait_ms) {
    pollfd fds[2] = {{w.wake_fd(), POLLIN, 0}, {fd_.Get(), events, 0}};
    int timeout = wait_ms == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(wait_ms, 1u << 30));
    int rc = poll(fds, watch_fd ? 2 : 1, timeout);
    if (rc > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t drained;
      [[maybe_unused]] ssize_t n = read(w.wake_fd(), &drained, sizeof drained);
    }
    return !w.Cancelled(generation);
  }

  DWORD ServeRead(Worker::Job& job, std::uint64_t generation, DWORD* got) {
    COMMTIMEOUTS t;
    {
      std::lock_guard<std::mutex> hold(lock_);
      t = timeouts_;
    }
    const DWORD start = clock::Now();
    const ReadTimeoutPlan plan = PlanRead(t, job.length);
    const bool immediate = plan.immediate;
    const bool first_byte = plan.first_byte;
    const DWORD total = plan.total;
    const DWORD interval = plan.interval;
    DWORD last_byte = start;
    bool hung = false;
    *got = 0;
    while (*got < job.length) {
      ssize_t n = hung ? -1 : read(fd_.Get(), job.buffer + *got, job.length - *got);
      if (n > 0) {
        *got += static_cast<DWORD>(n);
        last_byte = clock::Now();
        if (first_byte) break;
        continue;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) hung = true;  // peer gone
      if (immediate) break;
      DWORD wait = clock::Remaining(start, total);
      if (*got > 0 && interval != INFINITE) wait = std::min(wait, clock::Remaining(last_byte, interval));
      if (wait == 0) break;
      // A line whose peer went away behaves as a silent line until its time-outs end.
      if (!Wait(reader_, generation, !hung, POLLIN, wait)) return ERROR_OPERATION_ABORTED;
    }
    return ERROR_SUCCESS;
  }

  DWORD ServeWrite(Worker::Job& job, std::uint64_t generation, DWORD* sent) {
    *sent = 0;
    if (job.drain) return ServeDrain(generation);
    COMMTIMEOUTS t;
    {
      std::lock_guard<std::mutex> hold(lock_);
      t = timeouts_;
    }
    const DWORD start = clock::Now();
    DWORD total = INFINITE;
    if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0) {
      std::uint64_t v = std::uint64_t{t.WriteTotalTimeoutMultiplier} * job.length +
                        t.WriteTotalTimeoutConstant;
      total = static_cast<DWORD>(std::min<std::uint64_t>(v, INFINITE - 1));
    }
    bool hung = false;
    *sent = 0;
    while (*sent < job.length) {
      ssize_t n = hung ? -1 : write(fd_.Get(), job.buffer + *sent, job.length - *sent);
      if (n > 0) {
        *sent += static_cast<DWORD>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) hung = true;
      DWORD wait = clock::Remaining(start, total);
      if (wait == 0) break;  // write time-out: completes with what was sent
      if (!Wait(writer_, generation, !hung, POLLOUT, wait)) return ERROR_OPERATION_ABORTED;
    }
    return ERROR_SUCCESS;
  }

  // Waits until the terminal's output queue is empty, as tcdrain does, but within the write
  // time-outs (the total for what is queued now) and open to cancellation. The kernel tells
  // no moment of "empty", so the queue is looked at again after the time its bytes need at
  // the line's rate.
  DWORD ServeDrain(std::uint64_t generation) {
    COMMTIMEOUTS t;
    {
      std::lock_guard<std::mutex> hold(lock_);
      t = timeouts_;
    }
    const DWORD start = clock::Now();
    DWORD total = INFINITE;
    for (bool first = true;; first = false) {
      int queued = 0;
      if (ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0) return detail::ErrorFromErrno(errno);
      if (queued <= 0) return ERROR_SUCCESS;
      if (first && (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0)) {
        std::uint64_t v = std::uint64_t{t.WriteTotalTimeoutMultiplier} * static_cast<unsigned>(queued) +
                          t.WriteTotalTimeoutConstant;
        total = static_cast<DWORD>(std::min<std::uint64_t>(v, INFINITE - 1));
      }
      DWORD wait = clock::Remaining(start, total);
      if (wait == 0) return ERROR_TIMEOUT;
      if (!Wait(writer_, generation, false, 0, std::min(wait, SendTime(queued))))
        return ERROR_OPERATION_ABORTED;
    }
  }

  // Milliseconds `bytes` take on the line (ten bits a byte), at least 1, at most 100.
  DWORD SendTime(int bytes) {
    termios t;
    DWORD baud = tcgetattr(fd_.Get(), &t) == 0 ? BaudOfTerminalSpeed(cfgetospeed(&t)) : 0;
    if (baud == 0) return 100;
    std::uint64_t ms = std::uint64_t{static_cast<unsigned>(bytes)} * 10 * 1000 / baud;
    return static_cast<DWORD>(std::clamp<std::uint64_t>(ms, 1, 100));
  }

  UniqueFd fd_;  // written by Close once the workers have stopped
  UucpLock uucp_;
  std::mutex prepare_lock_;
  bool prepared_ = false;  // prepare_lock_; raw mode set
  std::mutex lock_;
  COMMTIMEOUTS timeouts_{};  // lock_
  DCB dcb_{};                // lock_; the members a terminal does not keep
  Worker reader_;
  Worker writer_;
};

}  // namespace

// Opens a terminal for a COM port: exclusive (also against other processes and programs),
// non-blocking underneath. Fails like Windows: no device, port in use, not a terminal. A port
// someone else holds is left exactly as it was.
std::unique_ptr<CommDevice> OpenTerminal(const std::string& path, DWORD* error) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    *error = errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == EIO ? ERROR_FILE_NOT_FOUND
             : errno == EBUSY ? ERROR_ACCESS_DENIED  // in exclusive use by another program
                              : detail::ErrorFromErrno(errno);
    return nullptr;
  }
  auto refuse = [&](DWORD why) -> std::unique_ptr<CommDevice> {
    *error = why;
    return nullptr;
  };
  if (!isatty(fd.Get())) return refuse(ERROR_FILE_NOT_FOUND);
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return refuse(ERROR_ACCESS_DENIED);
  char device[PATH_MAX];
  UucpLock uucp;
  bool stale = false;
  if (realpath(path.c_str(), device) == nullptr || !uucp.Take(device, &stale)) return refuse(ERROR_ACCESS_DENIED);
  // Exclusive mode set by another program (the open itself ignores it for root). A terminal
  // whose other side stays open (a pseudo-terminal) keeps the mode after its holder ended:
  // with that holder's stale lock taken over, the mode is a leftover.
  int exclusive = 0;
  if (ioctl(fd.Get(), TIOCGEXCL, &exclusive) == 0 && exclusive && !stale) return refuse(ERROR_ACCESS_DENIED);
  ioctl(fd.Get(), TIOCEXCL);
  return std::make_unique<TtyDevice>(std::move(fd), std::move(uucp));
}

}  // namespace win32
