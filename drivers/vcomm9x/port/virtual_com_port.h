// VirtualComPort: one COM name served by a 9x port driver of the family. It keeps the line
// settings, the receive ring, the event bits and the client's notification functions, and hands
// opens, closes, writes and queue changes to the USB COM driver through SendPacket.
//
// Callers: VCOMM (open and close entries, port functions) in the client's thread, one at a time;
// PacketCallback in the USB driver's context; the receive timer tick on the VMM timer thread. The
// last two (the interrupt side) run with the processor held (interrupts disabled), as do the
// short sections marked `vmm::InterruptsDisabled` in the port functions.
//
// Fields the interrupt side or the USB driver also uses follow one rule:
// - a field that changes while a port function may run without the processor (Flags,
//   NotifyState, DevicePresent; PortData's dwCommError, wFlags, QInCount, QInGet, QInPut,
//   QOutCount; the words EventWordPtr and UpdateTimePtr point at) is read and written through
//   Shared() everywhere, with the processor held or not;
// - the port's set-up (IsOpen, the receive ring's address and size, the pointers, triggers,
//   EventMask, the notification functions and their reference data, notify_armed_) changes
//   only in port functions and only with the processor held, so the interrupt side, which holds
//   it too, never sees half a change; a port function reads it plainly, since no other port
//   function runs meanwhile.
// Everything else belongs to the port functions alone.
#pragma once

#include <atomic>
#include <new>

#include "port/virtual_com_driver.h"
#include "port/vxd_packet.h"
#include "vmm/vcomm.h"
#include "vmm/vxd.h"

// Flags bits.
#define PF_TX_SETUP 0x0001u
#define PF_RX_OWNED 0x0002u
#define PF_TX_OWNED 0x0004u
#define PF_NO_TIMER 0x0008u
#define PF_IGNORE_ERRORS 0x0010u
#define PF_STATE_SET 0x0040u

// NotifyState bits (besides the CN_ kinds ORed in by raising a notification).
#define NS_READ_NOTIFIED 0x01u
#define NS_QUIET_TICK 0x80u

// The configuration record's size as the port knows it (PortGetCommConfig, PortSetCommConfig).
inline constexpr DWORD kCommConfigSize = 50;

// The receive trigger that means "none".
#define RX_TRIGGER_NONE 0xFFFFFFFFu

// Atomic access to a field that another context changes without a section.
template <class T>
std::atomic_ref<T> Shared(T& field) {
  return std::atomic_ref<T>(field);
}

class VirtualComPort : public vxd::VCommPort {
 public:
  // Makes a port of the driver's kind for `name` (created closed); null when the heap refuses.
  static VirtualComPort* Create(VirtualComDriver& driver, const char* name);
  // Constructs a port of type P in `memory` (PortVariant::construct).
  template <class P>
  static VirtualComPort* ConstructAs(void* memory, VirtualComDriver& driver) {
    return new (memory) P(driver);
  }
  ~VirtualComPort() override;

  // Sets PortNumber from the name; device node, base and IRQ are not kept. Always succeeds.
  BOOL Initialize(DEVNODE devnode, DWORD base, DWORD irq);
  // The port's own open (OpenVirtualPort step 3): nonzero when opened.
  virtual BOOL Open();
  // The port's close (CloseVirtualPort): drains the transmit queue for up to 250 ms per change.
  virtual BOOL Close();
  // Rebuilds the table VCOMM calls through.
  void BuildFunctionTable(BOOL (*close_entry)(HPORT));

  // Hands a request to the USB driver. 0 while DevicePresent is clear.
  DWORD SendPacket(DWORD request, void* params);
  // The name every request of the port carries.
  virtual const char* PacketName() const { return Name; }
  // The reaction to one event of the USB driver; the processor is held.
  void OnPacketEvent(DWORD event, const void* data, DWORD count);
  // ORs `kind` into NotifyState and calls the client's function for that kind.
  void RaiseNotification(DWORD kind);
  // True when the receive timer serves this port.
  bool TimerEligible();
  // One tick of the receive timer for this port; the processor is held.
  void TimerTick();

