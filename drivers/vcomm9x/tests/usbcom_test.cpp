// The USB COM driver stand-ins, loaded through PELDR, behind TAVROVPD and TAVROPD.
#include <chrono>
#include <string>
#include <thread>

#include "driver_fixture.h"
#include "usbcom/usb_com_driver.h"
#include "vmm/vmm.h"
#include "win32/kernel32.h"

namespace {

// A device whose answers the test queues, or that echoes what it is sent.
class PipeDevice final : public usbcom::Device {
 public:
  void FromHost(const std::uint8_t* data, std::size_t n, std::uint64_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    from_host_.append(reinterpret_cast<const char*>(data), n);
    if (echo_) to_host_.append(reinterpret_cast<const char*>(data), n);
  }
  std::size_t ToHost(std::uint8_t* out, std::size_t max, std::uint64_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    std::size_t n = std::min(max, to_host_.size());
    std::memcpy(out, to_host_.data(), n);
    to_host_.erase(0, n);
    if (n > 0) ++handed_;
    return n;
  }
  std::optional<std::uint64_t> NextDue() override { return std::nullopt; }

  void Queue(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    to_host_ += bytes;
  }
  std::string Received() {
    std::lock_guard<std::mutex> hold(lock_);
    return from_host_;
  }
  void Echo(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    echo_ = on;
  }
  // Deliveries handed to the module so far.
  unsigned Handed() {
    std::lock_guard<std::mutex> hold(lock_);
    return handed_;
  }

 private:
  std::mutex lock_;
  std::string from_host_;
  std::string to_host_;
  bool echo_ = false;
  unsigned handed_ = 0;
};

// Polls `done` for up to 5 s of real time.
template <class F>
bool Eventually(F done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The port driver under test with its stand-in in place of the recording module.
class StandInTest : public DriverTest, public ::testing::WithParamInterface<bool> {
 protected:
  StandInTest() : DriverTest(GetParam() ? kTavropd : kTavrovpd) {}
  usbcom::UsbComDriver& stand_in() { return GetParam() ? usbcom::Tavrocom() : usbcom::Tavrovcm(); }

  void SetUp() override {
    DriverTest::SetUp();
    usb.Unload();
    device = std::make_shared<PipeDevice>();
    stand_in().Plug("COM5", device);
    ASSERT_TRUE(stand_in().Load());
  }
  void TearDown() override {
    stand_in().Unload();
    stand_in().Unplug("COM5");
    DriverTest::TearDown();
  }
  HPORT OpenQueued(DWORD queue) {
    HPORT port = Open("com5");
    EXPECT_TRUE(VCOMM_SetupComm(port, nullptr, queue, nullptr, 0));
    return port;
  }
  std::string ReadAll(HPORT port, std::size_t want) {
    std::string got;
    Eventually([&] {
      char buffer[512];
      DWORD n = 0;
      if (VCOMM_ReadComm(port, buffer, sizeof buffer, &n)) got.append(buffer, n);
      return got.size() >= want;
    });
    return got;
  }

  std::shared_ptr<PipeDevice> device;
};

TEST_P(StandInTest, ExportNamesMatchWhatThePortDriverLooksUp) {
  EXPECT_STREQ(stand_in().identity().module, GetParam() ? tavropd::kUsbModule : tavrovpd::kUsbModule);
  EXPECT_STREQ(stand_in().identity().export_name,
               GetParam() ? tavropd::kUsbExport : tavrovpd::kUsbExport);
  EXPECT_FALSE(stand_in().Load()) << "loaded once only";
}

TEST_P(StandInTest, WritesReachTheDeviceAreConfirmedAndAnswersComeBack) {
  HPORT port = OpenQueued(1024);
  ASSERT_TRUE(VCOMM_SetReadCallBack(port, 1, &Notices::Record, 3));
  DWORD written = 0;
  ASSERT_TRUE(VCOMM_WriteComm(port, "PWR?\r", 5, &written));
  EXPECT_EQ(written, 5u);
  EXPECT_TRUE(Eventually([&] { return device->Received() == "PWR?\r"; }));
  EXPECT_TRUE(Eventually([&] { return Shared(port->QOutCount).load() == 0; })) << "confirmed";

  device->Queue("PWR=01\r:");
  stand_in().Wake();
  EXPECT_EQ(ReadAll(port, 8), "PWR=01\r:");
  EXPECT_GE(Notices::Count(CN_RECEIVE), 1u);
}

TEST_P(StandInTest, UnpluggingTellsThePortOfTheRemoval) {
  HPORT port = OpenQueued(1024);
  stand_in().Unplug("COM5");
  EXPECT_FALSE(Port(port).DevicePresent);
  DWORD written = 0;
  if (GetParam()) {
    EXPECT_FALSE(VCOMM_WriteComm(port, "abc", 3, &written)) << "TAVROPD fails for good";
  } else {
    ASSERT_TRUE(VCOMM_WriteComm(port, "abc", 3, &written));
    EXPECT_EQ(written, 0u);
    Close(port);
    LONG error = 0;
    EXPECT_EQ(VCOMM_OpenComm("COM5", 1, &error), nullptr) << "no device under that name to open";
    stand_in().Plug("COM5", device);
    port = OpenQueued(1024);
    ASSERT_TRUE(VCOMM_WriteComm(port, "abc", 3, &written));
    EXPECT_EQ(written, 3u);
    EXPECT_TRUE(Eventually([&] { return device->Received() == "abc"; }));
  }
}

TEST_P(StandInTest, LoadedAfterTheOpenAndUnloadedWhileOpen) {
  ASSERT_TRUE(stand_in().Unload());
  HPORT port = OpenQueued(1024);
  DWORD written = 0;
  ASSERT_TRUE(stand_in().Load());
  // The fresh driver learns the port's callback with its next queue setup.
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 1024, nullptr, 0));
  ASSERT_TRUE(VCOMM_WriteComm(port, "one", 3, &written));
  EXPECT_TRUE(Eventually([&] { return device->Received() == "one"; }));
  device->Queue("1:");
  stand_in().Wake();
  EXPECT_EQ(ReadAll(port, 2), "1:");

