// The three request services of an open port (read, write, event wait): a queue under its
// spin lock, a semaphore released once per queued request, and a thread that serves them in
// order. Stopping a service ends its thread; what is still queued completes as cancelled.
//
// Cancellation (our addition): a queued request carries a cancel routine that takes it out of
// its queue and completes it; the request being served carries one that signals the service's
// kick event, which every wait of the serving code watches.
#include "usbvcom.h"

namespace {

constexpr KPRIORITY kServicePriority = LOW_REALTIME_PRIORITY;

struct Service {
  PLIST_ENTRY queue;
  PKSPIN_LOCK lock;
  PKSEMAPHORE semaphore;
  PETHREAD* thread;
  volatile BOOLEAN* stopped;
  PKEVENT stop;
  PKEVENT done;
  PKEVENT kick;
};

Service Describe(PDEVICE_EXTENSION ext, ServiceKind kind) {
  switch (kind) {
    case ServiceKind::kRead:
      return {&ext->ReadQueue, &ext->ReadQueueLock, &ext->ReadSemaphore, &ext->ReadThread,
              &ext->ReadThreadStopped, &ext->ReadStopEvent, &ext->ReadDoneEvent,
              &ext->ReadKickEvent};
    case ServiceKind::kWrite:
      return {&ext->WriteQueue, &ext->WriteQueueLock, &ext->WriteSemaphore, &ext->WriteThread,
              &ext->WriteThreadStopped, &ext->WriteStopEvent, &ext->WriteDoneEvent,
              &ext->WriteKickEvent};
    case ServiceKind::kWait:
    default:
      return {&ext->WaitQueue, &ext->WaitQueueLock, &ext->WaitSemaphore, &ext->WaitThread,
              &ext->WaitThreadStopped, &ext->WaitStopEvent, &ext->WaitDoneEvent,
              &ext->WaitKickEvent};
  }
}

ServiceKind KindOf(PIRP irp) {
  switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_READ:
      return ServiceKind::kRead;
    case IRP_MJ_WRITE:
      return ServiceKind::kWrite;
    default:
      return ServiceKind::kWait;
  }
}

void AcquireServiceLock(PDEVICE_EXTENSION ext) {
  KeWaitForSingleObject(&ext->ServiceLock, Executive, KernelMode, FALSE, nullptr);
}
void ReleaseServiceLock(PDEVICE_EXTENSION ext) {
  KeReleaseSemaphore(&ext->ServiceLock, IO_NO_INCREMENT, 1, FALSE);
}

void ReadLeft(PDEVICE_EXTENSION ext) {
  __atomic_sub_fetch(&ext->PendingReadCount, 1u, __ATOMIC_SEQ_CST);
}

void CompleteCancelled(PDEVICE_EXTENSION ext, PIRP irp) {
  const bool read = KindOf(irp) == ServiceKind::kRead;
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, kServedBoost);
  if (read) ReadLeft(ext);
}

// Cancel routine of a queued request; entered with the cancel spin lock held.
void CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  PDEVICE_EXTENSION ext = Extension(device);
  Service s = Describe(ext, KindOf(irp));
  KIRQL old = KeAcquireSpinLockRaiseToDpc(s.lock);
  // A request the thread took off the queue meanwhile has a self-linked entry: harmless.
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(s.lock, old);
  CompleteCancelled(ext, irp);
}

// Cancel routine of the request being served: its serving code sees the kick and ends it.
void CancelServing(PDEVICE_OBJECT device, PIRP irp) {
  // Signalled before the cancel spin lock goes, so that CompleteServed (which passes through
  // that lock) knows no late kick can reach the next request served.
  KeSetEvent(Describe(Extension(device), KindOf(irp)).kick, IO_NO_INCREMENT, FALSE);
  IoReleaseCancelSpinLock(irp->CancelIrql);
}

// The head of the queue, or null when it is empty or its head is being cancelled (the cancel
// routine completes that one; its semaphore count wakes the thread once more, harmlessly).
PIRP Dequeue(const Service& s) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(s.lock);
  if (IsListEmpty(s.queue)) {
    KeReleaseSpinLock(s.lock, old);
    return nullptr;
  }
  PLIST_ENTRY entry = RemoveHeadList(s.queue);
  InitializeListHead(entry);
  PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
  const bool mine = IoSetCancelRoutine(irp, nullptr) != nullptr;
  KeReleaseSpinLock(s.lock, old);
  return mine ? irp : nullptr;
}

void Serve(PDEVICE_OBJECT device, ServiceKind kind, const Service& s, PIRP irp) {
  KeClearEvent(s.kick);
  IoSetCancelRoutine(irp, CancelServing);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    CompleteCancelled(Extension(device), irp);
    return;
  }
  switch (kind) {
    case ServiceKind::kRead:
      ServeRead(device, irp);
      break;
    case ServiceKind::kWrite:
      ServeWrite(device, irp);
      break;
    case ServiceKind::kWait:
      ServeWait(device, irp);
      break;
  }
}

void RunService(PDEVICE_OBJECT device, ServiceKind kind) {
  PDEVICE_EXTENSION ext = Extension(device);
  Service s = Describe(ext, kind);
  KeSetPriorityThread(KeGetCurrentThread(), kServicePriority);
  for (;;) {
    PVOID objects[2] = {s.stop, s.semaphore};
    NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE,
                                               nullptr, nullptr);
    if (status != STATUS_WAIT_0 + 1) break;
    if (PIRP irp = Dequeue(s)) Serve(device, kind, s, irp);
  }
  while (PIRP irp = Dequeue(s)) CompleteCancelled(ext, irp);
  KeSetEvent(s.done, IO_NO_INCREMENT, FALSE);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void ReadThread(PVOID context) { RunService(static_cast<PDEVICE_OBJECT>(context), ServiceKind::kRead); }
