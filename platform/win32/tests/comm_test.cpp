// COM ports over a real pseudo-terminal: overlapped transfers, the COMMTIMEOUTS rules,
// cancellation, exclusive open, line settings; and a port claimed by an in-process device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "pty_fixture.h"
#include "win32/comm_device.h"
#include "win32/kernel32.h"
#include "win32/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

HANDLE OpenPort(const char* name, bool overlapped = true) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

void SetTimeouts(HANDLE h, DWORD interval, DWORD mult, DWORD constant, DWORD wmult = 0,
                 DWORD wconst = 0) {
  COMMTIMEOUTS t{interval, mult, constant, wmult, wconst};
  ASSERT_TRUE(SetCommTimeouts(h, &t));
}

struct Request {
  OVERLAPPED ov{};
  Request() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Request() { CloseHandle(ov.hEvent); }
};

class CommPort : public ::testing::Test {
 protected:
  PtyPort pty{1};
};

TEST_F(CommPort, OverlappedReadPendsUntilBytesArrive) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_CHAR));
  SetTimeouts(h, 0, 0, 0);  // no time-outs: the read waits for its byte
  Request r;
  char byte = 0;
  DWORD n = 99;
  EXPECT_FALSE(ReadFile(h, &byte, 1, &n, &r.ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_FALSE(GetOverlappedResult(h, &r.ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 200), WAIT_TIMEOUT);
  pty.WriteToPort("A");
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(h, &r.ov, &n, FALSE));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(byte, 'A');
  CloseHandle(h);
}

TEST_F(CommPort, OverlappedWriteReachesThePeer) {
  HANDLE h = OpenPort("\\\\.\\com1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0, 0, 5000);
  Request r;
  DWORD n = 0;
  if (!WriteFile(h, "PWR?\r", 5, &n, &r.ov)) {
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_TRUE(GetOverlappedResult(h, &r.ov, &n, TRUE));
  }
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(pty.ReadFromPort(5), "PWR?\r");
  CloseHandle(h);
}

TEST_F(CommPort, SilentLineEndsAOneByteReadAfterMultiplierPlusConstant) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 100, 100, 100);
  Request r;
  char buf[1];
  DWORD n = 0;
  auto start = Clock::now();
  if (!ReadFile(h, buf, 1, &n, &r.ov)) {
    ASSERT_TRUE(GetOverlappedResult(h, &r.ov, &n, TRUE));
  }
  long long took = MsSince(start);
  EXPECT_EQ(n, 0u);  // a time-out is a success with fewer bytes
  EXPECT_GE(took, 180);
  EXPECT_LT(took, 3000);
  CloseHandle(h);
}

TEST_F(CommPort, ReadEndsAnIntervalAfterTheLastByte) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 100, 100, 100);  // 10 bytes: total 1100 ms, interval 100 ms
  Request r;
  char buf[10] = {};
  DWORD n = 0;
  auto start = Clock::now();
  bool done = ReadFile(h, buf, 10, &n, &r.ov);
  pty.WriteToPort("abc");
  if (!done) {
    ASSERT_TRUE(GetOverlappedResult(h, &r.ov, &n, TRUE));
  }
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_LT(MsSince(start), 900);  // ended by the interval, not the 1100 ms total
  CloseHandle(h);
}

TEST_F(CommPort, MovingTheTicksEndsAReadsTotalTimeout) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 600000);
  Request r;
  char buf[4];
  DWORD n = 0;
  auto start = Clock::now();
  ASSERT_FALSE(ReadFile(h, buf, 4, &n, &r.ov));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  win32::testing::AdvanceTicks(600000);
  ASSERT_TRUE(GetOverlappedResult(h, &r.ov, &n, TRUE));
  EXPECT_EQ(n, 0u);
  EXPECT_LT(MsSince(start), 5000);
  CloseHandle(h);
}

TEST_F(CommPort, WriteTimesOutWhenThePeerNeverReads) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0, 0, 300);
  std::vector<char> big(1 << 20, 'x');
  Request r;
  DWORD n = 0;
  auto start = Clock::now();
  if (!WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, &r.ov)) {
    ASSERT_TRUE(GetOverlappedResult(h, &r.ov, &n, TRUE));
  }
  EXPECT_LT(n, big.size());
  EXPECT_LT(MsSince(start), 5000);
  CloseHandle(h);
}