  ASSERT_TRUE(stand_in().Unload());
  ASSERT_TRUE(VCOMM_WriteComm(port, "two", 3, &written));
  EXPECT_EQ(written, 3u) << "the bytes count as written and are lost";
  EXPECT_EQ(device->Received(), "one");
  ASSERT_TRUE(stand_in().Load());
  ASSERT_TRUE(VCOMM_WriteComm(port, "three", 5, &written));
  EXPECT_TRUE(Eventually([&] { return device->Received() == "onethree"; }));
}

// TAVROVCM.SYS keeps to the free space the port reports; Tavrocom.sys cannot know it.
TEST_P(StandInTest, DeliveriesKeepWithinTheRingWhereItsStateIsKnown) {
  if (GetParam()) GTEST_SKIP() << "Tavrocom.sys learns nothing of the ring";
  HPORT port = OpenQueued(4096);
  std::string sent;
  for (int i = 0; i < 5000; ++i) sent += static_cast<char>('a' + i % 26);
  device->Queue(sent);
  stand_in().Wake();
  ASSERT_TRUE(Eventually([&] { return Shared(port->QInCount).load() == 4096; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Shared(port->QInCount).load(), 4096u) << "nothing beyond the free space";
  EXPECT_EQ(Shared(port->dwCommError).load(), 0u) << "no overrun";
  EXPECT_EQ(ReadAll(port, 5000), sent);
}

// The close drain waits for the confirmation of the bytes still unconfirmed; the module
// confirms them at the close instead of dropping them. The test keeps the module's worker busy
// (its delivery waits for the processor, which the test holds) so that the write is still
// unconfirmed when the close begins.
TEST_P(StandInTest, CloseConfirmsWhatIsStillUnconfirmed) {
  if (GetParam()) GTEST_SKIP() << "TAVROPD's close does not wait for confirmations";
  HPORT port = OpenQueued(1024);
  std::atomic<int> stage{0};
  std::thread processor([&] {
    vmm::InterruptsDisabled cli;
    stage = 1;
    while (stage.load() == 1) std::this_thread::yield();
  });
  ASSERT_TRUE(Eventually([&] { return stage.load() == 1; }));
  const unsigned handed = device->Handed();
  device->Queue("x");
  stand_in().Wake();
  ASSERT_TRUE(Eventually([&] { return device->Handed() > handed; }));
  DWORD written = 0;
  ASSERT_TRUE(VCOMM_WriteComm(port, "abc", 3, &written));
  EXPECT_EQ(Shared(port->QOutCount).load(), 3u);

  std::atomic<DWORD> took{0};
  std::thread closing([&] {
    const DWORD start = Get_System_Time();
    EXPECT_TRUE(VCOMM_CloseComm(port));
    took = Get_System_Time() - start + 1;
  });
  // The close has handed PACKET_CLOSE over and is draining (it sets PF_NO_TIMER next).
  ASSERT_TRUE(Eventually([&] { return (Shared(Port(port).Flags).load() & PF_NO_TIMER) != 0; }));
  stage = 2;
  processor.join();
  closing.join();
  EXPECT_LT(took.load(), 200u) << "the close waited out its whole drain allowance";
  EXPECT_EQ(Shared(port->QOutCount).load(), 0u);
}

// A program's reader and writer on one port, through CreateFileA and the win32 comm functions:
// the echoed bytes come back whole and in order while the writes go on.
TEST_P(StandInTest, ReaderAndWriterShareOnePort) {
  ASSERT_NE(vcomm::InitializePort("COM5"), 0u);
  device->Echo(true);
  HANDLE file = CreateFileA("COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 50, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(file, &timeouts));
  std::string sent;
  for (int i = 0; i < 150; ++i) sent += "line " + std::to_string(1000 + i) + "\r";
  std::string got;
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[256];
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
      DWORD n = 0;
      if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) break;
      got.append(buffer, n);
    }
  });
  for (size_t at = 0; at < sent.size(); at += 10) {
    const std::string line = sent.substr(at, 10);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
    ASSERT_EQ(written, line.size());
    if (at % 100 == 0) {
      COMSTAT stat{};
      DWORD errors = 0;
      EXPECT_TRUE(ClearCommError(file, &errors, &stat));
    }
  }
  reader.join();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(device->Received(), sent);
  EXPECT_TRUE(Advancing([&] { return CloseHandle(file); }));
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, StandInTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tavrocom" : "Tavrovcm"; });

}  // namespace
