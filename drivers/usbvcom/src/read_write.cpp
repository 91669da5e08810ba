// Reads from the receive ring with the serial read time-outs, and writes handed to the bulk
// OUT pipe. The dispatch routines run in the caller's thread at PASSIVE_LEVEL; the serving
// routines run on the read and write service threads and complete their request.
#include "usbvcom.h"

namespace {

constexpr ULONG kReadTickMs = 5;
constexpr ULONG kNoWait = 0xFFFFFFFFu;  // MAXULONG as ReadIntervalTimeout

enum class Woken { kTimer, kEnded };

// Waits for the timer, or for the service's stop or the request's cancel.
Woken WaitTick(PDEVICE_EXTENSION ext, PKTIMER timer) {
  PVOID objects[3] = {timer, &ext->ReadStopEvent, &ext->ReadKickEvent};
  NTSTATUS status = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE,
                                             nullptr, nullptr);
  return status == STATUS_WAIT_0 ? Woken::kTimer : Woken::kEnded;
}

}  // namespace

// A read the ring can fill at once, with no read queued before it, completes here without a
// thread switch; every other read queues, so reads are answered in arrival order.
NTSTATUS DispatchRead(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  if (Refused(ext)) return CompleteNow(irp, STATUS_DELETE_PENDING, 0, IO_NO_INCREMENT);
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  if (ReadShared(ext->RxCount) >= length && __atomic_load_n(&ext->PendingReadCount, __ATOMIC_SEQ_CST) == 0) {
    IoIncrement(device);
    ULONG taken = RxBufferGet(device, static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer), length);
    CompleteNow(irp, STATUS_SUCCESS, taken, kServedBoost);
    IoDecrement(device);
    return STATUS_SUCCESS;
  }
  NTSTATUS status = QueueRequest(device, ServiceKind::kRead, irp);
  if (status != STATUS_PENDING) return CompleteNow(irp, status, 0, IO_NO_INCREMENT);
  return status;
}

NTSTATUS DispatchWrite(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  if (Refused(ext)) return CompleteNow(irp, STATUS_DELETE_PENDING, 0, IO_NO_INCREMENT);
  NTSTATUS status = QueueRequest(device, ServiceKind::kWrite, irp);
  if (status != STATUS_PENDING) return CompleteNow(irp, status, 0, IO_NO_INCREMENT);
  return status;
}

// The time-out rules: with no total time-out the read takes what is there (waiting once for
// the interval when nothing is); with a total time-out it looks every 5 ms until the constant
// has passed. The multiplier only selects the second branch and never lengthens the wait.
void ServeRead(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  auto buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  const SERIAL_TIMEOUTS t = ext->Timeouts;
  NTSTATUS status = STATUS_TIMEOUT;
  ULONG taken = 0;
  bool ended = false;

  if (ReadShared(ext->RxCount) >= length) {
    taken = RxBufferGet(device, buffer, length);
    status = STATUS_SUCCESS;
  } else if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
    if (ReadShared(ext->RxCount) > 0) {
      taken = RxBufferGet(device, buffer, length);
      status = STATUS_SUCCESS;
    } else if (t.ReadIntervalTimeout != kNoWait) {
      KTIMER timer;
      KeInitializeTimerEx(&timer, SynchronizationTimer);
      KeSetTimer(&timer, RelativeMs(t.ReadIntervalTimeout), nullptr);
      ended = WaitTick(ext, &timer) == Woken::kEnded;
      KeCancelTimer(&timer);
      if (!ended && ReadShared(ext->RxCount) > 0) {
        taken = RxBufferGet(device, buffer, length);
        status = STATUS_SUCCESS;
      }
    }
  } else {
    const ULONG constant = t.ReadTotalTimeoutConstant;
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    LARGE_INTEGER first = RelativeMs(constant <= kReadTickMs ? constant : kReadTickMs);
    KeSetTimerEx(&timer, first, kReadTickMs, nullptr);
    ULONGLONG elapsed = 0;
    for (;;) {
      if (WaitTick(ext, &timer) == Woken::kEnded) {
        ended = true;
        break;
      }
      if (ReadShared(ext->RxCount) >= length) {
        taken = RxBufferGet(device, buffer, length);
        status = STATUS_SUCCESS;
        break;
      }
      elapsed += kReadTickMs;
      if (elapsed >= constant) {
        taken = RxBufferGet(device, buffer, length);  // fewer than asked, possibly none
        break;
      }
    }
    KeCancelTimer(&timer);
  }
  if (ended) {
    status = STATUS_CANCELLED;
    taken = 0;
  }
  // The count is given back before the completion: the bytes are already taken, and a read
  // issued in answer to this completion then finds no read pending and is served at once.
  __atomic_sub_fetch(&ext->PendingReadCount, 1u, __ATOMIC_SEQ_CST);
  CompleteServed(irp, status, taken, kServedBoost);
}

void ServeWrite(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  if (ReadShared(ext->SurpriseRemoved)) {
    CompleteServed(irp, STATUS_CANCELLED, 0, kServedBoost);
    return;
  }
  if (length == 0) {
    CompleteServed(irp, STATUS_SUCCESS, 0, kServedBoost);
    return;
  }
  ULONG written = 0;
  NTSTATUS status =
      BulkWrite(device, static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer), length, &written);
  CompleteServed(irp, status, written, kServedBoost);
}
