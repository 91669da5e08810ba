// TAVROVPD's device shell: identity, the variant data of its ports, and its entries.
#include "tavrovpd/tavrovpd.h"

#include "port/driver_shell.h"
#include "port/virtual_com_port.h"

namespace tavrovpd {
namespace {

const PortVariant kVariant = {
    kUsbModule,
    kUsbExport,
    {EVENT_RX_DATA, EVENT_TX_DONE, EVENT_REMOVED, NO_EVENT},
    sizeof(VirtualComPort),
    &VirtualComPort::ConstructAs<VirtualComPort>,
    4096,        // min_rx_queue
    true,        // rx_state
    true,        // forward_timeouts
    true,        // drain_on_close
    false,       // purge_notifies
    false,       // entries_need_device
    false,       // transmit_char
    0,           // prov_capabilities
    2,           // settable_params
    0x10000000,  // settable_baud
};

struct Traits {
  static const PortVariant& Variant() { return kVariant; }
  static DriverEntries Entries() { return {&OpenVirtualPort, &CloseVirtualPort}; }
  static PFN_DRIVER_CONTROL Control() { return &DriverControl; }
};
using Shell = DriverShell<Traits>;

}  // namespace

const vxd::DeviceDeclaration TAVROVPD_DDB = {
    {'T', 'A', 'V', 'R', 'O', 'V', 'P', 'D'}, 1, 0, UNDEFINED_DEVICE_ID, 0x2FFFFF00,
    &Shell::CreateDevice,
};

VCOMM9X_SHELL_ENTRIES(Shell)

}  // namespace tavrovpd
