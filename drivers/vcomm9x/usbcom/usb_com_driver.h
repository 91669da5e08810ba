// Stand-ins for the 32-bit USB COM drivers that TAVROVPD and TAVROPD hand their ports' traffic
// to: TAVROVCM.SYS and Tavrocom.sys. Each is a module that PELDR loads and unloads at run time
// and that exports its decorated SendPacketFromVxD. A module maps port names to devices (the
// projector end of a byte pipe): PACKET_OPEN, PACKET_SETUP and PACKET_CLOSE bind a port and
// its callback, PACKET_WRITE hands the bytes to the device and is confirmed with the driver's
// transmit event (bytes still unconfirmed at PACKET_CLOSE are confirmed then, for the port's
// close drain), the device's bytes come back through the callback, and unplugging a device
// reports the removal.
//
// One worker thread per loaded module delivers confirmations and received bytes; it never holds
// the module's lock while it calls a port, so a port may call the export from its callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "port/vxd_packet.h"
#include "vmm/peldr.h"
#include "win32/clock.h"

namespace usbcom {

// The projector end of one port. Times are milliseconds on the tick clock (clock::Now64). Called
// from the export and from the module's worker, never at once.
class Device {
 public:
  virtual ~Device() = default;
  // Bytes from the host.
  virtual void FromHost(const std::uint8_t* data, std::size_t n, std::uint64_t now_ms) = 0;
  // Up to `max` bytes for the host that are ready by now_ms; returns how many.
  virtual std::size_t ToHost(std::uint8_t* out, std::size_t max, std::uint64_t now_ms) = 0;
  // When bytes may next become ready without input; none when nothing is due.
  virtual std::optional<std::uint64_t> NextDue() = 0;
};

// What tells the two modules apart.
struct Identity {
  const char* module;       // PELDR module name
  const char* export_name;  // SendPacketFromVxD's decorated name
  PFN_SEND_PACKET_FROM_VXD entry;
  DWORD event_rx_data;
  DWORD event_tx_done;
  DWORD event_removed;
  // The port tells the ring's counters (PACKET_RX_STATE): deliveries keep within the free space
  // of a ring of the port's least size. Without it, received bytes go out as they come.
  bool ring_state;
};

// The least receive ring of a port whose driver reports the ring's counters.
inline constexpr DWORD kReceiveRing = 4096;

class UsbComDriver {
 public:
  explicit UsbComDriver(const Identity& identity);
  ~UsbComDriver();
  UsbComDriver(const UsbComDriver&) = delete;
  UsbComDriver& operator=(const UsbComDriver&) = delete;

  // Loads the module (PELDR finds it from now on) and starts its worker. A fresh load knows no
  // port bindings; plugged devices stay plugged. FALSE when loaded already.
  bool Load();
  // Unloads it: no lookup finds it, the worker stops, bindings are forgotten. Requests that
  // still reach the export answer SEND_PACKET_NO_DRIVER. FALSE when not loaded.
  bool Unload();
  bool Loaded();

  // Attaches `device` under the port name (any case), replacing one there.
  void Plug(const std::string& port_name, std::shared_ptr<Device> device);
  // Detaches the device; a port bound to it is told of the removal.
  void Unplug(const std::string& port_name);
  // A device has bytes for the host that no input or due time announced. Not from within a
  // Device call.
  void Wake();

  // The export's body.
  DWORD SendPacketFromVxD(const VxdPacket* packet);

  const Identity& identity() const { return identity_; }

 private:
  struct Binding {
    std::shared_ptr<Device> device;
    PFN_PACKET_CALLBACK callback = nullptr;  // from PACKET_SETUP
    void* port = nullptr;
    bool open = false;
    DWORD ring_count = 0;      // QInCount as last told, plus deliveries since
    DWORD unconfirmed = 0;     // written bytes not yet confirmed
  };
  // One call the worker makes to a port.
  struct Delivery {
    PFN_PACKET_CALLBACK callback;
    void* port;
    DWORD event;
    std::vector<std::uint8_t> bytes;
    DWORD count;
  };

  static std::string Key(const char* name);
  void Work();
  // Collects what is due for one binding; lock_ held.
  void Collect(Binding& binding, std::uint64_t now, std::vector<Delivery>* out);

  const Identity identity_;
  const PeExport export_;
  const PeModuleImage image_;

  std::mutex control_lock_;  // Load and Unload, one at a time
  std::mutex lock_;
  std::condition_variable cv_;
  HPEMODULE module_ = 0;                     // lock_; 0 while unloaded
  bool stopping_ = false;                    // lock_
  std::map<std::string, Binding> bindings_;  // lock_; by folded port name
  // lock_; confirmations of bytes written before a port's close, delivered by the worker while
  // the port's close drain waits for them.
  std::vector<Delivery> closing_;
  std::thread worker_;
};

// The two modules.
UsbComDriver& Tavrovcm();  // "TAVROVCM.SYS", "__TAVROVCM_SendPacketFromVxD@4"
UsbComDriver& Tavrocom();  // "Tavrocom.sys", "__TAVRO_SendPacketFromVxD@4"

}  // namespace usbcom
