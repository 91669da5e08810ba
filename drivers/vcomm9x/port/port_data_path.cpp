// The moving half of a port: reading, writing, the USB driver's events, the client's
// notifications, the receive timer tick and the escape functions.
#include <algorithm>
#include <cstring>

#include "port/virtual_com_driver.h"
#include "port/virtual_com_port.h"
#include "vmm/vmm.h"

namespace {

// Modem lines a write may require: the line, its DCB time-out and the error bit it sets.
struct RequiredLine {
  // Bit of the modem status that must be on before a write may go out, as tested against the
  // shadow byte.
  BYTE line;
  // Pointer to the _DCB member holding this line's time-out, read from LineSettings so the three
  // lines share one loop.
  DWORD _DCB::*timeout;
  DWORD error;
};
// The loops in PortWrite visit the three lines in this order; when two missing lines share the
// smallest time-out, both their error bits are set.
constexpr RequiredLine kRequiredLines[] = {
    {MS_RLSD_ON, &_DCB::RlsTimeout, CE_RLSDTO},
    {MS_DSR_ON, &_DCB::DsrTimeout, CE_DSRTO},
    {MS_CTS_ON, &_DCB::CtsTimeout, CE_CTSTO},
};

}  // namespace

// Sends PACKET_TIMEOUTS only when one of the five values differs from the copy last sent, so a
// read or write with unchanged time-outs costs no packet; the cache is updated whatever SendPacket
// returns.
void VirtualComPort::ForwardTimeouts() {
  if (!driver_.variant().forward_timeouts) return;
  const COMMTIMEOUTS& t = PortData.cmto;
  const DWORD now[5] = {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                        t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                        t.WriteTotalTimeoutConstant};
  if (std::memcmp(now, CachedTimeouts, sizeof now) == 0) return;
  std::memcpy(CachedTimeouts, now, sizeof now);
  SendPacket(PACKET_TIMEOUTS, &PortData.cmto);
}

// Copies up to count bytes out of the receive ring, oldest first, and returns TRUE with *read set
// even when nothing is waiting; it fails only for an unusable port, bad pointers, or pending
// errors the client has not asked to ignore.
BOOL VirtualComPort::PortRead(char* buffer, DWORD count, DWORD* read) {
  if (!Usable()) return FALSE;
  if (read == nullptr || (buffer == nullptr && count != 0)) return FALSE;
  ForwardTimeouts();
  // Pending errors stay in dwCommError here; only PortClearError takes them away, so every read
  // fails until then, each copying the bits into dwLastError.
  DWORD errors = Shared(PortData.dwCommError).load();
  if (!(Shared(Flags).load() & PF_IGNORE_ERRORS) && errors != 0) {
    PortData.dwLastError = errors;
    return FALSE;
  }
  PortData.dwLastError = 0;
  // The acquire load pairs with the release add in Receive, so the bytes counted here are already
  // in the ring.
  const DWORD held = Shared(PortData.QInCount).load(std::memory_order_acquire);
  const DWORD size = PortData.QInSize;
  const BYTE* ring = PortData.QInAddr;
  if (held == 0 || ring == nullptr || size == 0) {
    *read = 0;
    return TRUE;
  }
  // Never more than the ring holds: with held 20, count 100 and size 16, n is 16.
  const DWORD n = std::min({held, count, size});
  const DWORD at = Shared(PortData.QInGet).load();
  DWORD get = at >= size ? 0 : at;  // at rest at the end: from 0
  // Worked wrap: size 16, get 14 and n 5 give first 2 (offsets 14 and 15), then 3 from offset 0,
  // leaving get at 3; without a wrap, get 12 and n 4 leave get at 16, which the clamp above reads
  // as 0 next time.
  const DWORD first = std::min(n, size - get);
  std::memcpy(buffer, ring + get, first);
  std::memcpy(buffer + first, ring, n - first);
  Shared(PortData.QInGet).store(first < n ? n - first : get + n);  // the USB driver reads it
  {
    // Count and flag change together with the processor held, so Receive and the tick see both or
    // neither; clearing NS_READ_NOTIFIED lets the tick announce bytes that remain.
    vmm::InterruptsDisabled cli;
    Shared(PortData.QInCount).fetch_sub(n);
    Shared(NotifyState).fetch_and(static_cast<BYTE>(~NS_READ_NOTIFIED));
  }
  // Reading frees ring space, so the USB driver is told the new counters when the variant asks for
  // them.
  SendRxState();
  *read = n;
  return TRUE;
}

