// TAVROVPD's device shell: identity, the variant data of its ports, and its entries.
#include "tavrovpd/tavrovpd.h"

#include "port/driver_shell.h"
#include "port/virtual_com_port.h"

namespace tavrovpd {
namespace {

// The ports are the plain shared port with no derived kind: receive ring of at least 4096 bytes,
// ring counters and time-outs sent to the USB driver, transmit queue drained on close, and no
// transmit-ready event. Because entries_need_device is false, Usable() stays true after removal.
const PortVariant kVariant = {
    .usb_module = kUsbModule,
    .usb_export = kUsbExport,
    .events = {.rx_data = EVENT_RX_DATA,
               .tx_done = EVENT_TX_DONE,
               .removed = EVENT_REMOVED,
               .tx_ready = NO_EVENT},
    .port_size = sizeof(VirtualComPort),
    .construct = &VirtualComPort::ConstructAs<VirtualComPort>,
    .min_rx_queue = 4096,
    .rx_state = true,
    .forward_timeouts = true,
    .drain_on_close = true,
    .purge_notifies = false,
    .entries_need_device = false,
    .transmit_char = false,
    .prov_capabilities = 0,
    .settable_params = 2,
    .settable_baud = 0x10000000,
};

// Hands DriverShell the variant, the VCOMM entries and DriverControl.
struct Traits {
  static const PortVariant& Variant() { return kVariant; }
  static DriverEntries Entries() { return {&OpenVirtualPort, &CloseVirtualPort}; }
  static PFN_DRIVER_CONTROL Control() { return &DriverControl; }
};
using Shell = DriverShell<Traits>;

}  // namespace

// "TAVROVPD" fills all eight name characters, with no blank; its init order is 0x2FFFFF00.
const vxd::DeviceDeclaration TAVROVPD_DDB = {
    {'T', 'A', 'V', 'R', 'O', 'V', 'P', 'D'}, 1, 0, UNDEFINED_DEVICE_ID, 0x2FFFFF00,
    &Shell::CreateDevice,
};

VCOMM9X_SHELL_ENTRIES(Shell)

}  // namespace tavrovpd