TEST_F(CommPort, CancelIoEndsAPendingRead) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0);
  Request r;
  char buf[1];
  DWORD n = 0;
  ASSERT_FALSE(ReadFile(h, buf, 1, &n, &r.ov));
  EXPECT_TRUE(CancelIo(h));
  EXPECT_FALSE(GetOverlappedResult(h, &r.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // The port still works afterwards.
  Request again;
  ASSERT_FALSE(ReadFile(h, buf, 1, &n, &again.ov));
  pty.WriteToPort("z");
  EXPECT_TRUE(GetOverlappedResult(h, &again.ov, &n, TRUE));
  EXPECT_EQ(n, 1u);
  CloseHandle(h);
}

TEST_F(CommPort, CancelIoLeavesAnotherThreadsReadAlone) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0);
  Request r;
  char buf[1];
  DWORD n = 0;
  std::thread([&] { ASSERT_FALSE(ReadFile(h, buf, 1, &n, &r.ov)); }).join();
  EXPECT_TRUE(CancelIo(h));  // this thread issued nothing
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 100), WAIT_TIMEOUT);
  pty.WriteToPort("k");
  EXPECT_TRUE(GetOverlappedResult(h, &r.ov, &n, TRUE));
  EXPECT_EQ(n, 1u);
  CloseHandle(h);
}

TEST_F(CommPort, ClosingWithAReadPendingCompletesIt) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0);
  Request r;
  char buf[1];
  DWORD n = 0;
  ASSERT_FALSE(ReadFile(h, buf, 1, &n, &r.ov));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(r.ov.Internal, ULONG_PTR{STATUS_CANCELLED});
}

// FlushFileBuffers returns once the writes before it are out, within the write time-outs.
// (A pseudo-terminal keeps no output queue of its own: what a serial port's
// queue would hold, the writer's pending write holds here.)
TEST_F(CommPort, FlushFileBuffersWaitsForTheWritesBeforeIt) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::vector<char> big(256 << 10, 'f');  // more than the terminal buffers
  auto write_pending = [&](Request& w) {
    DWORD n = 0;
    ASSERT_FALSE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, &w.ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  };
  struct Flusher {
    std::promise<std::pair<BOOL, DWORD>> result;
    std::thread thread;
    Flusher(HANDLE h, std::function<void()> after) {
      thread = std::thread([this, h, after] {
        BOOL ok = FlushFileBuffers(h);
        DWORD error = GetLastError();
        after();
        result.set_value({ok, error});
      });
    }
    ~Flusher() { thread.join(); }
  };

  {  // No write time-outs: the flush ends when the peer has taken every byte.
    SetTimeouts(h, 0, 0, 0);
    Request w;
    write_pending(w);
    bool write_done_first = false;
    Flusher flush(h, [&] { write_done_first = WaitForSingleObject(w.ov.hEvent, 0) == WAIT_OBJECT_0; });
    EXPECT_EQ(pty.ReadFromPort(big.size(), 10000).size(), big.size());
    EXPECT_TRUE(flush.result.get_future().get().first);
    EXPECT_TRUE(write_done_first);
  }
  {  // A peer that never reads: the write's time-out ends the write, then the flush.
    SetTimeouts(h, 0, 0, 0, 0, 3000);
    Request w;
    write_pending(w);
    Flusher flush(h, [] {});
    auto done = flush.result.get_future();
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
      win32::testing::AdvanceTicks(4000);
    EXPECT_TRUE(done.get().first);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &w.ov, &n, TRUE));
    EXPECT_LT(n, big.size());
  }
  CloseHandle(h);
}

// Closing the port while another thread writes and flushes on it: every call ends, either done
// or refused, and the close does not wait for ever on a request that arrived meanwhile.
TEST_F(CommPort, FlushAndWriteRacingAClose) {
  const char chunk[512] = {};
  for (int round = 0; round < 40; ++round) {
    HANDLE h = OpenPort("COM1", false);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetTimeouts(h, 0, 0, 0);
    std::atomic<int> calls{0};
    std::thread user([&] {
      for (;;) {
        DWORD n = 0;
        if (!WriteFile(h, chunk, sizeof chunk, &n, nullptr) || !FlushFileBuffers(h)) break;
        ++calls;
      }
    });
    // Let the peer take a little, then stop reading: the user thread ends up blocked in a
    // write or a flush, or about to call one, when the handle goes.
    pty.ReadFromPort(static_cast<size_t>(round % 8) * sizeof chunk, 200);
    EXPECT_TRUE(CloseHandle(h));
    user.join();
    pty.ReadFromPort(1 << 20, 20);  // what is left for the next round
  }
}