// Hands the whole buffer to the USB driver as one packet; a usable port with valid pointers always
// gets TRUE, and *written is either count or 0, never a part.
BOOL VirtualComPort::PortWrite(const char* buffer, DWORD count, DWORD* written) {
  if (!Usable()) return FALSE;
  if (written == nullptr || (buffer == nullptr && count != 0)) return FALSE;
  ForwardTimeouts();
  const BYTE shadow = ShadowPtr ? *ShadowPtr : 0;
  const BYTE missing = static_cast<BYTE>(RequiredLines & ~shadow);
  // A time-out in LineSettings makes its line required; if any required line is off in the shadow,
  // nothing is sent and the write reports 0 bytes with the time-out error latched into
  // dwCommError.
  if (missing != 0) {
    // The lines that would time out first report their time-out.
    DWORD smallest = 0xFFFFFFFF;
    for (const RequiredLine& r : kRequiredLines)
      if (missing & r.line) smallest = std::min(smallest, LineSettings.*r.timeout);
    DWORD bits = 0;
    for (const RequiredLine& r : kRequiredLines)
      if ((missing & r.line) && LineSettings.*r.timeout == smallest) bits |= r.error;
    Shared(PortData.dwCommError).fetch_or(bits);
    *written = 0;
    PortData.dwLastError = 0;
    return TRUE;
  }
  // Stores rather than adds: the new write becomes the whole unconfirmed amount that tx_done
  // events count down.
  Shared(PortData.QOutCount).store(count);
  PacketWriteParams params{buffer, count};
  if (SendPacket(PACKET_WRITE, &params) != 0) {
    *written = count;
  } else {
    *written = 0;
    // A write the USB driver did not take still raises CN_TRANSMIT, so a client waiting on the
    // transmit callback hears of it.
    RaiseNotification(CN_TRANSMIT);
  }
  PortData.dwLastError = 0;
  return TRUE;
}

// ---- Events of the USB driver ----------------------------------------------------------------

void VirtualComPort::OnPacketEvent(DWORD event, const void* data, DWORD count) {
  // Runs under PacketCallback with the processor held, and only for a port still in the live set.
  const PacketEvents& events = driver_.variant().events;
  // Codes a variant lacks are NO_EVENT; returning here keeps such an incoming code from matching
  // one of them.
  if (event == NO_EVENT) return;
  if (event == events.rx_data) {
    // A closed port keeps no client to tell and may have no ring.
    if (IsOpen) Receive(static_cast<const BYTE*>(data), data ? count : 0);
  } else if (event == events.tx_done) {
    if (IsOpen) {
      // More confirmed than counted (a single character, or a write that replaced an
      // unconfirmed one) leaves nothing unconfirmed rather than a wrapped count.
      DWORD held = Shared(PortData.QOutCount).load();
      DWORD left;
      // The compare-exchange retries if QOutCount changed meanwhile: held 10 and count 4 leave 6
      // and set PD_TX_PENDING; count 12 leaves 0.
      do {
        left = count < held ? held - count : 0;
      } while (!Shared(PortData.QOutCount).compare_exchange_weak(held, left));
      if (left != 0) Shared(PortData.wFlags).fetch_or(PD_TX_PENDING);
      RaiseNotification(CN_TRANSMIT);
    }
  } else if (event == events.removed) {
    // Clearing DevicePresent makes every later SendPacket return 0 without looking for the USB
    // driver; Open sets it again.
    Shared(DevicePresent).store(FALSE);
  } else if (event == events.tx_ready) {
    if (IsOpen) RaiseNotification(CN_TRANSMIT);
  }
}

