// The serial control requests (IOCTL_SERIAL_*): settings stored and reported, purge, and the
// event wait with its service. No setting reaches the device. Dispatch runs in the caller's
// thread at PASSIVE_LEVEL; ServeWait runs on the event-wait thread.
#include "usbvcom.h"

namespace {

// The event wait's timer fires 10 ms after the start and then every 100 ms.
constexpr ULONG kWaitFirstMs = 10;
constexpr LONG kWaitPeriodMs = 100;

// A set request needs exactly its size in; a get request at least its size out.
struct Buffers {
  PVOID system;
  ULONG in;
  ULONG out;
};

// A wrong size leaves the field unchanged. For example, a 2-byte baud request fails against the
// 4-byte ULONG.
template <class T>
NTSTATUS SetValue(const Buffers& b, T* field) {
  if (b.in != sizeof(T)) return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(field, b.system, sizeof(T));
  return STATUS_SUCCESS;
}

template <class T>
NTSTATUS GetValue(const Buffers& b, const T& value, ULONG_PTR* information) {
  // A larger output buffer is accepted, but only sizeof(T) bytes are written and reported as the
  // transferred length.
  if (b.out < sizeof(T)) return STATUS_BUFFER_TOO_SMALL;
  RtlCopyMemory(b.system, &value, sizeof(T));
  *information = sizeof(T);
  return STATUS_SUCCESS;
}

SERIAL_COMMPROP Properties(PDEVICE_EXTENSION ext) {
  SERIAL_COMMPROP p;
  RtlZeroMemory(&p, sizeof p);
  p.PacketLength = sizeof(SERIAL_COMMPROP);
  // The version, 2, is the one this structure reports.
  p.PacketVersion = 2;
  p.ServiceMask = SERIAL_SP_SERIALCOMM;
  p.MaxBaud = SERIAL_BAUD_USER;
  p.ProvSubType = SERIAL_SP_RS232;
  p.SettableParams = SERIAL_SP_BAUD;
  p.SettableBaud = SERIAL_BAUD_USER;
  p.SettableData = 0x000F;         // 5, 6, 7 and 8 data bits
  p.SettableStopParity = 0x1F07;   // 1, 1.5, 2 stop bits; none, odd, even, mark, space
  // Reports the ring size that StartDevice allocated from RxBufferSize.
  p.CurrentRxQueue = ext->RxBufferSize;
  return p;
}

void Purge(PDEVICE_EXTENSION ext, ULONG mask) {
  if (!(mask & SERIAL_PURGE_RXCLEAR)) return;  // the other bits are accepted and do nothing
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->RxLock);
  // Resetting both indices and the count together under RxLock empties the ring without touching
  // its bytes. Clearing DeviceError also drops a pending error event.
  ext->RxReadIndex = 0;
  ext->RxWriteIndex = 0;
  WriteShared(ext->RxCount, 0);
  WriteShared(ext->DeviceError, FALSE);
  KeReleaseSpinLock(&ext->RxLock, old);
}