TEST_F(CommPort, OpenIsExclusiveAndNamesAreChecked) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenPort("COM1"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  h = OpenPort("COM1");
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  EXPECT_EQ(OpenPort("COM2"), INVALID_HANDLE_VALUE);  // no link, and the folder is explicit
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  for (const char* bad : {"COM0", "COM01", "COM", "COMX", "COM1000"}) EXPECT_EQ(win32::ParseCommPortName(bad), 0u) << bad;
  EXPECT_EQ(win32::ParseCommPortName("\\\\.\\COM12"), 12u);
}

// The terminal's settings as another program left them, compared whole.
struct LineState {
  termios t{};
  explicit LineState(int fd) { tcgetattr(fd, &t); }
  bool operator==(const LineState& o) const {
    return t.c_iflag == o.t.c_iflag && t.c_oflag == o.t.c_oflag && t.c_cflag == o.t.c_cflag &&
           t.c_lflag == o.t.c_lflag && std::memcmp(t.c_cc, o.t.c_cc, sizeof t.c_cc) == 0 &&
           cfgetospeed(&t) == cfgetospeed(&o.t) && cfgetispeed(&t) == cfgetispeed(&o.t);
  }
};

int Exclusive(const std::string& slave) {
  int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  int on = -1;
  ioctl(fd, TIOCGEXCL, &on);
  close(fd);
  return on;
}

TEST_F(CommPort, PortsHeldByOtherProgramsAreRefusedAndLeftAsTheyWere) {
  // The line as another program set it up: canonical input, echo, 4800 baud.
  termios theirs;
  ASSERT_EQ(tcgetattr(pty.master(), &theirs), 0);
  theirs.c_lflag |= ICANON | ECHO;
  cfsetospeed(&theirs, B4800);
  cfsetispeed(&theirs, B4800);
  ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &theirs), 0);
  const LineState before(pty.master());

  // The terminal in exclusive use by another program (where the exclusive mode can be read:
  // not under every emulator of 32-bit programs).
  const bool exclusive_known = Exclusive(pty.slave_path()) == 0;
  if (exclusive_known) {
    int other_fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other_fd, 0);
    ASSERT_EQ(ioctl(other_fd, TIOCEXCL), 0);
    EXPECT_EQ(OpenPort("COM1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(LineState(pty.master()) == before);
    ioctl(other_fd, TIOCNXCL);
    close(other_fd);
  }

  // Opened and closed again without being used (a probe): the line is as it was, and the
  // exclusive mode held meanwhile is given back.
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  if (exclusive_known) {
    EXPECT_EQ(Exclusive(pty.slave_path()), 1);
  }
  CloseHandle(h);
  if (exclusive_known) {
    EXPECT_EQ(Exclusive(pty.slave_path()), 0);
  }
  EXPECT_TRUE(LineState(pty.master()) == before);

  struct stat st;
  if (stat("/run/lock", &st) != 0 || !S_ISDIR(st.st_mode)) GTEST_SKIP() << "no /run/lock here";
  const std::string slave = pty.slave_path();
  const std::string lock = "/run/lock/LCK.." + slave.substr(slave.find_last_of('/') + 1);
  auto write_lock = [&](pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    std::ofstream(lock) << text;
  };
  auto read_lock = [&] {
    std::ifstream in(lock);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };

  // A UUCP lock of a live process: refused, nothing touched.
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    pause();
    _exit(0);
  }
  write_lock(holder);
  EXPECT_EQ(OpenPort("COM1"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(LineState(pty.master()) == before);
  if (exclusive_known) {
    EXPECT_EQ(Exclusive(slave), 0);
  }

  // The same lock once its process has ended is stale: taken over, ours while we hold the
  // port, gone when we close it.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char mine[16];
  std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(getpid()));
  EXPECT_EQ(read_lock(), mine);
  CloseHandle(h);
  EXPECT_NE(stat(lock.c_str(), &st), 0);
}

