// The port object: creation, open and close, the queues, the line settings, properties and
// configuration.
#include "port/virtual_com_port.h"

#include <cstring>
#include <new>
#include <unordered_set>

#include "port/virtual_com_driver.h"
#include "vmm/vmm.h"

namespace {

// Stored in PDLength of every PortData at construction.
constexpr WORD kPortDataLength = 148;

// Every live port object; PacketCallback accepts only these. The processor guards it.
std::unordered_set<const void*>& LivePorts() {
  // Holds the addresses of ports from Create until their destructor; a callback naming an address
  // not in the set, such as that of a destroyed port, is ignored.
  static std::unordered_set<const void*> ports;
  return ports;
}

// Line settings selected by the action mask: bit, field offset, width in bytes.
struct Field {
  // One MASK_ bit selects one field; PortSetCommState copies the field only when that bit is in
  // the action mask.
  DWORD bit;
  std::size_t offset;
  std::size_t width;
};
// The byte copies and comparisons in PortSetCommState rely on each width matching its _DCB member.
constexpr Field kFields[] = {
    {MASK_BAUD_RATE, offsetof(_DCB, BaudRate), 4},     {MASK_BIT_MASK, offsetof(_DCB, BitMask), 4},
    {MASK_XON_LIM, offsetof(_DCB, XonLim), 4},         {MASK_XOFF_LIM, offsetof(_DCB, XoffLim), 4},
    {MASK_BYTE_SIZE, offsetof(_DCB, ByteSize), 1},     {MASK_PARITY, offsetof(_DCB, Parity), 1},
    {MASK_STOP_BITS, offsetof(_DCB, StopBits), 1},     {MASK_XON_CHAR, offsetof(_DCB, XonChar), 1},
    {MASK_XOFF_CHAR, offsetof(_DCB, XoffChar), 1},     {MASK_ERROR_CHAR, offsetof(_DCB, ErrorChar), 1},
    {MASK_EOF_CHAR, offsetof(_DCB, EofChar), 1},       {MASK_EVT_CHAR1, offsetof(_DCB, EvtChar1), 1},
    {MASK_EVT_CHAR2, offsetof(_DCB, EvtChar2), 1},     {MASK_RLS_TIMEOUT, offsetof(_DCB, RlsTimeout), 4},
    {MASK_CTS_TIMEOUT, offsetof(_DCB, CtsTimeout), 4}, {MASK_DSR_TIMEOUT, offsetof(_DCB, DsrTimeout), 4},
    {MASK_TX_DELAY, offsetof(_DCB, TxDelay), 4},
};

// 115200 divided by the rate each index code 0xFF10..0xFF1F stands for; 0 = no such code.
constexpr DWORD kRateDivisors[16] = {1047, 384, 192, 96, 48, 24, 12, 8, 6, 0, 0, 3, 0, 0, 0, 2};

// Accepts any plain rate from 2 to 0xFF0F, 115200 itself, and those index codes whose table entry
// is nonzero: 0xFF10 (entry 1047) passes, 0xFF19 (entry 0) fails; 0 and 1 are refused.
bool RateAccepted(DWORD rate) {
  if (rate >= 2 && rate <= 0xFF0F) return true;
  if (rate == 115200) return true;
  if (rate >= 0xFF10 && rate <= 0xFF1F) return kRateDivisors[rate - 0xFF10] != 0;
  return false;
}

}  // namespace

// In the fixed order: stop bits, parity, byte size, rate.
LONG VirtualComPort::ValidateSettings(const _DCB& dcb, DWORD mask) {
  // The checks run in this order and the first failure decides: StopBits 3 with ByteSize 9 yields
  // IE_DEFAULT, not IE_BYTESIZE; fields outside the mask are not checked.
  if ((mask & MASK_STOP_BITS) && dcb.StopBits > 2) return IE_DEFAULT;
  if ((mask & MASK_PARITY) && dcb.Parity > 4) return IE_DEFAULT;
  if ((mask & MASK_BYTE_SIZE) && (dcb.ByteSize < 5 || dcb.ByteSize > 8)) return IE_BYTESIZE;
  if ((mask & MASK_BAUD_RATE) && !RateAccepted(dcb.BaudRate)) return IE_BAUDRATE;
  return 0;
}