// Appends received bytes to the receive ring and notifies the client; runs with the processor held
// under PacketCallback.
void VirtualComPort::Receive(const BYTE* data, DWORD count) {
  if (UpdateTimePtr) Shared(*UpdateTimePtr).store(Get_Last_Updated_System_Time());
  // New data restarts the tick's two-tick quiet count.
  Shared(NotifyState).fetch_and(static_cast<BYTE>(~NS_QUIET_TICK));
  if (EventWordPtr) Shared(*EventWordPtr).fetch_or(EV_RXCHAR);

  // Bytes beyond the free space are dropped and reported as a receive overflow.
  const DWORD size = PortData.QInAddr ? PortData.QInSize : 0;
  const DWORD held = Shared(PortData.QInCount).load();
  // Example: size 16, held 12 and count 6 give room 4 and n 4; two bytes are lost and CE_RXOVER is
  // set.
  const DWORD room = held < size ? size - held : 0;
  const DWORD n = std::min(count, room);
  if (n < count) Shared(PortData.dwCommError).fetch_or(CE_RXOVER);
  if (n != 0) {
    const DWORD at = Shared(PortData.QInPut).load();
    DWORD put = at >= size ? 0 : at;
    const DWORD first = std::min(n, size - put);
    std::memcpy(PortData.QInAddr + put, data, first);
    std::memcpy(PortData.QInAddr, data + first, n - first);
    Shared(PortData.QInPut).store(first < n ? n - first : put + n);  // may rest at QInSize
    // The release add publishes the copied bytes to PortRead's acquire load; the count rises only
    // after the data is in place.
    Shared(PortData.QInCount).fetch_add(n, std::memory_order_release);
  }
  SendRxState();
  // A read callback that is set and armed gets CN_RECEIVE; otherwise the event callback gets
  // CN_EVENT.
  RaiseNotification(ReadNotify && (notify_armed_ & CN_RECEIVE) ? CN_RECEIVE : CN_EVENT);
}

// ---- Notifications ---------------------------------------------------------------------------

void VirtualComPort::RaiseNotification(DWORD kind) {
  // With interrupts off, the function pointer, its reference data and the event word are read as
  // one consistent set.
  vmm::InterruptsDisabled cli;
  // The kind is recorded in NotifyState even when no function is called.
  Shared(NotifyState).fetch_or(static_cast<BYTE>(kind));
  // The callback receives a snapshot of the event word taken here.
  const DWORD events = EventWordPtr ? Shared(*EventWordPtr).load() : 0;
  PFN_NOTIFY function = nullptr;
  DWORD ref_data = 0;
  switch (kind) {
    case CN_RECEIVE: function = ReadNotify; ref_data = ReadRefData; break;
    case CN_TRANSMIT: function = WriteNotify; ref_data = WriteRefData; break;
    case CN_EVENT: function = EventNotify; ref_data = EventRefData; break;
    default: break;
  }
  // A function left from an earlier opening stays stored but is not called for a new client.
  if (function && (notify_armed_ & kind)) function(&PortData, ref_data, kind, events);
}

