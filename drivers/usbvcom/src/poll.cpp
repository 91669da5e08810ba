// The receive poll thread: idle until resumed, then every "PollingSpeed" milliseconds asks the
// device how many bytes it holds (vendor request 0x01) and fetches them (0x02) into the ring.
#include <initializer_list>

#include "usbvcom.h"

namespace {

constexpr UCHAR kCountRequest = 0x01;
constexpr UCHAR kDataRequest = 0x02;
// A count equal to this mark is read as the device reporting an error rather than a byte count.
constexpr USHORT kErrorMark = 0xFFFF;

// Sends an IN vendor control request to the device through the caller's URB and returns whatever
// SubmitUrbSynchronous returns. PollStep uses one URB for both the count and the data request.
NTSTATUS VendorIn(PDEVICE_OBJECT device, PURB urb, UCHAR request, PVOID buffer, ULONG length) {
  // Zeroing clears whatever the previous request on this reused URB left behind.
  RtlZeroMemory(urb, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  urb->UrbHeader.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  urb->UrbHeader.Function = URB_FUNCTION_VENDOR_DEVICE;
  auto& r = urb->UrbControlVendorClassRequest;
  r.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
  r.RequestTypeReservedBits = 0xC0;
  r.Request = request;
  r.TransferBuffer = buffer;
  r.TransferBufferLength = length;
  return SubmitUrbSynchronous(device, urb);
}

}  // namespace

// One poll: count, then data. A short answer appends only what arrived; a data request that
// ran into the time limit appends nothing and counts as a failure.
void PollStep(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  // Once an error is recorded, every poll returns at once until ResumePolling clears the flag.
  if (ReadShared(ext->DeviceError)) return;
  auto* urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), POOL_TAG));
  if (urb == nullptr) {
    WriteShared(ext->DeviceError, TRUE);
    return;
  }
  // The device writes its count straight into AvailableCount. A failed request marks the device in
  // error, so later polls stop.
  NTSTATUS status = VendorIn(device, urb, kCountRequest, &ext->AvailableCount, sizeof(USHORT));
  if (!NT_SUCCESS(status)) {
    WriteShared(ext->DeviceError, TRUE);
    ExFreePool(urb);
    return;
  }
  const USHORT available = ext->AvailableCount;
  // DevicePending holds bytes the device reported but that have not been fetched yet. With none
  // outstanding, a zero count ends the poll and the error mark sets DeviceError; any other count
  // becomes the pending amount.
  if (ext->DevicePending == 0) {
    if (available == 0) {
      ExFreePool(urb);
      return;
    }
    if (available == kErrorMark) {
      WriteShared(ext->DeviceError, TRUE);
      ExFreePool(urb);
      return;
    }
    WriteShared(ext->DevicePending, available);
  } else if (available == 0) {
    WriteShared(ext->DevicePending, 0);
    ExFreePool(urb);
    return;
  } else if (available != kErrorMark) {
    WriteShared(ext->DevicePending, available);
  }
  // The fetch is limited to the ring's free space: with RxBufferSize 512, RxCount 500 and 40
  // pending, n is 12.
  const USHORT free_space = static_cast<USHORT>(ext->RxBufferSize - ReadShared(ext->RxCount));
  const USHORT n = ext->DevicePending < free_space ? ext->DevicePending : free_space;
  // A full ring skips the data request and leaves DevicePending for the next poll.
  if (n == 0) {
    ExFreePool(urb);
    return;
  }
  auto* bytes = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, n, POOL_TAG));
  if (bytes == nullptr) {
    ExFreePool(urb);
    return;
  }
  status = VendorIn(device, urb, kDataRequest, bytes, n);
  // STATUS_TIMEOUT passes NT_SUCCESS, so it has to be tested on its own.
  if (!NT_SUCCESS(status) || status == STATUS_TIMEOUT) {
    WriteShared(ext->DeviceError, TRUE);
  } else {
    // After the transfer the URB holds the length actually received. Clamping it to n keeps the
    // copy and the subtraction within what was asked.
    ULONG got = urb->UrbControlVendorClassRequest.TransferBufferLength;
    if (got > n) got = n;
    if (got > 0) RxBufferPut(device, bytes, static_cast<USHORT>(got));
    // Only what arrived is subtracted: with 12 asked, 5 received and 40 pending, 35 remain for the
    // next poll.
    WriteShared(ext->DevicePending, static_cast<USHORT>(ext->DevicePending - got));
  }
  ExFreePool(bytes);
  ExFreePool(urb);
}