// The base takes only the address of PortData; the initializers then zero PortData and
// LineSettings before the fixed header fields are set.
VirtualComPort::VirtualComPort(VirtualComDriver& driver)
    : vxd::VCommPort(&PortData), PortData{}, LineSettings{}, driver_(driver) {
  PortData.PDLength = kPortDataLength;
  PortData.PDVersion = 0;
  PortData.PDNumFunctions = PORT_FUNCTION_COUNT;
  LineSettings.DCBLength = sizeof(_DCB);
}

VirtualComPort* VirtualComPort::Create(VirtualComDriver& driver, const char* name) {
  const PortVariant& variant = driver.variant();
  // The variant's size covers its own port type; the block is zeroed before construction.
  void* memory = _HeapAllocate(static_cast<DWORD>(variant.port_size), HEAPZEROINIT);
  if (memory == nullptr) return nullptr;
  std::size_t length = std::strlen(name);
  auto* copy = static_cast<char*>(_HeapAllocate(static_cast<DWORD>(length + 1), 0));
  if (copy == nullptr) {
    _HeapFree(memory, 0);
    return nullptr;
  }
  // Copies the terminator too.
  std::memcpy(copy, name, length + 1);
  // Constructs the variant's own port type in place in the block.
  VirtualComPort* port = variant.construct(memory, driver);
  port->Name = copy;
  // The destructor frees the name copy and finds the port not yet in LivePorts, so after a failed
  // OnCreate only the block itself is freed here.
  if (!port->OnCreate()) {
    port->~VirtualComPort();
    _HeapFree(memory, 0);
    return nullptr;
  }
  // The contention resource is looked up only when a contention handler exists; otherwise it stays
  // 0.
  port->ContentionHandler = VCOMM_Get_Contention_Handler(copy);
  port->ContentionResource = port->ContentionHandler ? VCOMM_Map_Name_To_Resource(copy) : 0;
  {
    vmm::InterruptsDisabled cli;
    // The port enters the live set before the driver lists it, so PacketCallback accepts it as
    // soon as it can be found.
    LivePorts().insert(port);
  }
  driver.Insert(port);
  return port;
}

// Runs with the processor held (the driver destroys its ports under it).
VirtualComPort::~VirtualComPort() {
  // Leaving the live set first keeps PacketCallback from reaching a port being torn down; only
  // queues the port allocated itself are freed, never client buffers.
  vmm::InterruptsDisabled cli;
  LivePorts().erase(this);
  if (Shared(Flags).load() & PF_RX_OWNED) _HeapFree(PortData.QInAddr, 0);
  if (Shared(Flags).load() & PF_TX_OWNED) _HeapFree(PortData.QOutAddr, 0);
  _HeapFree(Name, 0);
}

BOOL VirtualComPort::Initialize(DEVNODE, DWORD, DWORD) {
  // A name shorter than four characters has no digit there.
  PortNumber = std::strlen(Name) >= 4 ? Name[3] - '0' : -1;
  return TRUE;
}

BOOL VirtualComPort::Open() {
  // Set before the first packet, since SendPacket sends nothing while DevicePresent is clear; the
  // open succeeds only when PACKET_OPEN returns nonzero.
  Shared(DevicePresent).store(TRUE);
  ResetForOpen();
  return SendPacket(PACKET_OPEN, nullptr) != 0 ? TRUE : FALSE;
}

void VirtualComPort::ResetForOpen() {
  // Each opening starts in binary mode at 9600 with 8-bit bytes; LineSettings fields not named
  // here keep what the last client left.
  LineSettings.BitMask = BM_BINARY;
  LineSettings.XonLim = 0xFFFFFFFF;
  LineSettings.XoffLim = 0xFFFFFFFF;
  LineSettings.XonChar = 0x11;
  LineSettings.XoffChar = 0x13;
  LineSettings.BaudRate = 9600;
  LineSettings.ByteSize = 8;
  {
    // The tick and PacketCallback read these; a stale callback may be running.
    vmm::InterruptsDisabled cli;
    // The pointers go back to PortData's own fields, replacing any the last client set through
    // ESC_SETUPDATETIMEADDR, PortSetEventMask or PortSetModemStatusShadow.
    UpdateTimePtr = &PortData.dwLastReceiveTime;
    EventWordPtr = &PortData.dwDetectedEvents;
    ShadowPtr = &PortData.bMSRShadow;
    EventMask = 0;
    RxTrigger = RX_TRIGGER_NONE;
    TxTrigger = 0;
    Shared(NotifyState).store(0);
    Shared(Flags).store(0);
    // Clearing notify_armed_ keeps callbacks stored by the last client from being called until the
    // new client sets its own; clearing Flags drops PF_NO_TIMER, PF_STATE_SET and PF_TX_SETUP.
    notify_armed_ = 0;
    IsOpen = TRUE;
  }
}

