// The projector link's COM port over pseudo-terminals (and one in-process device where a
// configuration step must fail).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CommPort.h"
#include "pty_fixture.h"
#include "win32/comm_device.h"
#include "win32/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
// Real milliseconds elapsed since t on the steady clock, used to bound how long a blocking call
// took or how long to poll.
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The result is a bit mask with bit n for COMn: COM2 and COM5 are live ptys and COM7 links
// nowhere, so 4 | 32 = 36 is expected. A port this process holds open loses its bit until it is
// closed.
TEST(ProbePorts, ReportsOpenableCharacterDevicesOnly) {
  PtyPort com2(2);
  // A second pty in the same folder as COM5, and a dangling link as COM7.
  int master5 = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master5, 0);
  grantpt(master5);
  unlockpt(master5);
  std::filesystem::create_symlink(ptsname(master5), com2.folder() + "/com5");
  std::filesystem::create_symlink("/nonexistent/tty", com2.folder() + "/com7");

  EXPECT_EQ(CCommPort::ProbePorts(), (1u << 2) | (1u << 5));

  CCommPort holder;  // a port this program holds open is not offered
  ASSERT_EQ(holder.OpenPort(5), COMM_OK);
  EXPECT_EQ(CCommPort::ProbePorts(), 1u << 2);
  holder.ClosePort();
  EXPECT_EQ(CCommPort::ProbePorts(), (1u << 2) | (1u << 5));
  close(master5);
}

TEST(ProbePorts, NoPortsGiveZero) {
  char tmpl[] = "/tmp/corvane-empty-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // With CORVANE_DOSDEVICES pointing at a fresh empty directory, no port bit can be set.
  setenv("CORVANE_DOSDEVICES", tmpl, 1);
  EXPECT_EQ(CCommPort::ProbePorts(), 0u);
  rmdir(tmpl);
}

// Each test gets a pty offered as COM3 and a port object that starts closed.
class Port : public ::testing::Test {
 protected:
  PtyPort pty{3};
  CCommPort port;
};

// After opening, the port runs at 9600 baud with eight data bits and one stop bit. A second open
// is refused for the same number or another one without disturbing the first, and a rate outside
// the standard ones, 12345, gives COMM_ERR_PORT.
TEST_F(Port, OpensInTheProjectorsLineFormatAndRefusesASecondOpen) {
  ASSERT_EQ(port.OpenPort(3), COMM_OK);
  termios t;
  ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & CSTOPB);

  EXPECT_EQ(port.OpenPort(3), COMM_ERR_PORT);
  EXPECT_EQ(port.OpenPort(4), COMM_ERR_PORT);
  EXPECT_EQ(port.WriteBytes("ok", 2, 1000), COMM_OK);  // still usable
  EXPECT_EQ(pty.ReadFromPort(2), "ok");

  EXPECT_EQ(port.SetLineFormat(CBR_115200, 8, NOPARITY, ONESTOPBIT), COMM_OK);
  ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(port.SetLineFormat(12345, 8, NOPARITY, ONESTOPBIT), COMM_ERR_PORT);
}

// Every call on a closed port gives COMM_ERR_PORT; 0 and 10 lie outside the accepted numbers and 8
// has no device. A zero timeout fails with COMM_ERR_TIMEOUT before any byte moves, and closing
// twice is allowed.
TEST_F(Port, ClosedOrOutOfRangeAndZeroTimeouts) {
  char buf[4];
  EXPECT_EQ(port.WriteBytes("x", 1, 1000), COMM_ERR_PORT);
  EXPECT_EQ(port.ReadBytes(buf, 1, 1000), COMM_ERR_PORT);
  EXPECT_EQ(port.SetLineFormat(CBR_9600, 8, 0, 0), COMM_ERR_PORT);
  EXPECT_EQ(port.OpenPort(0), COMM_ERR_PORT);
  EXPECT_EQ(port.OpenPort(10), COMM_ERR_PORT);
  EXPECT_EQ(port.OpenPort(8), COMM_ERR_PORT);  // not present

  ASSERT_EQ(port.OpenPort(3), COMM_OK);
  EXPECT_EQ(port.WriteBytes("x", 1, 0), COMM_ERR_TIMEOUT);
  EXPECT_EQ(port.ReadBytes(buf, 1, 0), COMM_ERR_TIMEOUT);
  EXPECT_EQ(pty.ReadFromPort(1, 200), "");  // no I/O happened
  port.ClosePort();
  port.ClosePort();
  EXPECT_FALSE(port.IsOpen());
}

// Eight bytes are asked for and eight come back from one call, however many requests it took.
TEST_F(Port, ReadsExactlyTheCountAcrossRequests) {
  ASSERT_EQ(port.OpenPort(3), COMM_OK);
  pty.WriteToPort("PWR=01\r:");
  char buf[9] = {};
  EXPECT_EQ(port.ReadBytes(buf, 8, 2000), 8);
  EXPECT_STREQ(buf, "PWR=01\r:");
}