// Installs the event callback and, if an event in EventMask is already pending, calls it at once,
// so events detected before registration are not left waiting.
BOOL VirtualComPort::PortEnableNotification(PFN_NOTIFY function, DWORD ref_data) {
  if (!Usable()) return FALSE;
  {
    vmm::InterruptsDisabled cli;
    EventNotify = function;
    EventRefData = ref_data;
    notify_armed_ |= CN_EVENT;
    if (function && EventWordPtr && (Shared(*EventWordPtr).load() & EventMask))
      RaiseNotification(CN_EVENT);
  }
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL VirtualComPort::PortSetReadCallBack(DWORD trigger, PFN_NOTIFY function, DWORD ref_data) {
  if (!Usable()) return FALSE;
  // Example: QInSize 1024 and trigger 4096 give 1024; a trigger of RX_TRIGGER_NONE passes
  // unchanged.
  if (trigger != RX_TRIGGER_NONE && trigger > PortData.QInSize) trigger = PortData.QInSize;
  // Without a function the trigger is RX_TRIGGER_NONE, which makes the port ineligible for the
  // receive timer.
  if (function == nullptr) trigger = RX_TRIGGER_NONE;
  {
    vmm::InterruptsDisabled cli;
    ReadNotify = function;
    ReadRefData = ref_data;
    RxTrigger = trigger;
    notify_armed_ |= CN_RECEIVE;
  }
  // An empty ring resets the client's last-receive time to 0.
  if (Shared(PortData.QInCount).load() == 0 && UpdateTimePtr) Shared(*UpdateTimePtr).store(0);
  // The new trigger may have made this port eligible or ineligible, so the driver re-decides
  // whether its shared timer runs.
  driver_.ReevaluateReceiveTimer();
  return TRUE;
}

BOOL VirtualComPort::PortSetWriteCallBack(DWORD trigger, PFN_NOTIFY function, DWORD ref_data) {
  if (!Usable()) return FALSE;
  // 0xFFFFFFFF and a missing function both mean no trigger (0).
  if (trigger == 0xFFFFFFFF) trigger = 0;
  // The clamp applies only once PortSetup has installed an output queue; before that the trigger
  // is kept as given.
  if ((Shared(Flags).load() & PF_TX_SETUP) && trigger > PortData.QOutSize)
    trigger = PortData.QOutSize;
  if (function == nullptr) trigger = 0;
  // The guard lasts until return and covers the four stores below.
  vmm::InterruptsDisabled cli;
  WriteNotify = function;
  WriteRefData = ref_data;
  TxTrigger = trigger;
  notify_armed_ |= CN_TRANSMIT;
  return TRUE;
}

// ---- Receive timer ---------------------------------------------------------------------------

bool VirtualComPort::TimerEligible() {
  // The driver tests this over all its ports to decide whether its shared 100 ms timer runs;
  // ESC_IGNORE_TIMER, Close or a missing read trigger rule a port out.
  return !(Shared(Flags).load() & PF_NO_TIMER) && RxTrigger != RX_TRIGGER_NONE;
}

void VirtualComPort::TimerTick() {
  // Nothing to announce when the port is closed, the ring is empty, or the client was already
  // notified and has not read since.
  if (!IsOpen || !TimerEligible() || Shared(PortData.QInCount).load() == 0 ||
      (Shared(NotifyState).load() & NS_READ_NOTIFIED))
    return;
  // Every second quiet tick announces the bytes the client left in the ring.
  BYTE before = Shared(NotifyState).fetch_xor(NS_QUIET_TICK);
  // fetch_xor flips the bit: the first quiet tick sets it, the next clears it and raises
  // CN_RECEIVE; at 100 ms ticks, bytes left in a quiet ring are announced 100 to 200 ms after
  // their arrival.
  if (before & NS_QUIET_TICK) RaiseNotification(CN_RECEIVE);
}

// ---- Queue state, events, errors -------------------------------------------------------------

BOOL VirtualComPort::PortGetQueueStatus(_COMSTAT* status) {
  if (!Usable()) return FALSE;
  if (status == nullptr) return FALSE;
  // This port keeps no status bits.
  status->BitMask = 0;
  status->cbInque = Shared(PortData.QInCount).load();
  status->cbOutque = Shared(PortData.QOutCount).load();
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL VirtualComPort::PortClearError(_COMSTAT* status, DWORD* errors) {
  if (!Usable()) return FALSE;
  if (errors == nullptr) return FALSE;
  if (status) PortGetQueueStatus(status);
  *errors = Shared(PortData.dwCommError).exchange(0);
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL VirtualComPort::PortSetModemStatusShadow(BYTE* shadow) {
  if (!Usable()) return FALSE;
  if (shadow == nullptr) return FALSE;
  vmm::InterruptsDisabled cli;
  // The old shadow's value is carried into the new one before the pointer changes, so the client
  // does not start from a blank byte.
  if (ShadowPtr) *shadow = *ShadowPtr;
  ShadowPtr = shadow;
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL VirtualComPort::PortGetModemStatus(DWORD* status) {
  if (!Usable()) return FALSE;
  if (status == nullptr) return FALSE;
  *status = ModemStatus;
  return TRUE;
}

BOOL VirtualComPort::PortGetError(DWORD* error) {
  if (!Usable()) return FALSE;
  if (error == nullptr) return FALSE;
  *error = PortData.dwLastError;
  return TRUE;
}

BOOL VirtualComPort::PortSetEventMask(DWORD mask, DWORD* event_word) {
  if (!Usable()) return FALSE;
  {
    vmm::InterruptsDisabled cli;
    EventMask = mask;
    // A null event_word changes only the mask and keeps the old event word.
    if (event_word) EventWordPtr = event_word;
  }
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL VirtualComPort::PortGetEventMask(DWORD mask, DWORD* events) {
  if (!Usable()) return FALSE;
  if (events == nullptr) return FALSE;
  {
    vmm::InterruptsDisabled cli;
    // Reading and clearing happen with interrupts off, so an event set between them is not lost;
    // only the bits in mask are cleared, the others stay pending.
    if (EventWordPtr) {
      *events = Shared(*EventWordPtr).load();
      Shared(*EventWordPtr).fetch_and(~mask);
    } else {
      *events = 0;
    }
  }
  PortData.dwLastError = 0;
  return TRUE;
}

BOOL VirtualComPort::PortPurge(DWORD which) {
  if (!Usable()) return FALSE;
  // 0 empties the output side and 1 the receive ring; any other value changes nothing and still
  // returns TRUE.
  if (which == 0) {
    DWORD unconfirmed, trigger;
    {
      vmm::InterruptsDisabled cli;
      unconfirmed = Shared(PortData.QOutCount).exchange(0);
      PortData.QOutGet = PortData.QOutPut = 0;
      trigger = TxTrigger;
    }
    // CN_TRANSMIT is raised outside the guard, and only when output was actually discarded and a
    // write trigger is set.
    if (driver_.variant().purge_notifies && unconfirmed != 0 && trigger != 0)
      RaiseNotification(CN_TRANSMIT);
  } else if (which == 1) {
    {
      vmm::InterruptsDisabled cli;
      Shared(PortData.QInCount).store(0);
      Shared(PortData.QInGet).store(0);
      Shared(PortData.QInPut).store(0);
    }
    // The USB driver learns the emptied counters.
    SendRxState();
  }
  PortData.dwLastError = 0;
  return TRUE;
}

// ---- Escape functions ------------------------------------------------------------------------

BOOL VirtualComPort::PortEscapeFunction(DWORD code, ULONG_PTR input, void* output) {
  if (!Usable()) return FALSE;
  PortData.dwLastError = 0;
  switch (code) {
    // The modem-line and queue-maximum escapes succeed without doing anything.
    case ESC_SETRTS:
    case ESC_CLRRTS:
    case ESC_SETDTR:
    case ESC_CLRDTR:
    case ESC_GETLPTMAX:
    case ESC_GETCOMMAX:
      return TRUE;
    case ESC_IGNORE_TIMER:
      Shared(Flags).fetch_or(PF_NO_TIMER);
      return TRUE;
    case ESC_SETUPDATETIMEADDR: {
      vmm::InterruptsDisabled cli;
      // Receive writes the time through this pointer; an input of 0 stops those writes.
      UpdateTimePtr = reinterpret_cast<DWORD*>(input);
      return TRUE;
    }
    case ESC_IGNOREERRORONREADS:
      Shared(Flags).fetch_or(PF_IGNORE_ERRORS);
      return TRUE;
    case ESC_ENABLE_TIMER:
      Shared(Flags).fetch_and(static_cast<WORD>(~PF_NO_TIMER));
      return TRUE;
    // Returns the next byte without removing it; the at-rest position QInSize is read as 0, as in
    // PortRead.
    case ESC_PEEKCHAR: {
      if (Shared(PortData.QInCount).load() == 0 || PortData.QInAddr == nullptr) return FALSE;
      const DWORD at = Shared(PortData.QInGet).load();
      DWORD get = at >= PortData.QInSize ? 0 : at;
      if (output) *static_cast<BYTE*>(output) = PortData.QInAddr[get];
      return TRUE;
    }
    default:
      // Unknown codes fail with IE_EXTINVALID in dwLastError.
      PortData.dwLastError = static_cast<DWORD>(IE_EXTINVALID);
      return FALSE;
  }
}
