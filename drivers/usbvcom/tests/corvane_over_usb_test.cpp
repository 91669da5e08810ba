// Corvane's command channel over the driver in one process: CreateFileA("COM5") reaches the
// device behind \DosDevices\COM5, and the simulated projector answers through vendor requests.
#include "ProjectorComm.h"
#include "driver_fixture.h"
#include "usbvcom/comm_port.h"

namespace {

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

TEST_F(CorvaneOverUsb, PortGoesAwayWithTheDevice) {
  EXPECT_EQ(CCommPort::ProbePorts() & (1u << 5), 1u << 5);
  ASSERT_EQ(node_->Remove(), STATUS_SUCCESS);
  EXPECT_EQ(comm.Connect(5), COMM_ERR_PORT);
}

}  // namespace
