// The driver object: registration, DriverControl, the open and close entries, the port list and
// the shared receive timer.
#include "port/virtual_com_driver.h"

#include <strings.h>

#include "port/virtual_com_port.h"
#include "vmm/peldr.h"

VirtualComDriver::VirtualComDriver(const PortVariant& variant, const DriverEntries& entries)
    : variant_(variant), entries_(entries) {}

VirtualComDriver::~VirtualComDriver() {
  vmm::InterruptsDisabled cli;
  Cancel_Time_Out(receive_timer_.exchange(0));
  DestroyPorts();
}

BOOL VirtualComDriver::Register(PFN_DRIVER_CONTROL control) {
  return _VCOMM_Register_Port_Driver(control);
}

BOOL VirtualComDriver::Unload() {
  // Holding the processor keeps the tick and PacketCallback out while the ports go away.
  vmm::InterruptsDisabled cli;
  for (VirtualComPort* port = FirstPort(); port; port = port->Next) {
    DWORD signature = port->PortData.ValidPortData;
    if (signature == PORTDATA_SIGNATURE || signature == PORTDATA_SIGNATURE_ALT) return FALSE;
  }
  Cancel_Time_Out(receive_timer_.exchange(0));
  DestroyPorts();
  return TRUE;
}

// The processor is held.
void VirtualComDriver::DestroyPorts() {
  VirtualComPort* port = ports_.exchange(nullptr);
  while (port) {
    VirtualComPort* next = port->Next;
    port->~VirtualComPort();
    _HeapFree(port, 0);
    port = next;
  }
}

void VirtualComDriver::Insert(VirtualComPort* port) {
  vmm::InterruptsDisabled cli;
  port->Next = ports_.load();
  ports_.store(port, std::memory_order_release);
}

VirtualComPort* VirtualComDriver::FindPort(const char* port_name) {
  if (port_name == nullptr) return nullptr;
  for (VirtualComPort* port = FirstPort(); port; port = port->Next) {
    // Only A to Z fold; the names are plain ASCII.
    const char* a = port->Name;
    const char* b = port_name;
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    while (*a && fold(*a) == fold(*b)) ++a, ++b;
    if (*a == '\0' && *b == '\0') return port;
  }
  return nullptr;
}

VirtualComPort* VirtualComDriver::FindPort(const ::PortData* data) {
  for (VirtualComPort* port = FirstPort(); port; port = port->Next)
    if (&port->PortData == data) return port;
  return nullptr;
}

DWORD VirtualComDriver::DriverControl(DWORD function, DEVNODE devnode, DWORD ref_data, DWORD base,
                                      DWORD irq, const char* port_name) {
  if (function != DC_Initialize) return function;
  if (devnode != 0) {
    VirtualComPort* port = FindPort(port_name);
    if (port == nullptr) {
      if (port_name == nullptr) return 0;
      port = VirtualComPort::Create(*this, port_name);
      if (port == nullptr) return 0;
    }
    port->Initialize(devnode, base, irq);
    return _VCOMM_Add_Port(ref_data, entries_.open, port->Name);
  }
  DWORD result = 0;
  for (VirtualComPort* port = FirstPort(); port; port = port->Next) {
    port->Initialize(0, 0, 0);
    result = _VCOMM_Add_Port(ref_data, entries_.open, port->Name);
  }
  return result;
}

HPORT VirtualComDriver::OpenVirtualPort(const char* port_name, DWORD /*vm*/, LONG* error) {
  LONG ignored = 0;
  if (error == nullptr) error = &ignored;
  VirtualComPort* port = FindPort(port_name);
  if (port == nullptr) {
    *error = IE_HARDWARE;
    return nullptr;
  }
  DWORD signature = port->PortData.ValidPortData;
  if (signature == PORTDATA_SIGNATURE || signature == PORTDATA_SIGNATURE_ALT) {
    LONG code = port->PortNumber == -1 ? IE_HARDWARE : IE_OPEN;
    *error = code;
    port->PortData.dwLastError = static_cast<DWORD>(code);
    return nullptr;
  }
  if (!port->Open()) return nullptr;
  port->BuildFunctionTable(entries_.close);
  return &port->PortData;
}

BOOL VirtualComDriver::CloseVirtualPort(HPORT data) {
  VirtualComPort* port = FindPort(data);
  if (port == nullptr) return FALSE;
  return port->Close() ? TRUE : FALSE;
}

// Nothing of the lookup is kept, so the USB driver may come, go and come back between two
// requests. It takes no lock and disables no interrupts.
DWORD VirtualComDriver::SendPacket(const char* name, DWORD request, void* params) {
  HPEMODULE module = 0;
  if (_PELDR_GetModuleHandle(variant_.usb_module, &module) != PELDR_ERR_NOERROR || module == 0)
    return SEND_PACKET_NO_DRIVER;
  void* address = _PELDR_GetProcAddress(module, variant_.usb_export, 0);
  if (address == nullptr) return SEND_PACKET_NO_DRIVER;
  VxdPacket packet{name, request, params};
  return reinterpret_cast<PFN_SEND_PACKET_FROM_VXD>(address)(&packet);
}

// Decides and swaps the handle with the processor held, so that a tick running at the same
// moment cannot re-arm a timer that this call has just cancelled.
void VirtualComDriver::ReevaluateReceiveTimer() {
  vmm::InterruptsDisabled cli;
  bool wanted = false;
  for (VirtualComPort* port = FirstPort(); port && !wanted; port = port->Next)
    wanted = port->TimerEligible();
  if (wanted) {
    if (receive_timer_.load() == 0)
      receive_timer_.store(Set_Global_Time_Out(100, this, &VirtualComDriver::ReceiveTimerTick));
  } else {
    Cancel_Time_Out(receive_timer_.exchange(0));
  }
}

// On the VMM timer thread, the processor held.
void VirtualComDriver::ReceiveTimerTick(void* ref_data, DWORD /*tardiness*/) {
  auto* driver = static_cast<VirtualComDriver*>(ref_data);
  if (driver->receive_timer_.load() == 0) return;  // cancelled meanwhile
  for (VirtualComPort* port = driver->FirstPort(); port; port = port->Next) port->TimerTick();
  driver->receive_timer_.store(
      Set_Global_Time_Out(100, driver, &VirtualComDriver::ReceiveTimerTick));
}
