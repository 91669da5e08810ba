// Corvane's command channel talking to the simulated projector through a VCOMM port: TAVROVPD
// with TAVROVCM.SYS, and TAVROPD with Tavrocom.sys. Built 32-bit like the drivers.
#include <gtest/gtest.h>

#include <memory>

#include "ProjectorComm.h"
#include "projector_sim/engine.h"
#include "tavropd/tavropd.h"
#include "tavrovpd/tavrovpd.h"
#include "usbcom/usb_com_driver.h"
#include "vmm/testing.h"
#include "vmm/vxd.h"

namespace {

// The simulated projector as the USB COM driver's device.
class ProjectorDevice final : public usbcom::Device {
 public:
  explicit ProjectorDevice(projsim::Config config) : engine(std::move(config)) {}
  void FromHost(const std::uint8_t* data, std::size_t n, std::uint64_t now_ms) override {
    engine.Feed(data, n, now_ms);
  }
  std::size_t ToHost(std::uint8_t* out, std::size_t max, std::uint64_t now_ms) override {
    return engine.Take(out, max, now_ms);
  }
  std::optional<std::uint64_t> NextDue() override { return engine.NextDue(); }

  projsim::Engine engine;
};

struct Route {
  const char* name;
  const vxd::DeviceDeclaration* ddb;
  usbcom::UsbComDriver& (*stand_in)();
};
const Route kRoutes[] = {
    {"Tavrovpd", &tavrovpd::TAVROVPD_DDB, &usbcom::Tavrovcm},
    {"Tavropd", &tavropd::TAVROPD_DDB, &usbcom::Tavrocom},
};

class CorvaneOverVcomm : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    vcomm::testing::Reset();
    driver_ = vxd::LoadDynamic(*GetParam().ddb);
    ASSERT_TRUE(driver_);
    ASSERT_NE(vcomm::InitializePort("COM3"), 0u);  // Configuration Manager adds the name
    projsim::Config config;
    config.model.initial_power = projsim::Power::kOn;
    projector_ = std::make_shared<ProjectorDevice>(config);
    GetParam().stand_in().Plug("COM3", projector_);
    ASSERT_TRUE(GetParam().stand_in().Load());
  }
  void TearDown() override {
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
  EXPECT_EQ(comm_.SendCommand("SOURCE", " 99", nullptr, 10000), COMM_ERR_REFUSED);
  comm_.Disconnect();
  EXPECT_EQ(vmm::testing::PendingTimeOuts(), 0u) << "the receive timer stops with the port";
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, CorvaneOverVcomm, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
