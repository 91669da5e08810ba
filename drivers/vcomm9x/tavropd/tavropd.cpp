// TAVROPD's device shell and its ports: the shared port logic with TAVROPD's data, plus the
// entries whose behaviour is its own.
#include "tavropd/tavropd.h"

#include <cstring>

#include "port/driver_shell.h"
#include "vmm/vmm.h"

namespace tavropd {
namespace {

constexpr DWORD kNameCopySize = 64;

const PortVariant kVariant = {
    .usb_module = kUsbModule,
    .usb_export = kUsbExport,
    .events = {.rx_data = TAVRO_EVENT_RX_DATA,
               .tx_done = TAVRO_EVENT_TX_DONE,
               .removed = TAVRO_EVENT_REMOVED,
               .tx_ready = TAVRO_EVENT_TX_READY},
    .port_size = sizeof(TavropdPort),
    .construct = &VirtualComPort::ConstructAs<TavropdPort>,
    .min_rx_queue = 0,  // the queue has exactly the size asked for
    .rx_state = false,
    .forward_timeouts = false,
    .drain_on_close = false,
    .purge_notifies = true,
    .entries_need_device = true,
    .transmit_char = true,
    .prov_capabilities = 0xFF,
    .settable_params = 0x7F,
    .settable_baud = 0x1000FFFF,
};

struct Traits {
  static const PortVariant& Variant() { return kVariant; }
  static DriverEntries Entries() { return {&OpenVirtualPort, &CloseVirtualPort}; }
  static PFN_DRIVER_CONTROL Control() { return &DriverControl; }
};
using Shell = DriverShell<Traits>;

ULONG_PTR NotifyEntry() { return reinterpret_cast<ULONG_PTR>(&TavropdPort::ContentionNotify); }

}  // namespace

// ---- The port ----------------------------------------------------------------------------------

// The device counts as present from creation; only EVENT_REMOVED clears it, for good.
TavropdPort::TavropdPort(VirtualComDriver& driver) : VirtualComPort(driver) {
  Shared(DevicePresent).store(TRUE);
}

TavropdPort::~TavropdPort() { _HeapFree(NameCopy, 0); }

BOOL TavropdPort::OnCreate() {
  // A longer name would reach the USB driver cut short: such a port is not made.
  if (std::strlen(Name) >= kNameCopySize) return FALSE;
  NameCopy = static_cast<char*>(_HeapAllocate(kNameCopySize, HEAPZEROINIT));
  if (NameCopy == nullptr) return FALSE;
  std::strcpy(NameCopy, Name);
  return TRUE;
}

DWORD TavropdPort::ContentionNotify(ULONG_PTR, DWORD) { return 1; }

BOOL TavropdPort::Open() {
  if (ContentionHandler)
    ResourceHandle = ContentionHandler(1, ContentionResource, NotifyEntry(), 0, 1);
  ResetForOpen();
  SendPacket(PACKET_OPEN, nullptr);
  return TRUE;
}

BOOL TavropdPort::Close() {
  if (!VirtualComPort::Close()) return FALSE;
  if (ContentionHandler) ContentionHandler(3, ResourceHandle, NotifyEntry(), 0, 0);
  return TRUE;
}

// Validates the selected fields, then takes the whole record, whatever the mask selects.
BOOL TavropdPort::PortSetCommState(_DCB* dcb, DWORD action_mask) {
  if (!AcceptsSettings(dcb, action_mask)) return FALSE;
  LineSettings = *dcb;
  Shared(Flags).fetch_or(PF_STATE_SET);
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL TavropdPort::PortTransmitChar(char c) {
  if (!Usable()) return FALSE;
  DWORD slot = static_cast<BYTE>(c);  // the character is the slot's low byte
  PacketWriteParams params{reinterpret_cast<const char*>(&slot), 1};
  SendPacket(PACKET_WRITE, &params);
  vmm::InterruptsDisabled cli;
  vmm::Raise_Software_Interrupt(kTransmitInterrupt);
  return TRUE;
}

// Every byte counts as written, whatever the hand-off gave.
BOOL TavropdPort::PortWrite(const char* buffer, DWORD count, DWORD* written) {
  if (!Usable()) return FALSE;
  if (written == nullptr || (buffer == nullptr && count != 0)) return FALSE;
  Shared(PortData.QOutCount).store(count);
  PacketWriteParams params{buffer, count};
  SendPacket(PACKET_WRITE, &params);
  *written = count;
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL TavropdPort::PortGetCommConfig(COMMCONFIG* config, DWORD* size) {
  if (!Usable() || size == nullptr) return FALSE;
  const DWORD given = *size;
  if (!VirtualComPort::PortGetCommConfig(config, size)) return FALSE;
  if (given >= kCommConfigSize && config != nullptr)
    VCOMM_Map_Ring0DCB_To_Win32(&LineSettings, &config->dcb);
  return TRUE;
}

BOOL TavropdPort::PortEscapeFunction(DWORD code, ULONG_PTR input, void* output) {
  if (!Usable()) return FALSE;
  switch (code) {
    case 0: case 1: case 2: case ESC_SETRTS: case ESC_CLRRTS: case ESC_SETDTR: case ESC_CLRDTR:
    case ESC_RESETDEV: case ESC_SETCOMBASE: case ESC_SETLPTBASE:
      PortData.dwLastError = 0;
      return TRUE;
    case ESC_GETLPTMAX:
    case ESC_GETCOMMAX: {
      PortData.dwLastError = 0;
      const DWORD none = 0;
      if (output) std::memcpy(output, &none, sizeof none);
      return TRUE;
    }
    default:
      return VirtualComPort::PortEscapeFunction(code, input, output);
  }
}

// ---- The shell -----------------------------------------------------------------------------------

const vxd::DeviceDeclaration TAVROPD_DDB = {
    {'T', 'A', 'V', 'R', 'O', 'P', 'D', ' '}, 1, 0, UNDEFINED_DEVICE_ID, 0x2FFFFFFB,
    &Shell::CreateDevice,
};

VCOMM9X_SHELL_ENTRIES(Shell)

}  // namespace tavropd