namespace {

// The outer loop idles until stop or resume, and the inner loop polls on each timer tick until
// paused. Only a resume (index 1) starts polling; any other wait result ends the thread.
void PollThread(PVOID context) {
  auto device = static_cast<PDEVICE_OBJECT>(context);
  PDEVICE_EXTENSION ext = Extension(device);
  KeSetPriorityThread(KeGetCurrentThread(), kServicePriority);
  KTIMER timer;
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  for (;;) {
    PVOID idle[2] = {&ext->PollStopEvent, &ext->PollResumeEvent};
    NTSTATUS status = KeWaitForMultipleObjects(2, idle, WaitAny, Executive, KernelMode, FALSE,
                                               nullptr, nullptr);
    if (status != STATUS_WAIT_0 + 1) break;
    // Resume is a notification event and stays signalled until cleared. Clearing it here makes the
    // next idle wait block until ResumePolling sets it again.
    KeClearEvent(&ext->PollResumeEvent);
    for (;;) {
      // The timer is re-armed every round, so PollingSpeed is read again each time and the period
      // excludes the time PollStep takes.
      KeSetTimer(&timer, RelativeMs(ext->PollingSpeed), nullptr);
      PVOID polling[2] = {&ext->PollPauseEvent, &timer};
      status = KeWaitForMultipleObjects(2, polling, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                        nullptr);
      // On a pause the pause event is cleared for the next pause, and PollPausedEvent releases
      // PausePolling, which is waiting on it. The thread then goes back to idle.
      if (status == STATUS_WAIT_0) {
        KeCancelTimer(&timer);
        KeClearEvent(&ext->PollPauseEvent);
        KeSetEvent(&ext->PollPausedEvent, IO_NO_INCREMENT, FALSE);
        break;
      }
      if (status != STATUS_WAIT_0 + 1) {
        KeCancelTimer(&timer);
        KeSetEvent(&ext->PollPausedEvent, IO_NO_INCREMENT, FALSE);
        break;
      }
      PollStep(device);
    }
  }
  KeCancelTimer(&timer);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

// The events are made non-signalled before the thread exists, because the thread waits on them at
// once.
NTSTATUS StartPollThread(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  for (PKEVENT e : {&ext->PollStopEvent, &ext->PollResumeEvent, &ext->PollPausedEvent,
                    &ext->PollPauseEvent})
    KeInitializeEvent(e, NotificationEvent, FALSE);
  WriteShared(ext->PollThreadStopped, FALSE);
  HANDLE handle;
  NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                         PollThread, device);
  if (!NT_SUCCESS(status)) {
    // A thread that never started is marked stopped, so Resume, Pause and Stop return at once.
    WriteShared(ext->PollThreadStopped, TRUE);
    return status;
  }
  PVOID thread = nullptr;
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr);
  ext->PollThread = static_cast<PETHREAD>(thread);
  ZwClose(handle);
  if (!NT_SUCCESS(status)) {
    // Cannot happen for a handle just made; end the thread rather than lose track of it.
    KeSetEvent(&ext->PollStopEvent, IO_NO_INCREMENT, FALSE);
    WriteShared(ext->PollThreadStopped, TRUE);
  }
  return status;
}

void ResumePolling(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  if (ReadShared(ext->PollThreadStopped)) return;
  WriteShared(ext->PollingActive, TRUE);
  // Clearing the error lets polls run again after an earlier failure.
  WriteShared(ext->DeviceError, FALSE);
  KeSetEvent(&ext->PollResumeEvent, IO_NO_INCREMENT, FALSE);
}

// Returns when the poll thread has acknowledged: no poll request is in flight then.
void PausePolling(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  if (ReadShared(ext->PollThreadStopped)) return;
  // PausePolling waits for the thread's acknowledgement, then clears it, so the next pause waits
  // for a fresh one.
  KeSetEvent(&ext->PollPauseEvent, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(&ext->PollPausedEvent, Executive, KernelMode, FALSE, nullptr);
  WriteShared(ext->PollingActive, FALSE);
  KeClearEvent(&ext->PollPausedEvent);
}

void StopPollThread(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  if (ReadShared(ext->PollThreadStopped)) return;
  KeSetEvent(&ext->PollStopEvent, IO_NO_INCREMENT, FALSE);
  // The flag is set before the wait so Resume and Pause no longer signal the thread. The thread
  // object becomes signalled when the thread terminates, and the reference taken at start is
  // dropped afterwards.
  WriteShared(ext->PollThreadStopped, TRUE);
  KeWaitForSingleObject(ext->PollThread, Executive, KernelMode, FALSE, nullptr);
  ObfDereferenceObject(ext->PollThread);
  ext->PollThread = nullptr;
}
