// The simulated projector's USB face plugged into the kernel substitute's bus, and the values
// the driver's setup file stores for it: what the driver tests, usbvcom-host and the
// benchmarks all set up before they load the driver.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "ntos/harness.h"
#include "ntos/testing.h"
#include "ntos/usb_function.h"
#include "projector_sim/engine.h"
#include "projector_sim/usb_device.h"
#include "win32/clock.h"

namespace usbvcom {

// The device model as a function on the substitute's bus.
class ProjectorFunction final : public ntos::usb::Function {
 public:
  explicit ProjectorFunction(std::shared_ptr<projsim::usb::ProjectorUsbDevice> device)
      : device_(std::move(device)) {}
  ntos::usb::Handshake ControlIn(const ntos::usb::SetupPacket& s, std::uint8_t* data,
                                 std::size_t* length) override {
    return Map(device_->ControlIn(Convert(s), data, length));
  }
  ntos::usb::Handshake ControlOut(const ntos::usb::SetupPacket& s, const std::uint8_t* data,
                                  std::size_t length) override {
    return Map(device_->ControlOut(Convert(s), data, length));
  }
  ntos::usb::Handshake BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                               std::size_t* accepted) override {
    return Map(device_->BulkOut(endpoint, data, length, accepted));
  }

 private:
  static projsim::usb::Setup Convert(const ntos::usb::SetupPacket& s) {
    return {s.bmRequestType, s.bRequest, s.wValue, s.wIndex, s.wLength};
  }
  static ntos::usb::Handshake Map(projsim::usb::Reply r) {
    return r == projsim::usb::Reply::kAck ? ntos::usb::Handshake::kAck : ntos::usb::Handshake::kStall;
  }
  std::shared_ptr<projsim::usb::ProjectorUsbDevice> device_;
};

// The USB face of `engine`, on the tick clock.
inline std::shared_ptr<projsim::usb::ProjectorUsbDevice> MakeProjectorModel(projsim::Engine& engine) {
  return std::make_shared<projsim::usb::ProjectorUsbDevice>(std::make_shared<projsim::usb::EnginePeer>(engine),
                                                            [] { return win32::clock::Now64(); });
}

// What the setup file stores in the device's hardware key (the misspelt value name is the
// driver's own).
struct PortSettings {
  std::u16string port_name = u"COM5";
  ULONG polling_speed = 50;
  ULONG receive_buffer = 4096;
};
inline void StorePortSettings(const std::u16string& hardware_key, const PortSettings& settings) {
  ntos::testing::RegistrySetString(hardware_key, u"PortName", settings.port_name);
  ntos::testing::RegistrySetDword(hardware_key, u"PollingSpeed", settings.polling_speed);
  ntos::testing::RegistrySetDword(hardware_key, u"RecieveBufferSize", settings.receive_buffer);
}

}  // namespace usbvcom
