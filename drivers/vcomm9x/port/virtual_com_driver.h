// VirtualComDriver: the single driver object of a 9x port driver of the family. It registers
// with VCOMM, creates a port for each name VCOMM hands it, finds ports by name or by PortData
// address, and owns the one 100 ms receive timer that all its ports share.
#pragma once

#include <atomic>

#include "port/virtual_com_port.h"
#include "vmm/vmm.h"

class VirtualComPort;

// Where SendPacket delivers a port's requests: the USB COM driver's export.
class PacketHandOff {
 public:
  virtual DWORD SendPacket(VirtualComPort& port, DWORD request, void* params) = 0;

 protected:
  ~PacketHandOff() = default;
};

// What sets one driver of the family apart.
struct PortVariant {
  DWORD min_rx_queue;        // PortSetup never installs a smaller receive queue
  DWORD prov_capabilities;   // PortGetProperties
  DWORD settable_params;
  DWORD settable_baud;
};

// The driver's fixed-signature entries; each shell supplies its own that reach its driver.
struct DriverEntries {
  PFN_PORT_OPEN open;        // OpenVirtualPort
  BOOL (*close)(HPORT);      // CloseVirtualPort
};

class VirtualComDriver {
 public:
  VirtualComDriver(const PortVariant& variant, const DriverEntries& entries,
                   PacketHandOff* hand_off);
  // Destroys every port; ports must be closed and the timer stopped first (Unload does both).
  ~VirtualComDriver();
  VirtualComDriver(const VirtualComDriver&) = delete;
  VirtualComDriver& operator=(const VirtualComDriver&) = delete;

  // Registers with VCOMM, `control` being the shell's DriverControl entry.
  BOOL Register(PFN_DRIVER_CONTROL control);
  // Sys_Dynamic_Device_Exit: refuses (FALSE) while a port is open; otherwise stops the receive
  // timer and destroys every port.
  BOOL Unload();

  DWORD DriverControl(DWORD function, DEVNODE devnode, DWORD ref_data, DWORD base, DWORD irq,
                      const char* port_name);
  HPORT OpenVirtualPort(const char* port_name, DWORD vm, LONG* error);
  BOOL CloseVirtualPort(HPORT port);

  VirtualComPort* FindPort(const char* port_name);
  VirtualComPort* FindPort(const ::PortData* data);
  VirtualComPort* FirstPort() { return ports_.load(std::memory_order_acquire); }
  // Puts a new port at the head of the list.
  void Insert(VirtualComPort* port);

  // Arms the receive timer when some port is eligible, cancels it when none is.
  void ReevaluateReceiveTimer();
  TIMEOUTHANDLE ReceiveTimer() { return receive_timer_.load(); }

  DWORD SendPacket(VirtualComPort& port, DWORD request, void* params);
  void SetHandOff(PacketHandOff* hand_off) { hand_off_.store(hand_off); }

  const PortVariant& variant() const { return variant_; }
  const DriverEntries& entries() const { return entries_; }

 private:
  static void ReceiveTimerTick(void* driver, DWORD tardiness);
  void DestroyPorts();

  const PortVariant& variant_;
  const DriverEntries entries_;
  std::atomic<PacketHandOff*> hand_off_;
  std::atomic<VirtualComPort*> ports_{nullptr};     // newest first; Next fixed once inserted
  std::atomic<TIMEOUTHANDLE> receive_timer_{0};     // 0 while none is armed
};
