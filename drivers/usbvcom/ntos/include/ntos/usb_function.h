// A USB device as the bus sees it on the wire: control transfers on the default pipe and bulk
// OUT transfers. The substitute's bus driver turns URBs into calls on this interface; a device
// model (the simulated projector's USB face, or a test's own device) implements it. Calls come
// from the bus driver's own thread, one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntos::usb {

struct SetupPacket {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
};

enum class Handshake { kAck, kStall };

class Function {
 public:
  virtual ~Function() = default;
  // Control transfer with a device-to-host data stage: writes at most setup.wLength bytes to
  // `data` and their number to *length (fewer than asked is a short transfer).
  virtual Handshake ControlIn(const SetupPacket& setup, std::uint8_t* data, std::size_t* length) = 0;
  // Control transfer without a data stage or with host-to-device data.
  virtual Handshake ControlOut(const SetupPacket& setup, const std::uint8_t* data,
                               std::size_t length) = 0;
  // Bulk OUT transfer on `endpoint`: takes up to `length` bytes, tells how many in *accepted.
  virtual Handshake BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                            std::size_t* accepted) = 0;
};

}  // namespace ntos::usb
