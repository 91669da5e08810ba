/*
 * Implements the simulated projector's USB device. The descriptors are fixed byte vectors, each
 * built once. Control requests either serve those descriptors, set the configuration, or answer
 * the two vendor requests from the byte peer. Bulk OUT data is recorded and then fed to the peer.
 * Each entry point holds lock_ while it calls the peer, and every peer call is stamped with
 * clock_(). Vendor requests and bulk transfers stall until SET_CONFIGURATION has selected
 * configuration 1, so a host must configure the device before it can talk to it.
 */
#include "projector_sim/usb_device.h"

#include <algorithm>
#include <cstring>

#include "projector_sim/engine.h"

namespace projsim::usb {
namespace {

// These are USB standard request codes and descriptor types.
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kClearFeature = 1;
constexpr std::uint8_t kDeviceType = 1;
constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kConfigurationValue = 1;

// Builds a 9-byte interface descriptor with alternate setting 0, class 0xFF (vendor-specific) and
// no string.
std::vector<std::uint8_t> Interface(std::uint8_t number, std::uint8_t endpoints) {
  return {9, 4, number, 0, endpoints, 0xFF, 0x00, 0x00, 0};
}
// Builds a 7-byte endpoint descriptor. The max packet size is split little-endian, and an address
// with bit 0x80 set is IN.
std::vector<std::uint8_t> Endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t size,
                                   std::uint8_t interval) {
  return {7, 5, address, attributes, static_cast<std::uint8_t>(size & 0xFF),
          static_cast<std::uint8_t>(size >> 8), interval};
}

// The configuration header's total length starts as zero and is filled in once every part is
// appended: 9 + 3 interfaces × 9 + 6 endpoints × 7 = 78 bytes. The 0x80 attribute means
// bus-powered, and 50 means 100 mA.
std::vector<std::uint8_t> BuildConfiguration() {
  std::vector<std::uint8_t> d = {9, 2, 0, 0, 3, kConfigurationValue, 0, 0x80, 50};
  auto add = [&d](const std::vector<std::uint8_t>& part) { d.insert(d.end(), part.begin(), part.end()); };
  // Interfaces 0 and 1 serve functions the COM driver leaves alone.
  add(Interface(0, 1));
  // Attribute 3 means interrupt and attribute 2 means bulk.
  add(Endpoint(0x81, 3, 8, 10));
  add(Interface(1, 2));
  add(Endpoint(0x82, 2, 64, 0));
  add(Endpoint(0x03, 2, 64, 0));
  // Interface 2: the byte stream. Only its bulk OUT endpoint is used by the host.
  add(Interface(2, 3));
  add(Endpoint(0x84, 2, 64, 0));
  add(Endpoint(kDataOutEndpoint, 2, 64, 0));
  add(Endpoint(0x85, 3, 8, 16));
  d[2] = static_cast<std::uint8_t>(d.size() & 0xFF);
  d[3] = static_cast<std::uint8_t>(d.size() >> 8);
  return d;
}

}  // namespace

void EnginePeer::Feed(const std::uint8_t* data, std::size_t n, std::uint64_t now_ms) {
  engine_.Feed(data, n, now_ms);
}
std::size_t EnginePeer::Pending(std::uint64_t now_ms) const { return engine_.Pending(now_ms); }
std::size_t EnginePeer::Take(std::uint8_t* out, std::size_t max, std::uint64_t now_ms) {
  return engine_.Take(out, max, now_ms);
}

const std::vector<std::uint8_t>& ProjectorUsbDevice::DeviceDescriptor() {
  static const std::vector<std::uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 64,
                                              0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 1, 2, 0, 1};
  return d;
}

const std::vector<std::uint8_t>& ProjectorUsbDevice::ConfigurationDescriptor() {
  static const std::vector<std::uint8_t> d = BuildConfiguration();
  return d;
}

ProjectorUsbDevice::ProjectorUsbDevice(std::shared_ptr<BytePeer> peer, Clock clock)
    : peer_(std::move(peer)), clock_(std::move(clock)) {}

