// A USB device for the transport tests: the projector's descriptors, count answers taken from
// a script, data answers of a known pattern, bulk OUT transfers recorded. A data answer can be
// held on the bus until the test releases it.
#pragma once

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "ntos/usb_function.h"
#include "projector_sim/usb_device.h"

// A simulated USB function that answers the standard descriptor request and the vendor IN requests
// 0x01 (count) and 0x02 (data), and records bulk OUT bytes. All mutable state is guarded by lock_.
class ScriptedFunction final : public ntos::usb::Function {
 public:
  // Interface 2 keeps its endpoints, but its bulk OUT endpoints turn IN.
  void DropBulkOut() { drop_bulk_out_ = true; }

  // Counts are answered in FIFO order. Once the queue is empty, each count request answers zero.
  void QueueCounts(std::initializer_list<std::uint16_t> counts) {
    std::lock_guard<std::mutex> hold(lock_);
    counts_.insert(counts_.end(), counts);
  }
  // The next data request stays on the bus until ReleaseData.
  void HoldNextData() {
    std::lock_guard<std::mutex> hold(lock_);
    hold_data_ = true;
  }
  void ReleaseData() {
    std::lock_guard<std::mutex> hold(lock_);
    hold_data_ = false;
    released_.notify_all();
  }
  // True only while a data request is blocked inside ControlIn, waiting for ReleaseData. Tests
  // poll this to know the request has reached the device.
  bool DataHeld() {
    std::lock_guard<std::mutex> hold(lock_);
    return holding_;
  }
  std::vector<std::uint16_t> DataRequests() {
    std::lock_guard<std::mutex> hold(lock_);
    return data_requests_;
  }
  std::vector<std::uint8_t> BulkBytes() {
    std::lock_guard<std::mutex> hold(lock_);
    return bulk_;
  }
  // The byte at position i of the device's answer stream.
  static std::uint8_t Pattern(std::size_t i) { return static_cast<std::uint8_t>('A' + i % 26); }

  ntos::usb::Handshake ControlIn(const ntos::usb::SetupPacket& s, std::uint8_t* data,
                                 std::size_t* length) override {
    // A unique_lock is needed because the data branch waits on released_. That wait drops lock_,
    // so ReleaseData and the other members can take it meanwhile.
    std::unique_lock<std::mutex> hold(lock_);
    *length = 0;
    // GET_DESCRIPTOR: the high byte of wValue is the descriptor type. Type 1 gets the device
    // descriptor, and every other type gets the configuration. The copy is capped by wLength, so a
    // 9-byte request receives only the first 9 bytes.
    if (s.bmRequestType == 0x80 && s.bRequest == 6) {
      std::vector<std::uint8_t> d = (s.wValue >> 8) == 1
                                        ? projsim::usb::ProjectorUsbDevice::DeviceDescriptor()
                                        : Configuration();
      *length = std::min<std::size_t>(d.size(), s.wLength);
      std::memcpy(data, d.data(), *length);
      return ntos::usb::Handshake::kAck;
    }
    // Only vendor device-to-host requests go further; all others stall.
    if (s.bmRequestType != 0xC0) return ntos::usb::Handshake::kStall;
    if (s.bRequest == 0x01) {
      std::uint16_t count = 0;
      if (!counts_.empty()) {
        count = counts_.front();
        counts_.pop_front();
      }
      // The count goes out little-endian: 0x0123 is sent as 0x23, 0x01.
      data[0] = static_cast<std::uint8_t>(count);
      data[1] = static_cast<std::uint8_t>(count >> 8);
      *length = 2;
      return ntos::usb::Handshake::kAck;
    }
    if (s.bRequest == 0x02) {
      data_requests_.push_back(s.wLength);
      if (hold_data_) {
        holding_ = true;
        released_.wait(hold, [&] { return !hold_data_; });
        holding_ = false;
      }
      // sent_ carries the pattern across requests. A 3-byte request gets "ABC" and the next 2-byte
      // one gets "DE"; after 26 bytes the pattern starts again at 'A'.
      for (std::size_t i = 0; i < s.wLength; ++i) data[i] = Pattern(sent_ + i);
      sent_ += s.wLength;
      *length = s.wLength;
      return ntos::usb::Handshake::kAck;
    }
    return ntos::usb::Handshake::kStall;
  }
  ntos::usb::Handshake ControlOut(const ntos::usb::SetupPacket&, const std::uint8_t*,
                                  std::size_t) override {
    return ntos::usb::Handshake::kAck;  // set configuration, clear feature
  }
  ntos::usb::Handshake BulkOut(std::uint8_t, const std::uint8_t* data, std::size_t length,
                               std::size_t* accepted) override {
    std::lock_guard<std::mutex> hold(lock_);
    bulk_.insert(bulk_.end(), data, data + length);
    *accepted = length;
    return ntos::usb::Handshake::kAck;
  }

 private:
  std::vector<std::uint8_t> Configuration() const {
    std::vector<std::uint8_t> c = projsim::usb::ProjectorUsbDevice::ConfigurationDescriptor();
    if (!drop_bulk_out_) return c;
    int interface = -1;
    // Walks the descriptors by their length byte, stopping at a zero length. An interface
    // descriptor (type 4) records its number. A bulk endpoint (type 5 with attribute bits 2) in
    // interface 2 gets bit 0x80 set in its address, which makes it IN.
    for (std::size_t i = 0; i + 1 < c.size() && c[i] != 0; i += c[i]) {
      if (c[i + 1] == 4) interface = c[i + 2];
      if (c[i + 1] == 5 && interface == 2 && (c[i + 3] & 3) == 2) c[i + 2] |= 0x80;
    }
    return c;
  }

  std::mutex lock_;
  std::condition_variable released_;
  std::deque<std::uint16_t> counts_;
  std::vector<std::uint16_t> data_requests_;
  std::vector<std::uint8_t> bulk_;
  // Pattern bytes handed out so far across all data requests.
  std::size_t sent_ = 0;
  // Requested hold; holding_ below reports that a request is actually blocked.
  bool hold_data_ = false;
  bool holding_ = false;
  bool drop_bulk_out_ = false;
};