NTSTATUS Handle(PDEVICE_OBJECT device, PIRP irp, ULONG code, const Buffers& b,
                ULONG_PTR* information) {
  PDEVICE_EXTENSION ext = Extension(device);
  switch (code) {
    case IOCTL_SERIAL_SET_BAUD_RATE:
      return SetValue(b, &ext->BaudRate);
    case IOCTL_SERIAL_SET_QUEUE_SIZE:
      return SetValue(b, &ext->QueueSize);
    case IOCTL_SERIAL_SET_LINE_CONTROL:
      return SetValue(b, &ext->LineControl);
    case IOCTL_SERIAL_SET_TIMEOUTS:
      return SetValue(b, &ext->Timeouts);
    case IOCTL_SERIAL_GET_TIMEOUTS:
      return GetValue(b, ext->Timeouts, information);
    case IOCTL_SERIAL_SET_DTR:
      ext->DtrRtsState |= SERIAL_DTR_STATE;
      return STATUS_SUCCESS;
    case IOCTL_SERIAL_CLR_DTR:
      ext->DtrRtsState &= ~SERIAL_DTR_STATE;
      return STATUS_SUCCESS;
    case IOCTL_SERIAL_SET_RTS:
      ext->DtrRtsState |= SERIAL_RTS_STATE;
      return STATUS_SUCCESS;
    case IOCTL_SERIAL_CLR_RTS:
      ext->DtrRtsState &= ~SERIAL_RTS_STATE;
      return STATUS_SUCCESS;
    case IOCTL_SERIAL_GET_WAIT_MASK:
      return GetValue(b, ext->WaitMask, information);
    case IOCTL_SERIAL_SET_WAIT_MASK: {
      // The size is checked before EndWaits, so a malformed request leaves pending waits
      // untouched.
      if (b.in != sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
      EndWaits(device);
      return SetValue(b, &ext->WaitMask);
    }
    case IOCTL_SERIAL_WAIT_ON_MASK:
      // Checked here because ServeWait writes the event into the system buffer without checking
      // its size.
      if (b.out < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;  // no room for the event
      return QueueRequest(device, ServiceKind::kWait, irp);  // sets WaitPending
    case IOCTL_SERIAL_PURGE: {
      if (b.in != sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
      Purge(ext, *static_cast<PULONG>(b.system));
      return STATUS_SUCCESS;
    }
    case IOCTL_SERIAL_GET_BAUD_RATE:
      return GetValue(b, ext->BaudRate, information);
    case IOCTL_SERIAL_GET_LINE_CONTROL:
      return GetValue(b, ext->LineControl, information);
    case IOCTL_SERIAL_GET_CHARS:
      return GetValue(b, ext->SpecialChars, information);
    case IOCTL_SERIAL_SET_CHARS:
      return SetValue(b, &ext->SpecialChars);
    case IOCTL_SERIAL_GET_HANDFLOW:
      return GetValue(b, ext->HandFlow, information);
    case IOCTL_SERIAL_SET_HANDFLOW:
      return SetValue(b, &ext->HandFlow);
    case IOCTL_SERIAL_GET_MODEMSTATUS:
      return GetValue(b, ext->ModemStatus, information);
    case IOCTL_SERIAL_GET_COMMSTATUS: {
      SERIAL_STATUS s;
      RtlZeroMemory(&s, sizeof s);
      s.AmountInInQueue = ReadShared(ext->RxCount);
      return GetValue(b, s, information);
    }
    case IOCTL_SERIAL_GET_PROPERTIES:
      return GetValue(b, Properties(ext), information);
    case IOCTL_SERIAL_GET_DTRRTS:
      return GetValue(b, ext->DtrRtsState, information);
    case IOCTL_SERIAL_CONFIG_SIZE:
      // Reports zero bytes of extra configuration data.
      return GetValue(b, ULONG{0}, information);
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

}  // namespace

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  irp->IoStatus.Information = 0;
  // Refused requests are completed at once and never counted.
  if (Refused(ext)) return CompleteNow(irp, STATUS_DELETE_PENDING);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const Buffers buffers{irp->AssociatedIrp.SystemBuffer,
                        stack->Parameters.DeviceIoControl.InputBufferLength,
                        stack->Parameters.DeviceIoControl.OutputBufferLength};
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG_PTR information = 0;
  // The count keeps removal, which waits for it to reach zero, from freeing the extension while
  // Handle runs.
  IoIncrement(device);
  NTSTATUS status = Handle(device, irp, code, buffers, &information);
  IoDecrement(device);
  // Pending requests, that is queued waits, are completed later by ServeWait, so they must not be
  // completed here.
  if (status != STATUS_PENDING) CompleteNow(irp, status, information);
  return status;
}

// One event bit per wait, looked for 10 ms after the start and then every 100 ms: a device
// error first, then received data (reported as RLSD before RXCHAR when both are asked for).
bool ServeWait(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  KTIMER timer;
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  // A synchronization timer resets after each wake, so each loop pass waits for the next 100 ms
  // period.
  KeSetTimerEx(&timer, RelativeMs(kWaitFirstMs), kWaitPeriodMs, nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  bool stopped = false;
  for (;;) {
    PVOID objects[3] = {&timer, &ext->WaitStopEvent, &ext->WaitKickEvent};
    NTSTATUS woke = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE,
                                             nullptr, nullptr);
    // Index 2 is WaitKickEvent. A kick or a cancelled request ends the wait with STATUS_CANCELLED.
    // Index 1, the stop event, falls through to the stopped check.
    if (woke == STATUS_WAIT_0 + 2 || __atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST)) {
      status = STATUS_CANCELLED;
      break;
    }
    if (ReadShared(ext->WaitThreadStopped)) {  // ended by a set-wait-mask or a close: no event
      stopped = true;
      break;
    }
    const ULONG mask = ext->WaitMask;
    const ULONG held = ReadShared(ext->RxCount);
    ULONG event = 0;
    // The order decides the event. For example, with EV_ERR and EV_RXCHAR asked for, DeviceError
    // set and 5 bytes held, the wait reports EV_ERR.
    if ((mask & SERIAL_EV_ERR) && ReadShared(ext->DeviceError)) event = SERIAL_EV_ERR;
    else if ((mask & SERIAL_EV_RLSD) && held > 0) event = SERIAL_EV_RLSD;
    else if ((mask & SERIAL_EV_RXCHAR) && held > 0) event = SERIAL_EV_RXCHAR;
    if (event != 0) {
      *static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer) = event;
      information = sizeof(ULONG);
      break;
    }
  }
  // The timer lives on this stack and is periodic, so it must leave the timer queue before the
  // frame ends.
  KeCancelTimer(&timer);
  CompleteServed(irp, status, information, IO_NO_INCREMENT);
  // Tells the event-wait thread whether it was told to stop.
  return stopped;
}
