// Corvane's command channel over the driver in one process: CreateFileA("COM5") reaches the
// device behind \DosDevices\COM5, and the simulated projector answers through vendor requests.
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

#include "ProjectorComm.h"
#include "driver_fixture.h"
#include "usbvcom/comm_port.h"
#include "win32/testing.h"

namespace {

// Runs `call` on another thread while the tick clock moves 20 ms every 2 real ms; its result
// and the tick time it took.
template <class F>
std::pair<int, std::uint64_t> Timed(F call) {
  const std::uint64_t start = win32::clock::Now64();
  auto result = std::async(std::launch::async, call);
  while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
    win32::testing::AdvanceTicks(20);
  return {result.get(), win32::clock::Now64() - start};
}

// CPU time this process has used so far, every thread counted.
std::chrono::microseconds ProcessCpu() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto us = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return us(use.ru_utime) + us(use.ru_stime);
}

class CorvaneOverUsb : public DriverTest {
 protected:
  projsim::Config EngineConfig() override {
    projsim::Config config;
    config.model.initial_power = projsim::Power::kOn;
    return config;
  }
  void SetUp() override {
    usbvcom::OfferDosDevicesAsCommPorts();
    DriverTest::SetUp();
    AddAndStart();
  }
  void TearDown() override {
    comm.Disconnect();
    DriverTest::TearDown();
    usbvcom::StopOfferingDosDevices();
  }
  CProjectorComm comm;
};

TEST_F(CorvaneOverUsb, CommandsTravelThroughTheDriver) {
  ASSERT_EQ(comm.Connect(5), COMM_OK);
  EXPECT_TRUE(ext()->PortOpen);
  EXPECT_EQ(ext()->Timeouts.ReadTotalTimeoutConstant, 100u);  // set by the open through IOCTLs
  EXPECT_EQ(ext()->QueueSize.InSize, 4096u);
  EXPECT_EQ(ext()->BaudRate, 9600u);
  EXPECT_EQ(ext()->LineControl.WordLength, 8);

  auto send = [&](const char* word, const char* arg, DWORD timeout) {
    return comm.SendCommand(word, arg, nullptr, timeout);
  };
  EXPECT_EQ(send("PWR?", nullptr, 5000), 1);
  // The mute button's sequence: ask (1: not muted), then switch.
  EXPECT_EQ(send("MUTE?", nullptr, 10000), 1);
  EXPECT_EQ(send("MUTE", " ON", 10000), COMM_OK);
  EXPECT_TRUE(engine_->State().muted);
  EXPECT_EQ(send("MUTE?", nullptr, 10000), 2);
  // A source the projector does not have is refused.
  EXPECT_EQ(send("SOURCE", " 99", 5000), COMM_ERR_REFUSED);

  const auto sent = model_->ReceivedBytes();
  const std::string text(sent.begin(), sent.end());
  EXPECT_EQ(text.substr(0, 5), "PWR?\r");
  EXPECT_NE(text.find("MUTE ON\r"), std::string::npos);

  comm.Disconnect();
  EXPECT_FALSE(ext()->PortOpen);
  EXPECT_TRUE(ext()->ReadThreadStopped && ext()->WriteThreadStopped && ext()->WaitThreadStopped);
}

// The projector stops answering on the bus while a command goes out: the command fails within
// its line deadline (the write is cancelled at once rather than after a pipe reset the device
// would not answer), and once the device answers again the next command works.
TEST_F(CorvaneOverUsb, DeviceFallsSilentDuringACommand) {
  ASSERT_EQ(comm.Connect(5), COMM_OK);
  ASSERT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);
  node_->StopAnsweringAfterBulkTransfers(0);
  auto [result, ticks] = Timed([&] { return comm.SendCommand("MUTE", " ON", nullptr, 5000); });
  EXPECT_EQ(result, COMM_ERR_TIMEOUT);
  EXPECT_LT(ticks, 2500u) << "the line write's deadline is 1 s";
  EXPECT_FALSE(engine_->State().muted);
  node_->SetAnswering(true);
  EXPECT_EQ(Timed([&] { return comm.SendCommand("MUTE", " ON", nullptr, 5000); }).first, COMM_OK);
  EXPECT_TRUE(engine_->State().muted);
}

// The projector is pulled out while Corvane holds the port open: the next command fails, the
// port closes cleanly, and with the projector plugged in again the port opens and works.
TEST_F(CorvaneOverUsb, UnplugWhileConnectedAndPlugInAgain) {
  ASSERT_EQ(comm.Connect(5), COMM_OK);
  ASSERT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);
  ASSERT_EQ(node_->Unplug(), STATUS_SUCCESS);
  EXPECT_EQ(node_->top(), node_->pdo());
  auto [result, ticks] = Timed([&] { return comm.SendCommand("PWR?", nullptr, nullptr, 5000); });
  EXPECT_LT(result, 0);
  EXPECT_LT(ticks, 7000u);
  comm.Disconnect();
  EXPECT_TRUE(ntos::testing::LivePoolBlocks(POOL_TAG).empty())
      << ntos::testing::DescribePool(ntos::testing::LivePoolBlocks(POOL_TAG));
  EXPECT_EQ(comm.Connect(5), COMM_ERR_PORT) << "no projector, no port";

  node_ = std::make_unique<ntos::DeviceNode>(MakeFunction());
  fdo_ = nullptr;
  AddAndStart();
  ASSERT_EQ(comm.Connect(5), COMM_OK);
  EXPECT_EQ(Timed([&] { return comm.SendCommand("PWR?", nullptr, nullptr, 5000); }).first, 1);
}

// Unplugged while the channel stays connected and nobody sends: every read of the reader thread
// now fails at once, and the thread waits out each slice instead of reissuing, so the program
// stays idle (a reissuing reader spins a core at time-critical priority until Disconnect).
// The next command reports the failure.
TEST_F(CorvaneOverUsb, UnpluggedWhileConnectedTheProgramStaysIdle) {
  ASSERT_EQ(comm.Connect(5), COMM_OK);
  ASSERT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);
  ASSERT_EQ(node_->Unplug(), STATUS_SUCCESS);
  const auto cpu_before = ProcessCpu();
  const auto real_before = std::chrono::steady_clock::now();
  // CPU use is measured in real time (the ticks run at real speed meanwhile).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto cpu = ProcessCpu() - cpu_before;
  const auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - real_before);
  RecordProperty("cpu_us", static_cast<int>(cpu.count()));
  RecordProperty("real_us", static_cast<int>(real.count()));
  EXPECT_LT(cpu, real / 10) << "CPU " << cpu.count() << " us in " << real.count() << " us of real time";
  auto [result, ticks] = Timed([&] { return comm.SendCommand("PWR?", nullptr, nullptr, 5000); });
  EXPECT_LT(result, 0);
  EXPECT_LT(ticks, 7000u);
}

TEST_F(CorvaneOverUsb, PortGoesAwayWithTheDevice) {
  EXPECT_EQ(CCommPort::ProbePorts() & (1u << 5), 1u << 5);
  ASSERT_EQ(node_->Remove(), STATUS_SUCCESS);
  EXPECT_EQ(comm.Connect(5), COMM_ERR_PORT);
}

}  // namespace
