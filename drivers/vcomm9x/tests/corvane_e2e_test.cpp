// Corvane's command channel talking to the simulated projector through a VCOMM port: TAVROVPD
// with TAVROVCM.SYS, and TAVROPD with Tavrocom.sys. Built 32-bit like the drivers.
#include <gtest/gtest.h>

#include <memory>

#include "ProjectorComm.h"
#include "projector_device.h"
#include "vmm/testing.h"

namespace {

// Parameterized over kPortDriverRoutes, so each test runs once per route; a route supplies the
// port driver's DDB and the USB side that carries the simulated projector.
class CorvaneOverVcomm : public ::testing::TestWithParam<PortDriverRoute> {
 protected:
  void SetUp() override {
    vcomm::testing::Reset();
    driver_ = vxd::LoadDynamic(*GetParam().ddb);
    ASSERT_TRUE(driver_);
    ASSERT_NE(vcomm::InitializePort("COM3"), 0u);  // Configuration Manager adds the name
    projsim::Config config;
    // Powered on so that the first PWR? query answers 1.
    config.model.initial_power = projsim::Power::kOn;
    projector_ = std::make_shared<ProjectorDevice>(config);
    GetParam().stand_in().Plug("COM3", projector_);
    ASSERT_TRUE(GetParam().stand_in().Load());
  }
  void TearDown() override {
    // The reverse of SetUp: disconnect the client, unload and unplug the USB side, then unload the
    // port driver.
    comm_.Disconnect();
    GetParam().stand_in().Unload();
    GetParam().stand_in().Unplug("COM3");
    EXPECT_TRUE(vxd::Unload(driver_));
    vcomm::testing::Reset();
  }

  CProjectorComm comm_;
  std::shared_ptr<ProjectorDevice> projector_;

 private:
  std::unique_ptr<vxd::LoadedDevice> driver_;
};

TEST_P(CorvaneOverVcomm, PowerQueryMuteAndARefusal) {
  ASSERT_EQ(comm_.Connect(3), COMM_OK);
  EXPECT_EQ(comm_.SendCommand("PWR?", nullptr, nullptr, 2000), 1);
  EXPECT_EQ(comm_.SendCommand("MUTE?", nullptr, nullptr, 10000), 1) << "not muted";
  EXPECT_EQ(comm_.SendCommand("MUTE", " ON", nullptr, 10000), COMM_OK);
  EXPECT_TRUE(projector_->engine.State().muted);
  EXPECT_EQ(comm_.SendCommand("MUTE?", nullptr, nullptr, 10000), 2) << "muted";
  // An out-of-range source is expected to come back as COM_ERR_REFUSED.
  EXPECT_EQ(comm_.SendCommand("SOURCE", " 99", nullptr, 10000), COMM_ERR_REFUSED);
  comm_.Disconnect();
  EXPECT_EQ(vmm::testing::PendingTimeOuts(), 0u) << "the receive timer stops with the port";
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, CorvaneOverVcomm, ::testing::ValuesIn(kPortDriverRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