void VirtualComPort::BuildFunctionTable(BOOL (*close_entry)(HPORT)) {
  // Starts from the full stub table each time, then drops PortTransmitChar for variants without it
  // and points PortClose at the shell's entry.
  FunctionTable = Stubs();
  if (!driver_.variant().transmit_char) FunctionTable.pPortTransmitChar = nullptr;
  FunctionTable.pPortClose = close_entry;
  // VCOMM reaches the port functions through this pointer in the PortData that OpenVirtualPort
  // hands back.
  PortData.PDfunctions = &FunctionTable;
}

BOOL VirtualComPort::Close() {
  // PACKET_CLOSE goes out even for a port already closed, which then returns TRUE at once.
  SendPacket(PACKET_CLOSE, nullptr);
  PortData.dwLastError = 0;
  if (!IsOpen) return TRUE;
  // PF_NO_TIMER makes the port ineligible before the driver re-decides its timer.
  Shared(Flags).fetch_or(PF_NO_TIMER);
  driver_.ReevaluateReceiveTimer();
  Shared(PortData.dwCommError).store(0);
  Shared(PortData.QInCount).store(0);
  // With output held by flow control no confirmations can come, so the wait is skipped.
  if (driver_.variant().drain_on_close && !OutputHeld) {
    // Each change of QOutCount (EVENT_TX_DONE) restarts a 250 ms allowance.
    DWORD last = Shared(PortData.QOutCount).load();
    DWORD since = Get_System_Time();
    // Example: 64 bytes unconfirmed, dropping to 32 after 200 ms, give a fresh 250 ms from then;
    // the loop ends when QOutCount reaches 0 or stays unchanged for 250 ms, polling every 10 ms.
    while (last != 0 && Get_System_Time() - since < 250) {
      Time_Slice_Sleep(10);
      DWORD now = Shared(PortData.QOutCount).load();
      if (now != last) {
        last = now;
        since = Get_System_Time();
      }
    }
  }
  // From here to return interrupts stay off, so no callback sees IsOpen set with a queue already
  // freed.
  vmm::InterruptsDisabled cli;
  IsOpen = FALSE;
  ShadowPtr = nullptr;
  if (Shared(Flags).load() & PF_RX_OWNED) {
    _HeapFree(PortData.QInAddr, 0);
    PortData.QInAddr = nullptr;
    Shared(Flags).fetch_and(static_cast<WORD>(~PF_RX_OWNED));
  }
  if (Shared(Flags).load() & PF_TX_OWNED) {
    _HeapFree(PortData.QOutAddr, 0);
    PortData.QOutAddr = nullptr;
    Shared(Flags).fetch_and(static_cast<WORD>(~PF_TX_OWNED));
  }
  return TRUE;
}

// Goes through the driver so the port is found by PortData address, as VCOMM's own close is.
BOOL VirtualComPort::PortClose() { return driver_.CloseVirtualPort(&PortData); }

DWORD VirtualComPort::SendPacket(DWORD request, void* params) {
  // With the device gone this returns 0, the same value as a request the USB driver did not take,
  // without looking the driver up.
  if (!Shared(DevicePresent).load()) return 0;
  return driver_.SendPacket(PacketName(), request, params);
}

void VirtualComPort::SendRxState() {
  // Passes the address of QInCount as the packet's parameters.
  if (driver_.variant().rx_state) SendPacket(PACKET_RX_STATE, &PortData.QInCount);
}

// ---- Queues ----------------------------------------------------------------------------------

