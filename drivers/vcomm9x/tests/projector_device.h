// The simulated projector's engine as the USB COM driver's device, and the two ways to it: a
// port driver with the USB COM driver it hands its packets to.
#pragma once

#include <memory>
#include <optional>

#include "projector_sim/engine.h"
#include "tavropd/tavropd.h"
#include "tavrovpd/tavrovpd.h"
#include "usbcom/usb_com_driver.h"
#include "vmm/vxd.h"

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

struct PortDriverRoute {
  const char* name;
  const vxd::DeviceDeclaration* ddb;
  usbcom::UsbComDriver& (*stand_in)();
};
inline const PortDriverRoute kPortDriverRoutes[] = {
    {"Tavrovpd", &tavrovpd::TAVROVPD_DDB, &usbcom::Tavrovcm},
    {"Tavropd", &tavropd::TAVROPD_DDB, &usbcom::Tavrocom},
};
