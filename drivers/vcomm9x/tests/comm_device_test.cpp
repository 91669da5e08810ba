// A program reaching a TAVROVPD port through CreateFileA("COMn") and the win32 comm functions.
#include <string>

#include "driver_fixture.h"
#include "win32/kernel32.h"

namespace {

class CommDeviceTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_NE(vcomm::InitializePort("COM7"), 0u);
  }
  void TearDown() override {
    if (file_ != INVALID_HANDLE_VALUE) Advancing([&] { return CloseHandle(file_); });
    DriverTest::TearDown();
  }
  HPORT PortData() { return &driver().FindPort("COM7")->PortData; }

  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(CommDeviceTest, CreateFileReadsAndWritesThroughThePort) {
  file_ = CreateFileA("COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  EXPECT_EQ(PortData()->QInSize, 4096u) << "a receive queue is installed at open";
  EXPECT_EQ(CreateFileA("\\\\.\\com7", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "open already";

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(file_, &dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  dcb.BaudRate = 9600;
  dcb.Parity = NOPARITY;
  EXPECT_TRUE(Advancing([&] { return SetCommState(file_, &dcb); }));
  dcb.ByteSize = 9;
  EXPECT_FALSE(SetCommState(file_, &dcb));
  COMMTIMEOUTS timeouts{0, 0, 2000, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(file_, &timeouts));

  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file_, "PWR?\r", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  auto write = usb.Last(PACKET_WRITE);
  EXPECT_EQ(std::string(write.bytes.begin(), write.bytes.end()), "PWR?\r");
  EXPECT_EQ(usb.Count(PACKET_TIMEOUTS), 1u) << "the new time-outs went with the write";

  // The answer arrives from the USB driver's side while the read waits.
  std::thread usb_side([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Receive(PortData(), "PWR=");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Receive(PortData(), "01\r:");
  });
  char answer[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file_, answer, 8, &got, nullptr));
  usb_side.join();
  EXPECT_EQ(std::string(answer, got), "PWR=01\r:");

  // Nothing more comes: the read ends at its total time-out, moved on the tick clock.
  got = 99;
  EXPECT_TRUE(Advancing([&] { return ReadFile(file_, answer, 1, &got, nullptr); }));
  EXPECT_EQ(got, 0u);

  COMSTAT stat{};
  DWORD errors = 1;
  Receive(PortData(), "xy");
  ASSERT_TRUE(ClearCommError(file_, &errors, &stat));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(stat.cbInQue, 2u);
  ASSERT_TRUE(PurgeComm(file_, PURGE_RXCLEAR));
  ASSERT_TRUE(ClearCommError(file_, &errors, &stat));
  EXPECT_EQ(stat.cbInQue, 0u);
  EXPECT_TRUE(EscapeCommFunction(file_, SETDTR));
  DWORD modem = 7;
  EXPECT_TRUE(GetCommModemStatus(file_, &modem));
  EXPECT_EQ(modem, 0u);

  ASSERT_TRUE(Advancing([&] { return CloseHandle(file_); }));
  file_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(usb.Count(PACKET_CLOSE), 1u);
  EXPECT_EQ(PortData()->ValidPortData, 0u);
}

TEST_F(CommDeviceTest, OverlappedReadCompletesOnReceptionAndCancels) {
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
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  Receive(PortData(), "A");
  ASSERT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(GetOverlappedResult(file_, &ov, &got, FALSE));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, 'A');

  // A read with no time-outs waits for ever until cancelled.
  EXPECT_FALSE(ReadFile(file_, &byte, 1, &got, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_TRUE(CancelIo(file_));
  ASSERT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_FALSE(GetOverlappedResult(file_, &ov, &got, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  CloseHandle(event);
}

TEST_F(CommDeviceTest, PortOfAnUnloadedDriverIsNotFound) {
  HPORT port = PortData();
  (void)port;
  ASSERT_TRUE(driver().Unload());
  EXPECT_EQ(CreateFileA("COM7", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
