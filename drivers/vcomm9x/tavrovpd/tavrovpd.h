// TAVROVPD: the Windows 9x port driver for COM ports that exist through the projector's USB
// link, over the family's shared port logic.
#pragma once

#include "port/virtual_com_driver.h"
#include "vmm/vxd.h"

namespace tavrovpd {

// The device declaration block: "TAVROVPD", version 1.0, init order 0x2FFFFF00.
extern const vxd::DeviceDeclaration TAVROVPD_DDB;

// The driver object while the device is loaded, else null.
VirtualComDriver* Driver();

// Where the ports' requests go. Until the hand-off to TAVROVCM.SYS is in place, a test installs
// its own; without one every request finds no USB driver (SEND_PACKET_NO_DRIVER).
void SetPacketHandOff(PacketHandOff* hand_off);

// The driver's fixed entries, as VCOMM sees them.
DWORD DriverControl(DWORD function, DEVNODE devnode, DWORD ref_data, DWORD base, DWORD irq,
                    const char* port_name);
HPORT OpenVirtualPort(const char* port_name, DWORD vm, LONG* error);
BOOL CloseVirtualPort(HPORT port);

}  // namespace tavrovpd