// A silent line ends the 1000 ms read near its deadline. When only two of four bytes arrive, the
// call still times out, but the two bytes stay in the buffer.
TEST_F(Port, SilentLineEndsAReadAtItsDeadlineKeepingWhatCame) {
  ASSERT_EQ(port.OpenPort(3), COMM_OK);
  char one;
  auto start = Clock::now();
  EXPECT_EQ(port.ReadBytes(&one, 1, 1000), COMM_ERR_TIMEOUT);
  EXPECT_GE(MsSince(start), 950);
  EXPECT_LT(MsSince(start), 3000);  // short requests re-issued, not one long wait

  pty.WriteToPort("ab");
  char buf[4] = {};
  EXPECT_EQ(port.ReadBytes(buf, 4, 600), COMM_ERR_TIMEOUT);
  EXPECT_EQ(std::string(buf, 2), "ab");
}

// The bytes that arrived must be an exact prefix of the data: a slice that was cancelled and
// reissued must resume after what was already written, so a doubled or skipped byte breaks the
// match.
TEST_F(Port, AWriteCutByItsSliceSendsNoByteTwice) {
  ASSERT_EQ(port.OpenPort(3), COMM_OK);
  std::vector<unsigned char> data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 251);
  // Nobody reads: each request stays pending past its 1000 ms slice and is cancelled.
  EXPECT_EQ(port.WriteBytes(data.data(), static_cast<DWORD>(data.size()), 2500), COMM_ERR_TIMEOUT);
  std::string got = pty.ReadFromPort(data.size(), 300);
  ASSERT_FALSE(got.empty());
  ASSERT_LT(got.size(), data.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(got[i]), data[i]) << "at " << i;
}

// A device whose time-outs cannot be set: the open fails after the device was opened.
class NoTimeoutsDevice : public win32::CommDevice {
 public:
  void Read(void*, DWORD, Done done) override { done(ERROR_SUCCESS, 0); }
  void Write(const void*, DWORD n, Done done) override { done(ERROR_SUCCESS, n); }
  void CancelAll() override {}
  void Close() override {}
  // Only this setting fails, so OpenPort gets past opening the device before it must give up.
  DWORD SetTimeouts(const COMMTIMEOUTS&) override { return ERROR_INVALID_PARAMETER; }
  DWORD GetTimeouts(COMMTIMEOUTS* t) override { *t = {}; return 0; }
  DWORD SetState(const DCB&) override { return 0; }
  DWORD GetState(DCB* d) override { *d = {}; return 0; }
  DWORD Setup(DWORD, DWORD) override { return 0; }
  DWORD Purge(DWORD) override { return 0; }
  DWORD ClearError(DWORD*, COMSTAT*) override { return 0; }
};

TEST_F(Port, AnOpenFailingHalfWayLeavesTheObjectClosed) {
  win32::RegisterCommPort(6, [](DWORD*) { return std::make_unique<NoTimeoutsDevice>(); });
  EXPECT_EQ(port.OpenPort(6), COMM_ERR_PORT);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.OpenPort(3), COMM_OK);  // another number can succeed
  win32::UnregisterCommPort(6);
  CCommPort again;
  EXPECT_EQ(again.OpenPort(6), COMM_ERR_PORT);  // and the failed one was released
}

// A port whose device went away: every request fails at once, as a driver's port does after
// the USB device was unplugged. Counts the requests.
class GoneDevice : public NoTimeoutsDevice {
 public:
  // The counter belongs to the test and is read from another thread, hence atomic.
  explicit GoneDevice(std::atomic<int>* requests) : requests_(requests) {}
  void Read(void*, DWORD, Done done) override {
    ++*requests_;
    done(ERROR_GEN_FAILURE, 0);
  }
  void Write(const void*, DWORD, Done done) override {
    ++*requests_;
    done(ERROR_GEN_FAILURE, 0);
  }
  DWORD SetTimeouts(const COMMTIMEOUTS&) override { return 0; }

 private:
  std::atomic<int>* requests_;
};

// Slices run on the tick clock that AdvanceTicks drives, so after a request fails at once, the
// next one waits until a 1000 ms slice has passed. With a 2500 ms deadline, ticks 0, 1000 and 2000
// each allow one request, and the advance to 3000 passes the deadline: at most three requests,
// then a timeout.
TEST_F(Port, RequestsFailingAtOnceAreNotReissuedBeforeTheirSliceEnds) {
  std::atomic<int> requests{0};
  win32::RegisterCommPort(6, [&](DWORD*) { return std::make_unique<GoneDevice>(&requests); });
  ASSERT_EQ(port.OpenPort(6), COMM_OK);
  // The same sequence runs once for reading and once for writing.
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "write" : "read");
    requests = 0;
    std::atomic<int> result{1};
    // The call blocks until the tick clock is moved, so it runs on its own thread.
    std::thread reader([&] {
      char byte = 'x';
      result = writing ? port.WriteBytes(&byte, 1, 2500) : port.ReadBytes(&byte, 1, 2500);
    });
    auto start = Clock::now();
    while (requests.load() == 0 && MsSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Real time passes while the tick clock stands still, so a second request here would mean the
    // port reissued inside its slice.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(requests.load(), 1);  // no request again while its slice lasts
    win32::testing::AdvanceTicks(1000);
    start = Clock::now();
    while (requests.load() < 2 && MsSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(requests.load(), 2);
    win32::testing::AdvanceTicks(1000);  // the rest of the deadline: 500 ms, one more request
    win32::testing::AdvanceTicks(1000);
    reader.join();
    EXPECT_EQ(result.load(), COMM_ERR_TIMEOUT);
    EXPECT_LE(requests.load(), 3);
  }
  port.ClosePort();
  win32::UnregisterCommPort(6);
}

}  // namespace