BOOL VirtualComPort::PortSetup(BYTE* rx_buffer, DWORD rx_size, BYTE* tx_buffer, DWORD tx_size) {
  // Both queues restart empty, even when only one side is replaced.
  if (!Usable()) return FALSE;
  PortData.dwLastError = 0;
  {
    vmm::InterruptsDisabled cli;
    Shared(PortData.QInCount).store(0);
    Shared(PortData.QInGet).store(0);
    Shared(PortData.QInPut).store(0);
    Shared(PortData.QOutCount).store(0);
    PortData.QOutGet = PortData.QOutPut = 0;
  }
  SendRxState();

  if (rx_buffer != nullptr || rx_size != 0) {
    // Example: with min_rx_queue 1024, rx_size 512 gives a 1024-byte queue, and a 512-byte caller
    // buffer is then too short, so the port allocates its own.
    const DWORD size = rx_size > driver_.variant().min_rx_queue ? rx_size
                                                                : driver_.variant().min_rx_queue;
    // A caller buffer shorter than the queue's minimum cannot hold the queue: the port uses a
    // queue of its own instead.
    const bool own = rx_buffer == nullptr || rx_size < size;
    {
      // The ring changes under a reception that may arrive meanwhile.
      vmm::InterruptsDisabled cli;
      if (own) {
        // An owned queue is reallocated to the new size; on failure the previous queue and size
        // stay installed and the call returns FALSE.
        void* block = (Shared(Flags).load() & PF_RX_OWNED)
                          ? _HeapReAllocate(PortData.QInAddr, size, 0)
                          : _HeapAllocate(size, 0);
        if (block == nullptr) return FALSE;
        Shared(Flags).fetch_or(PF_RX_OWNED);
        PortData.QInAddr = static_cast<BYTE*>(block);
      } else {
        // Switching to the caller's buffer frees a queue the port allocated earlier.
        if (Shared(Flags).load() & PF_RX_OWNED) {
          _HeapFree(PortData.QInAddr, 0);
          Shared(Flags).fetch_and(static_cast<WORD>(~PF_RX_OWNED));
        }
        PortData.QInAddr = rx_buffer;
      }
      PortData.QInSize = size;
    }
    // PACKET_SETUP hands the USB driver PacketCallback and this port's address, which
    // PacketCallback checks against the live set.
    PacketSetupParams setup{&PacketCallback, this};
    SendPacket(PACKET_SETUP, &setup);
  }

  // The output queue stays as it is when neither a buffer nor a size is given.
  if (tx_buffer == nullptr && tx_size == 0) return TRUE;
  if (tx_buffer == nullptr) {
    void* block = (Shared(Flags).load() & PF_TX_OWNED)
                      ? _HeapReAllocate(PortData.QOutAddr, tx_size, 0)
                      : _HeapAllocate(tx_size, 0);
    if (block == nullptr) return FALSE;
    Shared(Flags).fetch_or(PF_TX_OWNED);
    tx_buffer = static_cast<BYTE*>(block);
  } else if (Shared(Flags).load() & PF_TX_OWNED) {
    _HeapFree(PortData.QOutAddr, 0);
    Shared(Flags).fetch_and(static_cast<WORD>(~PF_TX_OWNED));
  }
  // PF_TX_SETUP lets PortSetWriteCallBack clamp its trigger to QOutSize.
  Shared(Flags).fetch_or(PF_TX_SETUP);
  PortData.QOutAddr = tx_buffer;
  PortData.QOutSize = tx_size;
  return TRUE;
}

// ---- Line settings ---------------------------------------------------------------------------

void VirtualComPort::SettleWait() {
  // Sleeps in 100 ms slices until at least 200 ms have passed, so always at least two slices.
  DWORD start = Get_System_Time();
  do {
    Time_Slice_Sleep(100);
  } while (Get_System_Time() - start < 200);
}

bool VirtualComPort::AcceptsSettings(const _DCB* dcb, DWORD action_mask) {
  if (!Usable()) return false;
  if (dcb == nullptr) {
    PortData.dwLastError = static_cast<DWORD>(IE_DEFAULT);
    return false;
  }
  // The refusal code goes to dwLastError and nothing is copied.
  if (LONG refusal = ValidateSettings(*dcb, action_mask)) {
    PortData.dwLastError = static_cast<DWORD>(refusal);
    return false;
  }
  return true;
}

