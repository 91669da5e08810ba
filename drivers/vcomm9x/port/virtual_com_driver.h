// VirtualComDriver: the single driver object of a 9x port driver of the family. It registers
// with VCOMM, creates a port for each name VCOMM hands it, finds ports by name or by PortData
// address, and owns the one 100 ms receive timer that all its ports share.
#pragma once

#include <atomic>
#include <cstddef>

#include "port/vxd_packet.h"
#include "vmm/vcomm.h"
#include "vmm/vmm.h"

class VirtualComDriver;
class VirtualComPort;

// The event codes a driver's USB COM driver reports through PacketCallback; NO_EVENT where a
// driver has no such event.
#define NO_EVENT 0xFFFFFFFFu
struct PacketEvents {
  DWORD rx_data;
  DWORD tx_done;
  DWORD removed;
  DWORD tx_ready;  // raises CN_TRANSMIT
};

// What sets one driver of the family apart: its USB COM driver's names and events, and the
// data behind the few behaviours in which the port functions differ.
struct PortVariant {
  const char* usb_module;  // found through PELDR anew for every request
  const char* usb_export;  // SendPacketFromVxD's decorated name
  PacketEvents events;
  // The port object: its size and its construction in place (VirtualComPort::Create).
  std::size_t port_size;
  VirtualComPort* (*construct)(void* memory, VirtualComDriver& driver);
  DWORD min_rx_queue;        // PortSetup never installs a smaller receive queue
  bool rx_state;             // the USB driver is told the ring's counters (PACKET_RX_STATE)
  bool forward_timeouts;     // reads and writes forward changed time-outs (PACKET_TIMEOUTS)
  bool drain_on_close;       // close waits for the transmit confirmations
  bool purge_notifies;       // purging unconfirmed output raises CN_TRANSMIT when a trigger is set
  bool entries_need_device;  // the port functions fail while DevicePresent is clear
  bool transmit_char;        // PortTransmitChar is in the table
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
  VirtualComDriver(const PortVariant& variant, const DriverEntries& entries);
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

  // Finds the USB COM driver's export through PELDR and hands it one VxdPacket; the caller
  // has tested DevicePresent. SEND_PACKET_NO_DRIVER when the module or export is missing.
  DWORD SendPacket(const char* name, DWORD request, void* params);

  const PortVariant& variant() const { return variant_; }
  const DriverEntries& entries() const { return entries_; }

 private:
  static void ReceiveTimerTick(void* driver, DWORD tardiness);
  void DestroyPorts();

  const PortVariant& variant_;
  const DriverEntries entries_;
  std::atomic<VirtualComPort*> ports_{nullptr};     // newest first; Next fixed once inserted
  std::atomic<TIMEOUTHANDLE> receive_timer_{0};     // 0 while none is armed
};