void WriteThread(PVOID context) { RunService(static_cast<PDEVICE_OBJECT>(context), ServiceKind::kWrite); }
void WaitThread(PVOID context) { RunService(static_cast<PDEVICE_OBJECT>(context), ServiceKind::kWait); }

NTSTATUS StartService(PDEVICE_OBJECT device, ServiceKind kind) {
  PDEVICE_EXTENSION ext = Extension(device);
  Service s = Describe(ext, kind);
  KeInitializeSpinLock(s.lock);
  KeInitializeSemaphore(s.semaphore, 0, 0x7FFFFFFF);
  InitializeListHead(s.queue);
  KeInitializeEvent(s.done, NotificationEvent, FALSE);
  KeInitializeEvent(s.stop, NotificationEvent, FALSE);
  KeInitializeEvent(s.kick, NotificationEvent, FALSE);
  if (kind == ServiceKind::kRead) __atomic_store_n(&ext->PendingReadCount, 0u, __ATOMIC_SEQ_CST);
  *s.stopped = FALSE;
  PKSTART_ROUTINE routine = kind == ServiceKind::kRead    ? ReadThread
                            : kind == ServiceKind::kWrite ? WriteThread
                                                          : WaitThread;
  HANDLE handle;
  NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                         routine, device);
  if (!NT_SUCCESS(status)) {
    *s.stopped = TRUE;
    return status;
  }
  PVOID thread = nullptr;
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr);
  *s.thread = static_cast<PETHREAD>(thread);
  ZwClose(handle);
  return status;
}

// Only called when the stopped flag is clear, under ServiceLock.
void StopService(PDEVICE_OBJECT device, ServiceKind kind) {
  Service s = Describe(Extension(device), kind);
  *s.stopped = TRUE;
  KeSetEvent(s.stop, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(s.done, Executive, KernelMode, FALSE, nullptr);
  if (*s.thread != nullptr) ObfDereferenceObject(*s.thread);
  *s.thread = nullptr;
}

}  // namespace

NTSTATUS StartReadThread(PDEVICE_OBJECT device) { return StartService(device, ServiceKind::kRead); }
NTSTATUS StartWriteThread(PDEVICE_OBJECT device) { return StartService(device, ServiceKind::kWrite); }
NTSTATUS StartWaitThread(PDEVICE_OBJECT device) { return StartService(device, ServiceKind::kWait); }
void StopReadThread(PDEVICE_OBJECT device) { StopService(device, ServiceKind::kRead); }
void StopWriteThread(PDEVICE_OBJECT device) { StopService(device, ServiceKind::kWrite); }
void StopWaitThread(PDEVICE_OBJECT device) { StopService(device, ServiceKind::kWait); }

void StopServices(PDEVICE_OBJECT device, bool wait, bool write, bool read) {
  PDEVICE_EXTENSION ext = Extension(device);
  AcquireServiceLock(ext);
  if (wait && !ext->WaitThreadStopped) StopWaitThread(device);
  if (write && !ext->WriteThreadStopped) StopWriteThread(device);
  if (read && !ext->ReadThreadStopped) StopReadThread(device);
  ReleaseServiceLock(ext);
}

NTSTATUS StartPortServices(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  AcquireServiceLock(ext);
  NTSTATUS status = StartReadThread(device);
  if (NT_SUCCESS(status)) status = StartWriteThread(device);
  if (NT_SUCCESS(status)) status = StartWaitThread(device);
  ReleaseServiceLock(ext);
  return status;
}

// A service ended by a set-wait-mask, or by StopDevice while the port stayed open, is started
// again here, so a request issued afterwards is served rather than left queued forever.
NTSTATUS QueueRequest(PDEVICE_OBJECT device, ServiceKind kind, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  Service s = Describe(ext, kind);
  AcquireServiceLock(ext);
  if (*s.stopped) {
    NTSTATUS status = ext->PortOpen ? StartService(device, kind) : STATUS_DELETE_PENDING;
    if (!NT_SUCCESS(status)) {
      ReleaseServiceLock(ext);
      return status;
    }
  }
  IoMarkIrpPending(irp);
  if (kind == ServiceKind::kRead) __atomic_add_fetch(&ext->PendingReadCount, 1u, __ATOMIC_SEQ_CST);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(s.lock);
  IoSetCancelRoutine(irp, CancelQueued);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    KeReleaseSpinLock(s.lock, old);
    ReleaseServiceLock(ext);
    CompleteCancelled(ext, irp);
    return STATUS_PENDING;
  }
  InsertTailList(s.queue, &irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(s.lock, old);
  KeReleaseSemaphore(s.semaphore, IO_NO_INCREMENT, 1, FALSE);
  ReleaseServiceLock(ext);
  return STATUS_PENDING;
}

void CompleteServed(PIRP irp, NTSTATUS status, ULONG_PTR information, CCHAR boost) {
  if (IoSetCancelRoutine(irp, nullptr) == nullptr) {
    // CancelServing is running: let it get past its last look at the request.
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    IoReleaseCancelSpinLock(irql);
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, boost);
}
