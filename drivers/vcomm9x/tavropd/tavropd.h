// TAVROPD: the older Windows 9x port driver of the family, for the USB COM driver
// Tavrocom.sys. Its ports are the shared port with TAVROPD's data (see tavropd.cpp) and the few
// entries below that behave differently.
#pragma once

#include "port/virtual_com_port.h"
#include "vmm/vxd.h"

namespace tavropd {

// The device declaration block: "TAVROPD " (with its blank), version 1.0, init order 0x2FFFFFFB.
extern const vxd::DeviceDeclaration TAVROPD_DDB;

// The USB COM driver's module and export, looked up for every request.
inline constexpr char kUsbModule[] = "Tavrocom.sys";
inline constexpr char kUsbExport[] = "__TAVRO_SendPacketFromVxD@4";

// The vector PortTransmitChar raises after handing the character over.
inline constexpr BYTE kTransmitInterrupt = 0x53;

class TavropdPort final : public VirtualComPort {
 public:
  explicit TavropdPort(VirtualComDriver& driver);
  ~TavropdPort() override;

  // The contention handler's answer to the last open (function code 1).
  DWORD ResourceHandle = 0;
  // A second copy of the name (64-byte block, names up to 63 characters): every request's name.
  char* NameCopy = nullptr;

  // The notification entry handed to the contention handler; answers 1 to every call.
  static DWORD ContentionNotify(ULONG_PTR ref_data, DWORD code);

  const char* PacketName() const override { return NameCopy; }
  BOOL Open() override;
  BOOL Close() override;

  BOOL PortSetCommState(_DCB* dcb, DWORD action_mask) override;
  BOOL PortTransmitChar(char c) override;
  BOOL PortWrite(const char* buffer, DWORD count, DWORD* written) override;
  BOOL PortGetCommConfig(COMMCONFIG* config, DWORD* size) override;
  BOOL PortEscapeFunction(DWORD code, ULONG_PTR input, void* output) override;

 protected:
  BOOL OnCreate() override;
};

// The driver object while the device is loaded, else null.
VirtualComDriver* Driver();

// The driver's fixed entries, as VCOMM sees them.
DWORD DriverControl(DWORD function, DEVNODE devnode, DWORD ref_data, DWORD base, DWORD irq,
                    const char* port_name);
HPORT OpenVirtualPort(const char* port_name, DWORD vm, LONG* error);
BOOL CloseVirtualPort(HPORT port);

}  // namespace tavropd