  // ---- Port functions ----
  BOOL PortSetCommState(_DCB* dcb, DWORD action_mask) override;
  BOOL PortGetCommState(_DCB* dcb) override;
  BOOL PortSetup(BYTE* rx_buffer, DWORD rx_size, BYTE* tx_buffer, DWORD tx_size) override;
  BOOL PortClose() override;
  BOOL PortGetQueueStatus(_COMSTAT* status) override;
  BOOL PortClearError(_COMSTAT* status, DWORD* errors) override;
  BOOL PortSetModemStatusShadow(BYTE* shadow) override;
  BOOL PortGetProperties(_COMMPROP* properties) override;
  BOOL PortEscapeFunction(DWORD code, ULONG_PTR input, void* output) override;
  BOOL PortPurge(DWORD which) override;
  BOOL PortSetEventMask(DWORD mask, DWORD* event_word) override;
  BOOL PortGetEventMask(DWORD mask, DWORD* events) override;
  BOOL PortWrite(const char* buffer, DWORD count, DWORD* written) override;
  BOOL PortRead(char* buffer, DWORD count, DWORD* read) override;
  BOOL PortEnableNotification(PFN_NOTIFY function, DWORD ref_data) override;
  BOOL PortSetReadCallBack(DWORD trigger, PFN_NOTIFY function, DWORD ref_data) override;
  BOOL PortSetWriteCallBack(DWORD trigger, PFN_NOTIFY function, DWORD ref_data) override;
  BOOL PortGetModemStatus(DWORD* status) override;
  BOOL PortGetCommConfig(COMMCONFIG* config, DWORD* size) override;
  BOOL PortSetCommConfig(COMMCONFIG* config, DWORD size) override;
  BOOL PortGetError(DWORD* error) override;
  BOOL PortDeviceIOCtl(DWORD, void*, DWORD, void*, DWORD, DWORD*) override;

  VirtualComDriver& driver() { return driver_; }

  // ---- The port record, in order ----
  ::PortData PortData;      // VCOMM's handle for the port is its address
  _DCB LineSettings;        // current line settings
  char* Name = nullptr;     // heap copy of the COM name
  LONG PortNumber = 0;      // fourth character of the name minus '0'
  VirtualComPort* Next = nullptr;  // port list; fixed once the port is in the list
  PFN_CONTENTION ContentionHandler = nullptr;  // looked up at creation, never called here
  DWORD ContentionResource = 0;
  PortFunctions FunctionTable{};  // rebuilt at every open
  BOOL IsOpen = FALSE;
  DWORD* UpdateTimePtr = nullptr;  // time of the latest reception goes here
  DWORD* EventWordPtr = nullptr;   // detected events are ORed in here
  DWORD EventMask = 0;
  BYTE* ShadowPtr = nullptr;  // modem status shadow; null after close
  DWORD TxTrigger = 0;
  DWORD RxTrigger = 0;
  DWORD EventRefData = 0;
  DWORD ReadRefData = 0;
  DWORD WriteRefData = 0;
  PFN_NOTIFY EventNotify = nullptr;  // neither open nor close clears the three functions
  PFN_NOTIFY ReadNotify = nullptr;
  PFN_NOTIFY WriteNotify = nullptr;
  WORD Flags = 0;         // PF_ bits
  BYTE NotifyState = 0;   // CN_ kinds raised, NS_ bits
  BYTE RequiredLines = 0;    // modem lines that must be present for output
  BYTE OutputFlowLines = 0;  // modem lines output flow control waits for
  bool OutputHeld = false;
  BYTE ModemStatus = 0;      // emulated; nothing changes it
  BOOL DevicePresent = FALSE;  // cleared by EVENT_REMOVED
  DWORD CachedTimeouts[5] = {};  // the time-outs last sent with PACKET_TIMEOUTS

 protected:
  explicit VirtualComPort(VirtualComDriver& driver);

  // What a port of a derived kind sets up after construction; FALSE discards the port.
  virtual BOOL OnCreate() { return TRUE; }
  // Open's settings and pointers (everything of the open but DevicePresent and PACKET_OPEN).
  void ResetForOpen();
  // False while the port functions of a driver that needs the device must fail.
  bool Usable() { return !driver_.variant().entries_need_device || Shared(DevicePresent).load(); }
  // Tells the USB driver the ring's counters, where the driver does that.
  void SendRxState();
  // The first refusal among the settings the mask selects (IE_ code), 0 when acceptable.
  static LONG ValidateSettings(const _DCB& dcb, DWORD action_mask);
  // PortSetCommState's checks: false, with the refusal in dwLastError where there is one, while
  // the port is not usable, without a record, or when a setting the mask selects is refused.
  bool AcceptsSettings(const _DCB* dcb, DWORD action_mask);

  // PortRead and PortWrite: sends PACKET_TIMEOUTS when the time-outs differ from the cache.
  void ForwardTimeouts();
  // Appends received bytes to the ring; the processor is held.
  void Receive(const BYTE* data, DWORD count);
  // The settle wait of PortSetCommState: at least 200 ms in steps of 100 ms.
  static void SettleWait();

 private:
  VirtualComDriver& driver_;
  // CN_ kinds whose function the current opening has set; an earlier client's stay silent.
  BYTE notify_armed_ = 0;
};

// The USB driver's entry for port events (PACKET_SETUP hands its address over). Events for an
// object that is not a live port are ignored. Returns 1.
DWORD PacketCallback(void* port, DWORD event, const void* data, DWORD count);