Reply ProjectorUsbDevice::ControlIn(const Setup& setup, std::uint8_t* data, std::size_t* length) {
  std::lock_guard<std::mutex> hold(lock_);
  *length = 0;
  // Descriptors are served whether or not the device is configured, and only index 0 exists. A
  // reply is cut to wLength, so a 9-byte request gets just the configuration header and can read
  // the total length of 78 from it.
  if (setup.bmRequestType == 0x80 && setup.bRequest == kGetDescriptor) {
    const std::uint8_t type = static_cast<std::uint8_t>(setup.wValue >> 8);
    const std::vector<std::uint8_t>* d = type == kDeviceType          ? &DeviceDescriptor()
                                         : type == kConfigurationType ? &ConfigurationDescriptor()
                                                                      : nullptr;
    if (d == nullptr || (setup.wValue & 0xFF) != 0) return Reply::kStall;
    *length = std::min<std::size_t>(d->size(), setup.wLength);
    std::memcpy(data, d->data(), *length);
    return Reply::kAck;
  }
  // Vendor IN requests need bmRequestType 0xC0 (device-to-host, vendor, device) and a selected
  // configuration.
  if (setup.bmRequestType != 0xC0 || configuration_ == 0) return Reply::kStall;
  const std::uint64_t now = clock_();
  if (setup.bRequest == kVendorCount) {
    // The count takes two bytes, so a shorter buffer stalls.
    if (setup.wLength < 2) return Reply::kStall;
    std::uint16_t count;
    // Each count request uses up one pending error mark before the real counts resume.
    if (error_marks_ > 0) {
      --error_marks_;
      count = kCountErrorMark;
    } else {
      // 0xFFFF is the error mark, so at most 0xFFFE is announced at once.
      count = static_cast<std::uint16_t>(std::min<std::size_t>(peer_->Pending(now), 0xFFFE));
    }
    // The count is sent little-endian: 300 is sent as 0x2C 0x01.
    data[0] = static_cast<std::uint8_t>(count & 0xFF);
    data[1] = static_cast<std::uint8_t>(count >> 8);
    *length = 2;
    return Reply::kAck;
  }
  if (setup.bRequest == kVendorData) {
    *length = peer_->Take(data, setup.wLength, now);
    return Reply::kAck;
  }
  return Reply::kStall;
}

Reply ProjectorUsbDevice::ControlOut(const Setup& setup, const std::uint8_t*, std::size_t) {
  std::lock_guard<std::mutex> hold(lock_);
  if (setup.bmRequestType == 0x00 && setup.bRequest == kSetConfiguration) {
    // wValue 0 unconfigures the device, 1 configures it, and any other value stalls.
    if (setup.wValue != 0 && setup.wValue != kConfigurationValue) return Reply::kStall;
    configuration_ = static_cast<std::uint8_t>(setup.wValue);
    return Reply::kAck;
  }
  // CLEAR_FEATURE ENDPOINT_HALT on an endpoint is acknowledged only when the device is configured,
  // and it changes no state.
  if (setup.bmRequestType == 0x02 && setup.bRequest == kClearFeature && setup.wValue == 0) {
    return configuration_ != 0 ? Reply::kAck : Reply::kStall;
  }
  return Reply::kStall;
}

Reply ProjectorUsbDevice::BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                                  std::size_t* accepted) {
  std::lock_guard<std::mutex> hold(lock_);
  *accepted = 0;
  if (configuration_ == 0 || endpoint != kDataOutEndpoint) return Reply::kStall;
  // Bytes are recorded before the peer sees them, and the whole transfer is always accepted.
  received_.insert(received_.end(), data, data + length);
  peer_->Feed(data, length, clock_());
  *accepted = length;
  return Reply::kAck;
}

void ProjectorUsbDevice::AnswerCountErrorMark(unsigned count) {
  std::lock_guard<std::mutex> hold(lock_);
  // This replaces any marks still pending; it does not add to them.
  error_marks_ = count;
}

std::uint8_t ProjectorUsbDevice::configuration() const {
  std::lock_guard<std::mutex> hold(lock_);
  return configuration_;
}

std::vector<std::uint8_t> ProjectorUsbDevice::ReceivedBytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

}  // namespace projsim::usb
