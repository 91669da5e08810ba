// A loaded driver over one simulated projector on the USB bus, with the registry values the
// setup file would store. Every test ends with the driver unloaded and no pool left.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ntos/harness.h"
#include "ntos/testing.h"
#include "projector_sim/engine.h"
#include "projector_sim/usb_device.h"
#include "usbvcom.h"
#include "win32/clock.h"

// The device model on the substitute's bus.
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

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_unique<ntos::Driver>(DriverEntry);
    ASSERT_EQ(driver_->entry_status(), STATUS_SUCCESS);
    engine_ = std::make_unique<projsim::Engine>(EngineConfig());
    model_ = std::make_shared<projsim::usb::ProjectorUsbDevice>(
        std::make_shared<projsim::usb::EnginePeer>(*engine_), [] { return win32::clock::Now64(); });
    node_ = std::make_unique<ntos::DeviceNode>(MakeFunction());
    key_ = node_->HardwareKeyPath();
    ntos::testing::RegistrySetString(key_, u"PortName", u"COM5");
    ntos::testing::RegistrySetDword(key_, u"PollingSpeed", 50);
    ntos::testing::RegistrySetDword(key_, u"RecieveBufferSize", 4096);
  }

  void TearDown() override {
    file_.reset();
    if (fdo_ != nullptr && node_->top() == fdo_) {
      EXPECT_EQ(node_->Remove(), STATUS_SUCCESS);
    }
    node_.reset();
    EXPECT_EQ(driver_->Unload(), "");
    EXPECT_EQ(ntos::testing::LiveIrps(), 0u);
  }

  virtual projsim::Config EngineConfig() { return {}; }
  // The device on the bus; the projector's USB face unless a test brings its own.
  virtual std::shared_ptr<ntos::usb::Function> MakeFunction() {
    return std::make_shared<ProjectorFunction>(model_);
  }

  NTSTATUS Add() {
    NTSTATUS status = node_->AddDevice(*driver_);
    if (NT_SUCCESS(status)) fdo_ = node_->top();
    return status;
  }
  void AddAndStart() {
    ASSERT_EQ(Add(), STATUS_SUCCESS);
    ASSERT_EQ(node_->Start(), STATUS_SUCCESS);
  }
  NTSTATUS Open() { return ntos::File::Open(u"\\DosDevices\\COM5", &file_); }
  PDEVICE_EXTENSION ext() const { return Extension(fdo_); }

  std::unique_ptr<ntos::Driver> driver_;
  std::unique_ptr<projsim::Engine> engine_;
  std::shared_ptr<projsim::usb::ProjectorUsbDevice> model_;
  std::unique_ptr<ntos::DeviceNode> node_;
  std::u16string key_;
  PDEVICE_OBJECT fdo_ = nullptr;
  std::unique_ptr<ntos::File> file_;
};