TEST_F(CommPort, LineSettingsReachTheTerminalAndUnknownMembersAreKept) {
  HANDLE h = OpenPort("COM1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(h, &dcb));
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;  // a pseudo-terminal always keeps 8 bits without parity
  dcb.Parity = NOPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fDsrSensitivity = 1;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  ASSERT_TRUE(SetCommState(h, &dcb));
  termios t;
  ASSERT_EQ(tcgetattr(pty.master(), &t), 0);  // the peer sees the speed the program set
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CSTOPB);

  DCB back{};
  ASSERT_TRUE(GetCommState(h, &back));
  EXPECT_EQ(back.BaudRate, 115200u);
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_EQ(back.Parity, NOPARITY);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  EXPECT_EQ(back.fDsrSensitivity, 1u);
  EXPECT_EQ(back.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));

  back.BaudRate = 12345;  // no such rate
  EXPECT_FALSE(SetCommState(h, &back));
  back.BaudRate = 9600;
  back.ByteSize = 9;
  EXPECT_FALSE(SetCommState(h, &back));
  DCB unchanged{};
  ASSERT_TRUE(GetCommState(h, &unchanged));
  EXPECT_EQ(unchanged.BaudRate, 115200u);
  CloseHandle(h);
}

TEST_F(CommPort, BlockingHandleReadsAndWrites) {
  HANDLE h = OpenPort("COM1", false);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 100, 100, 100, 0, 1000);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "xy", 2, &n, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(pty.ReadFromPort(2), "xy");
  pty.WriteToPort("q");
  char buf[4] = {};
  ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(buf[0], 'q');
  COMSTAT st{};
  DWORD errors = 7;
  EXPECT_TRUE(ClearCommError(h, &errors, &st));
  EXPECT_EQ(errors, 0u);
  EXPECT_TRUE(PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR));
  EXPECT_TRUE(SetupComm(h, 4096, 4096));
  CloseHandle(h);
}

// A device claimed in this process: what a driver over a substitute registers.
class LoopbackDevice : public win32::CommDevice {
 public:
  void Read(void* buffer, DWORD length, Done done) override {
    std::lock_guard<std::mutex> hold(lock_);
    DWORD n = std::min<DWORD>(length, static_cast<DWORD>(data_.size()));
    for (DWORD i = 0; i < n; ++i) {
      static_cast<char*>(buffer)[i] = data_.front();
      data_.pop_front();
    }
    done(ERROR_SUCCESS, n);
  }
  void Write(const void* buffer, DWORD length, Done done) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      data_.insert(data_.end(), static_cast<const char*>(buffer), static_cast<const char*>(buffer) + length);
    }
    done(ERROR_SUCCESS, length);
  }
  void CancelAll() override {}
  void Close() override {}
  DWORD SetTimeouts(const COMMTIMEOUTS&) override { return 0; }
  DWORD GetTimeouts(COMMTIMEOUTS* t) override { *t = {}; return 0; }
  DWORD SetState(const DCB&) override { return 0; }
  DWORD GetState(DCB* d) override { *d = {}; return 0; }
  DWORD Setup(DWORD, DWORD) override { return 0; }
  DWORD Purge(DWORD) override { return 0; }
  DWORD ClearError(DWORD* e, COMSTAT*) override { if (e) *e = 0; return 0; }

 private:
  std::mutex lock_;
  std::deque<char> data_;
};

TEST(ClaimedPort, ComesBeforeTheFolderAndCompletesAtOnce) {
  win32::RegisterCommPort(7, [](DWORD*) { return std::make_unique<LoopbackDevice>(); });
  HANDLE h = OpenPort("COM7");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Request r;
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "hi", 2, &n, &r.ov));  // completed synchronously: TRUE at once
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 0), WAIT_OBJECT_0);
  char buf[2];
  EXPECT_TRUE(ReadFile(h, buf, 2, &n, &r.ov));
  EXPECT_EQ(std::string(buf, 2), "hi");
  // A device that cannot tell when its output is out refuses a flush instead of pretending.
  EXPECT_FALSE(FlushFileBuffers(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(h);
  win32::UnregisterCommPort(7);
  win32::RegisterCommPort(8, [](DWORD* error) -> std::unique_ptr<win32::CommDevice> {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  });
  EXPECT_EQ(OpenPort("COM8"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  win32::UnregisterCommPort(8);
}

}  // namespace
