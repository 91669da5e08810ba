// A program reaching a TAVROVPD port through CreateFileA("COMn") and the win32 comm functions.
#include <atomic>
#include <string>
#include <thread>

#include "driver_fixture.h"
#include "win32/kernel32.h"

namespace {

// Each test starts with COM7 added through VCOMM on top of the loaded driver and the recording USB
// module; file_ holds the handle a test opened so TearDown can close it if the test did not.
class CommDeviceTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_NE(vcomm::InitializePort("COM7"), 0u);
  }
  void TearDown() override {
    // The close runs under Advancing, so any timed wait inside it passes on the moved tick clock
    // instead of blocking on real time.
    if (file_ != INVALID_HANDLE_VALUE) Advancing([&] { return CloseHandle(file_); });
    DriverTest::TearDown();
  }
  // Dereferences FindPort's result directly, so COM7 must be known to a loaded driver when this is
  // called.
  HPORT PortData() { return &driver().FindPort("COM7")->PortData; }

  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(CommDeviceTest, CreateFileReadsAndWritesThroughThePort) {
  // Opened with share mode 0, so the second CreateFileA below, naming the same port in another
  // form and case, must fail with ERROR_ACCESS_DENIED while this handle is open.
  file_ = CreateFileA("COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  EXPECT_EQ(PortData()->QInSize, 4096u) << "a receive queue is installed at open";
  EXPECT_EQ(CreateFileA("\\\\.\\com7", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "open already";

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(file_, &dcb));
  // A fresh port reports 9600 baud and 8 data bits; setting the same baud with no parity must
  // succeed, while a ByteSize of 9 is refused.
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  dcb.BaudRate = 9600;
  dcb.Parity = NOPARITY;
  // Runs under Advancing because applying settings may wait on the tick clock, as the fixture's
  // OpenReady notes for the first settings.
  EXPECT_TRUE(Advancing([&] { return SetCommState(file_, &dcb); }));
  dcb.ByteSize = 9;
  EXPECT_FALSE(SetCommState(file_, &dcb));
  // Fields in order: no interval time-out, no multiplier, a 2000 ms total read time-out, no write
  // time-outs; a read ends when its count is met or 2000 ticks pass.
  COMMTIMEOUTS timeouts{0, 0, 2000, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(file_, &timeouts));

  DWORD written = 0;
  // The 5-byte synchronous write must be reported whole and reach the USB driver as one
  // PACKET_WRITE.
  ASSERT_TRUE(WriteFile(file_, "PWR?\r", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  auto write = usb.Last(PACKET_WRITE);
  EXPECT_EQ(std::string(write.bytes.begin(), write.bytes.end()), "PWR?\r");
  EXPECT_EQ(usb.Count(PACKET_TIMEOUTS), 1u) << "the new time-outs went with the write";

  // The answer arrives from the USB driver's side while the read waits.
  std::thread usb_side([&] {
    // The answer comes in two pieces 20 ms apart, so the 8-byte read must keep waiting after the
    // first 4 bytes and finish once "01\r:" brings the total to 8.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Receive(PortData(), "PWR=");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Receive(PortData(), "01\r:");
  });
  char answer[8] = {};
  DWORD got = 0;
  // Blocks until 8 bytes have come from the thread above; joining afterwards keeps the thread from
  // outliving the test's locals.
  ASSERT_TRUE(ReadFile(file_, answer, 8, &got, nullptr));
  usb_side.join();
  EXPECT_EQ(std::string(answer, got), "PWR=01\r:");

  // Nothing more comes: the read ends at its total time-out, moved on the tick clock.
  got = 99;
  // With nothing queued the 1-byte read can only end through its 2000 ms total time-out; Advancing
  // moves ticks in 50 ms steps until it returns TRUE, and got must drop from 99 to 0.
  EXPECT_TRUE(Advancing([&] { return ReadFile(file_, answer, 1, &got, nullptr); }));
  EXPECT_EQ(got, 0u);

  COMSTAT stat{};
  DWORD errors = 1;
  // "xy" is left unread in the receive ring: ClearCommError reports no error and 2 queued, and
  // PURGE_RXCLEAR brings the count to 0.
  Receive(PortData(), "xy");
  ASSERT_TRUE(ClearCommError(file_, &errors, &stat));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(stat.cbInQue, 2u);
  ASSERT_TRUE(PurgeComm(file_, PURGE_RXCLEAR));
  ASSERT_TRUE(ClearCommError(file_, &errors, &stat));
  EXPECT_EQ(stat.cbInQue, 0u);
  EXPECT_TRUE(EscapeCommFunction(file_, SETDTR));
  // Preset to 7 so the expected 0 shows the call wrote it: SETDTR succeeds, yet the port reports
  // no modem lines.
  DWORD modem = 7;
  EXPECT_TRUE(GetCommModemStatus(file_, &modem));
  EXPECT_EQ(modem, 0u);

  ASSERT_TRUE(Advancing([&] { return CloseHandle(file_); }));
  file_ = INVALID_HANDLE_VALUE;
  // Closing sends exactly one PACKET_CLOSE and clears ValidPortData, the mark the fixture's
  // TearDown checks before closing a port itself.
  EXPECT_EQ(usb.Count(PACKET_CLOSE), 1u);
  EXPECT_EQ(PortData()->ValidPortData, 0u);
}

TEST_F(CommDeviceTest, OverlappedReadCompletesOnReceptionAndCancels) {
  // With FILE_FLAG_OVERLAPPED a read that cannot finish returns FALSE with ERROR_IO_PENDING and
  // completion is signalled through ov.hEvent.
  file_ = CreateFileA("COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  char byte = 0;
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(file_, &byte, 1, &got, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // Still unsignalled: the read stays pending until a byte is received.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  Receive(PortData(), "A");
  ASSERT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(GetOverlappedResult(file_, &ov, &got, FALSE));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, 'A');

  // A read with no time-outs waits for ever until cancelled.
  EXPECT_FALSE(ReadFile(file_, &byte, 1, &got, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // No time-outs were set on this handle, so CancelIo is the only way out; it completes the read
  // with ERROR_OPERATION_ABORTED and signals the event.
  ASSERT_TRUE(CancelIo(file_));
  ASSERT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_FALSE(GetOverlappedResult(file_, &ov, &got, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  CloseHandle(event);
}

// A port of the test's own whose functions count every call that begins while another is still
// inside one: a 9x port driver is never entered by two threads at once.
struct WatchedPort {
  static inline PortData data{};
  static inline PortFunctions table{};
  // Number of threads currently inside a port function; overlaps counts entries made while it was
  // already non-zero, calls counts every entry.
  static inline std::atomic<int> inside{0};
  static inline std::atomic<unsigned> overlaps{0};
  static inline std::atomic<unsigned> calls{0};

  struct Inside {
    Inside() {
      // fetch_add returns the count before this entry, so any non-zero value means another call
      // was still running.
      if (inside.fetch_add(1) != 0) ++overlaps;
      ++calls;
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // widens the window
    }
    ~Inside() { inside.fetch_sub(1); }
  };

  // Hands VCOMM a fresh PortData whose PDfunctions table points at lambdas that each hold an
  // Inside guard for their whole body; reads always return 0 bytes and writes report every byte
  // written.
  static HPORT Open(const char*, DWORD, LONG*) {
    data = PortData{};
    table = PortFunctions{};
    table.pPortSetup = [](HPORT, BYTE*, DWORD, BYTE*, DWORD) -> BOOL { Inside i; return TRUE; };
    table.pPortEscapeFunction = [](HPORT, DWORD, ULONG_PTR, void*) -> BOOL { Inside i; return TRUE; };
    table.pPortSetReadCallBack = [](HPORT, DWORD, PFN_NOTIFY, DWORD) -> BOOL { Inside i; return TRUE; };
    table.pPortRead = [](HPORT, char*, DWORD, DWORD* n) -> BOOL {
      Inside i;
      *n = 0;
      return TRUE;
    };
    table.pPortWrite = [](HPORT, const char*, DWORD count, DWORD* written) -> BOOL {
      Inside i;
      *written = count;
      return TRUE;
    };
    table.pPortGetCommState = [](HPORT, _DCB* dcb) -> BOOL {
      Inside i;
      *dcb = _DCB{};
      dcb->BaudRate = 9600;
      dcb->ByteSize = 8;
      return TRUE;
    };
    table.pPortSetCommState = [](HPORT, _DCB*, DWORD) -> BOOL { Inside i; return TRUE; };
    table.pPortClearError = [](HPORT, _COMSTAT* status, DWORD* errors) -> BOOL {
      Inside i;
      if (status) *status = _COMSTAT{};
      *errors = 0;
      return TRUE;
    };
    table.pPortClose = [](HPORT) -> BOOL { Inside i; return TRUE; };
    data.PDfunctions = &table;
    return &data;
  }
};

TEST_F(CommDeviceTest, ReaderAndCallerNeverEnterThePortAtOnce) {
  WatchedPort::overlaps = 0;
  WatchedPort::calls = 0;
  // Registers COM9 with WatchedPort::Open as its open function, so CreateFileA below reaches the
  // watched table rather than a TAVROVPD port.
  ASSERT_NE(_VCOMM_Add_Port(0, &WatchedPort::Open, "COM9"), 0u);
  file_ = CreateFileA("COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};  // reads return at once
  ASSERT_TRUE(SetCommTimeouts(file_, &timeouts));
  // The reader's 150 reads race the main thread's 150 writes plus 15 GetCommState and
  // ClearCommError pairs, all entering the same port.
  std::thread reader([&] {
    char buffer[8];
    for (int i = 0; i < 150; ++i) {
      DWORD n = 0;
      ReadFile(file_, buffer, sizeof buffer, &n, nullptr);
    }
  });
  for (int i = 0; i < 150; ++i) {
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file_, "x", 1, &written, nullptr));
    // True for i = 0, 10, ..., 140: 15 rounds.
    if (i % 10 == 0) {
      DCB dcb{};
      dcb.DCBlength = sizeof dcb;
      EXPECT_TRUE(GetCommState(file_, &dcb));
      COMSTAT stat{};
      DWORD errors = 0;
      EXPECT_TRUE(ClearCommError(file_, &errors, &stat));
    }
  }
  reader.join();
  ASSERT_TRUE(CloseHandle(file_));
  file_ = INVALID_HANDLE_VALUE;
  // Reads and writes alone make 300 entries; the test expects the state, error and opening calls
  // to push the total above that.
  EXPECT_GT(WatchedPort::calls.load(), 300u);
  // Zero overlaps: no port function began while another was running, even with each call held open
  // 200 µs.
  EXPECT_EQ(WatchedPort::overlaps.load(), 0u);
}

// A port that hands over a byte while the program cancels the read (its wait slice ended at
// the same moment): the byte has left the port's queue, so the aborted read must report it.
struct CancelledWhileReading {
  static inline PortData data{};
  static inline PortFunctions table{};
  // The handle the port's own read cancels; set right after CreateFileA returns and before the
  // first read.
  static inline HANDLE file = INVALID_HANDLE_VALUE;
  static inline std::atomic<int> reads{0};

  static HPORT Open(const char*, DWORD, LONG*) {
    data = PortData{};
    table = PortFunctions{};
    table.pPortSetup = [](HPORT, BYTE*, DWORD, BYTE*, DWORD) -> BOOL { return TRUE; };
    table.pPortEscapeFunction = [](HPORT, DWORD, ULONG_PTR, void*) -> BOOL { return TRUE; };
    table.pPortSetReadCallBack = [](HPORT, DWORD, PFN_NOTIFY, DWORD) -> BOOL { return TRUE; };
    // Only the first call cancels the pending I/O from inside the port's read and still hands over
    // ':'; later calls return nothing.
    table.pPortRead = [](HPORT, char* buffer, DWORD, DWORD* n) -> BOOL {
      *n = 0;
      // fetch_add returns the previous count, so only the first call sees 0.
      if (reads.fetch_add(1) == 0) {
        CancelIo(file);
        buffer[0] = ':';
        *n = 1;
      }
      return TRUE;
    };
    table.pPortClose = [](HPORT) -> BOOL { return TRUE; };
    data.PDfunctions = &table;
    return &data;
  }
};

TEST_F(CommDeviceTest, AByteTakenWhileTheReadIsCancelledIsReported) {
  CancelledWhileReading::reads = 0;
  ASSERT_NE(_VCOMM_Add_Port(0, &CancelledWhileReading::Open, "COM8"), 0u);
  file_ = CreateFileA("COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  CancelledWhileReading::file = file_;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  char byte = 0;
  DWORD got = 0;
  // The read may finish at once or pend; either way only got and byte are checked, not
  // GetOverlappedResult's return.
  if (!ReadFile(file_, &byte, 1, &got, &ov)) {
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_EQ(WaitForSingleObject(event, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    GetOverlappedResult(file_, &ov, &got, FALSE);
  }
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, ':');
  CloseHandle(event);
}

TEST_F(CommDeviceTest, PortOfAnUnloadedDriverIsNotFound) {
  // Taken while the driver is still loaded, since PortData dereferences the driver object; the
  // value is not used afterwards.
  HPORT port = PortData();
  (void)port;
  // Once the driver is unloaded, opening COM7 must fail with ERROR_FILE_NOT_FOUND.
  ASSERT_TRUE(driver().Unload());
  EXPECT_EQ(CreateFileA("COM7", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