BOOL VirtualComPort::PortSetCommState(_DCB* dcb, DWORD action_mask) {
  if (!AcceptsSettings(dcb, action_mask)) return FALSE;
  DWORD changed = 0;
  auto* to = reinterpret_cast<BYTE*>(&LineSettings);
  const auto* from = reinterpret_cast<const BYTE*>(dcb);
  // A field is marked changed only when its bytes differ; it is copied either way.
  for (const Field& f : kFields) {
    if (!(action_mask & f.bit)) continue;
    if (std::memcmp(to + f.offset, from + f.offset, f.width) != 0) changed |= f.bit;
    std::memcpy(to + f.offset, from + f.offset, f.width);
  }
  if (changed & (MASK_RLS_TIMEOUT | MASK_CTS_TIMEOUT | MASK_DSR_TIMEOUT)) {
    // Example: only CtsTimeout nonzero gives MS_CTS_ON alone, and PortWrite then refuses while the
    // shadow lacks CTS.
    RequiredLines = static_cast<BYTE>((LineSettings.RlsTimeout ? MS_RLSD_ON : 0) |
                                      (LineSettings.CtsTimeout ? MS_CTS_ON : 0) |
                                      (LineSettings.DsrTimeout ? MS_DSR_ON : 0));
  }
  // The output flow lines are recomputed only when BitMask changed.
  if (changed & MASK_BIT_MASK) {
    OutputFlowLines = static_cast<BYTE>((LineSettings.BitMask & BM_OUTX_CTS_FLOW ? MS_CTS_ON : 0) |
                                        (LineSettings.BitMask & BM_OUTX_DSR_FLOW ? MS_DSR_ON : 0));
  }
  // The first call after open and any rate change wait about 200 ms; other changes return at once.
  if (!(Shared(Flags).load() & PF_STATE_SET) || (changed & MASK_BAUD_RATE)) SettleWait();
  if (ShadowPtr) *ShadowPtr = ModemStatus;
  // The shadow never shows a line, so output flow control always finds its lines missing.
  OutputHeld = OutputFlowLines != 0 && !(LineSettings.BitMask & BM_IGNORE_OUTPUT_HOLD);
  Shared(Flags).fetch_or(PF_STATE_SET);
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL VirtualComPort::PortGetCommState(_DCB* dcb) {
  if (!Usable() || dcb == nullptr) return FALSE;
  *dcb = LineSettings;
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL VirtualComPort::PortGetProperties(_COMMPROP* properties) {
  if (!Usable() || properties == nullptr) return FALSE;
  *properties = _COMMPROP{};
  properties->wPacketLength = sizeof(_COMMPROP);
  properties->wPacketVersion = 2;
  properties->dwServiceMask = 1;
  properties->dwMaxTxQueue = 0;
  properties->dwMaxRxQueue = 0;
  properties->dwMaxBaud = 0x10000000;
  properties->dwProvSubType = 1;
  // The three capability masks come from the variant; the current queue sizes read 0 before
  // PortSetup.
  properties->dwProvCapabilities = driver_.variant().prov_capabilities;
  properties->dwSettableParams = driver_.variant().settable_params;
  properties->dwSettableBaud = driver_.variant().settable_baud;
  properties->wSettableData = 0x000F;
  properties->wSettableStopParity = 0x1F07;
  properties->dwCurrentTxQueue = PortData.QOutSize;
  properties->dwCurrentRxQueue = PortData.QInSize;
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL VirtualComPort::PortGetCommConfig(COMMCONFIG* config, DWORD* size) {
  if (!Usable() || size == nullptr) return FALSE;
  // *size always receives the needed size; a short or missing buffer still returns TRUE, so a
  // caller can ask for the size first.
  DWORD given = *size;
  *size = kCommConfigSize;
  if (given < kCommConfigSize || config == nullptr) return TRUE;
  config->dwSize = kCommConfigSize;
  config->wVersion = 0x0100;
  config->dwProviderSubType = 1;
  config->dwProviderOffset = 0;
  config->dwProviderSize = 0;
  return TRUE;
}

BOOL VirtualComPort::PortSetCommConfig(COMMCONFIG* config, DWORD size) {
  if (!Usable()) return FALSE;
  // A buffer shorter than the configuration is refused with IE_CONFIGSHORT.
  if (size < kCommConfigSize || config == nullptr) {
    PortData.dwLastError = static_cast<DWORD>(IE_CONFIGSHORT);
    return FALSE;
  }
  _DCB settings{};
  // The Win32 DCB is converted to the ring-0 layout and applied with every mask bit, so all fields
  // are validated and copied.
  VCOMM_Map_Win32DCB_To_Ring0(&config->dcb, &settings);
  return PortSetCommState(&settings, 0xFFFFFFFF);
}

// Every I/O control request fails.
BOOL VirtualComPort::PortDeviceIOCtl(DWORD, void*, DWORD, void*, DWORD, DWORD*) { return FALSE; }

// ---- PacketCallback ----------------------------------------------------------------------------

DWORD PacketCallback(void* port, DWORD event, const void* data, DWORD count) {
  // Interrupts stay off through the lookup and the event, so the port cannot be destroyed in
  // between.
  vmm::InterruptsDisabled cli;
  if (LivePorts().count(port) != 0) static_cast<VirtualComPort*>(port)->OnPacketEvent(event, data, count);
  // Returns 1 whether or not the port was found.
  return 1;
}
