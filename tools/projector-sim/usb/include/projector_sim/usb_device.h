// The projector's USB face: a device with three interfaces whose interface 2 carries the
// serial byte stream. Host-to-projector bytes arrive as bulk OUT transfers on endpoint 0x04;
// the host asks with vendor request 0x01 how many answer bytes are held (16-bit little-endian)
// and fetches them with vendor request 0x02. Behind it sits a byte peer, normally the
// protocol engine.
//
// Thread safety: every member function takes the device's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace projsim {
class Engine;
}

namespace projsim::usb {

// What the device talks to: bytes in from the host, answer bytes out, on the caller's clock.
class BytePeer {
 public:
  virtual ~BytePeer() = default;
  virtual void Feed(const std::uint8_t* data, std::size_t n, std::uint64_t now_ms) = 0;
  virtual std::size_t Pending(std::uint64_t now_ms) const = 0;
  virtual std::size_t Take(std::uint8_t* out, std::size_t max, std::uint64_t now_ms) = 0;
};

// The protocol engine as a peer (borrowed; it must outlive the device).
class EnginePeer final : public BytePeer {
 public:
  explicit EnginePeer(Engine& engine) : engine_(engine) {}
  void Feed(const std::uint8_t* data, std::size_t n, std::uint64_t now_ms) override;
  std::size_t Pending(std::uint64_t now_ms) const override;
  std::size_t Take(std::uint8_t* out, std::size_t max, std::uint64_t now_ms) override;

 private:
  Engine& engine_;
};

struct Setup {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
};

enum class Reply { kAck, kStall };

inline constexpr std::uint8_t kVendorCount = 0x01;
inline constexpr std::uint8_t kVendorData = 0x02;
inline constexpr std::uint8_t kDataOutEndpoint = 0x04;
inline constexpr std::uint16_t kCountErrorMark = 0xFFFF;

class ProjectorUsbDevice {
 public:
  using Clock = std::function<std::uint64_t()>;
  ProjectorUsbDevice(std::shared_ptr<BytePeer> peer, Clock clock);

  Reply ControlIn(const Setup& setup, std::uint8_t* data, std::size_t* length);
  Reply ControlOut(const Setup& setup, const std::uint8_t* data, std::size_t length);
  Reply BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                std::size_t* accepted);

  // The next `count` count requests answer the error mark 0xFFFF.
  void AnswerCountErrorMark(unsigned count);
  std::uint8_t configuration() const;
  // Bytes the host sent with bulk OUT, in order (kept for tests and the screen).
  std::vector<std::uint8_t> ReceivedBytes() const;

  static const std::vector<std::uint8_t>& DeviceDescriptor();
  static const std::vector<std::uint8_t>& ConfigurationDescriptor();

 private:
  mutable std::mutex lock_;
  std::shared_ptr<BytePeer> peer_;  // lock_
  Clock clock_;
  std::uint8_t configuration_ = 0;  // lock_
  unsigned error_marks_ = 0;        // lock_
  std::vector<std::uint8_t> received_;  // lock_
};

}  // namespace projsim::usb
