// TAVROVPD: the Windows 9x port driver for COM ports that exist through the projector's USB
// link, over the family's shared port logic. Its USB COM driver is TAVROVCM.SYS.
#pragma once

#include "port/virtual_com_driver.h"
#include "vmm/vxd.h"

namespace tavrovpd {

// The device declaration block: "TAVROVPD", version 1.0, init order 0x2FFFFF00.
extern const vxd::DeviceDeclaration TAVROVPD_DDB;

// The USB COM driver's module and export, looked up for every request.
inline constexpr char kUsbModule[] = "TAVROVCM.SYS";
inline constexpr char kUsbExport[] = "__TAVROVCM_SendPacketFromVxD@4";

// The driver object while the device is loaded, else null.
VirtualComDriver* Driver();

// The driver's fixed entries, as VCOMM sees them.
DWORD DriverControl(DWORD function, DEVNODE devnode, DWORD ref_data, DWORD base, DWORD irq,
                    const char* port_name);
HPORT OpenVirtualPort(const char* port_name, DWORD vm, LONG* error);
BOOL CloseVirtualPort(HPORT port);

}  // namespace tavrovpd
