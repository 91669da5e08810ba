// The three request services of an open port (read, write, event wait): a cancel-safe queue
// over a list under its spin lock, a semaphore released once per queued request, and a thread
// that serves them in order. Stopping a service ends its thread; what is still queued
// completes as cancelled.
//
// ServiceLock orders every start and stop of a service with every insertion: a request is
// queued only while ServicesEnabled and PortOpen hold, onto a service that runs (restarted
// first if it has ended). So no request is left behind in the queue of a stopped service, and
// no service starts again on a device that is being stopped or removed.
//
// Cancellation (our addition): a queued request carries the queue's cancel routine (IoCsq); the
// request being served carries one that signals the service's kick event, which every wait of
// the serving code watches.
#include "usbvcom.h"

namespace {

struct Service {
  PLIST_ENTRY queue;
  PKSPIN_LOCK lock;
  PIO_CSQ csq;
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
      return {&ext->ReadQueue, &ext->ReadQueueLock, &ext->ReadCsq, &ext->ReadSemaphore,
              &ext->ReadThread, &ext->ReadThreadStopped, &ext->ReadStopEvent, &ext->ReadDoneEvent,
              &ext->ReadKickEvent};
    case ServiceKind::kWrite:
      return {&ext->WriteQueue, &ext->WriteQueueLock, &ext->WriteCsq, &ext->WriteSemaphore,
              &ext->WriteThread, &ext->WriteThreadStopped, &ext->WriteStopEvent,
              &ext->WriteDoneEvent, &ext->WriteKickEvent};
    case ServiceKind::kWait:
    default:
      return {&ext->WaitQueue, &ext->WaitQueueLock, &ext->WaitCsq, &ext->WaitSemaphore,
              &ext->WaitThread, &ext->WaitThreadStopped, &ext->WaitStopEvent, &ext->WaitDoneEvent,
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

// Completes a request that was queued or about to be served as cancelled. A read gives its
// count back first, so a read issued in answer to this completion is not held up by it.
void CompleteCancelled(PDEVICE_EXTENSION ext, PIRP irp) {
  if (KindOf(irp) == ServiceKind::kRead)
    __atomic_sub_fetch(&ext->PendingReadCount, 1u, __ATOMIC_SEQ_CST);
  CompleteNow(irp, STATUS_CANCELLED, 0, kServedBoost);
}

// ---- The queues' callbacks (IoCsq), one set per service ----

template <ServiceKind K>
PDEVICE_EXTENSION Owner(PIO_CSQ csq) {
  if constexpr (K == ServiceKind::kRead) return CONTAINING_RECORD(csq, DEVICE_EXTENSION, ReadCsq);
  if constexpr (K == ServiceKind::kWrite) return CONTAINING_RECORD(csq, DEVICE_EXTENSION, WriteCsq);
  if constexpr (K == ServiceKind::kWait) return CONTAINING_RECORD(csq, DEVICE_EXTENSION, WaitCsq);
}

template <ServiceKind K>
void CsqInsert(PIO_CSQ csq, PIRP irp) {
  InsertTailList(Describe(Owner<K>(csq), K).queue, &irp->Tail.Overlay.ListEntry);
}

template <ServiceKind K>
void CsqRemove(PIO_CSQ, PIRP irp) {
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
}

template <ServiceKind K>
PIRP CsqPeekNext(PIO_CSQ csq, PIRP irp, PVOID) {
  PLIST_ENTRY head = Describe(Owner<K>(csq), K).queue;
  PLIST_ENTRY next = irp == nullptr ? head->Flink : irp->Tail.Overlay.ListEntry.Flink;
  return next == head ? nullptr : CONTAINING_RECORD(next, IRP, Tail.Overlay.ListEntry);
}

template <ServiceKind K>
void CsqAcquireLock(PIO_CSQ csq, PKIRQL irql) {
  *irql = KeAcquireSpinLockRaiseToDpc(Describe(Owner<K>(csq), K).lock);
}

template <ServiceKind K>
void CsqReleaseLock(PIO_CSQ csq, KIRQL irql) {
  KeReleaseSpinLock(Describe(Owner<K>(csq), K).lock, irql);
}

template <ServiceKind K>
void CsqCompleteCanceled(PIO_CSQ csq, PIRP irp) {
  CompleteCancelled(Owner<K>(csq), irp);
}

template <ServiceKind K>
void InitializeQueue(PDEVICE_EXTENSION ext) {
  Service s = Describe(ext, K);
  KeInitializeSpinLock(s.lock);
  InitializeListHead(s.queue);
  IoCsqInitialize(s.csq, CsqInsert<K>, CsqRemove<K>, CsqPeekNext<K>, CsqAcquireLock<K>,
                  CsqReleaseLock<K>, CsqCompleteCanceled<K>);
}

// ---- Serving ----

// Cancel routine of the request being served: its serving code sees the kick and ends it.
void CancelServing(PDEVICE_OBJECT device, PIRP irp) {
  // Signalled before the cancel spin lock goes, so that CompleteServed (which passes through
  // that lock) knows no late kick can reach the next request served.
  KeSetEvent(Describe(Extension(device), KindOf(irp)).kick, IO_NO_INCREMENT, FALSE);
  IoReleaseCancelSpinLock(irp->CancelIrql);
}

// True when a wait ended without event because the service was stopped.
bool Serve(PDEVICE_OBJECT device, ServiceKind kind, const Service& s, PIRP irp) {
  KeClearEvent(s.kick);
  IoSetCancelRoutine(irp, CancelServing);
  if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    CompleteCancelled(Extension(device), irp);
    return false;
  }
  switch (kind) {
    case ServiceKind::kRead:
      ServeRead(device, irp);
      return false;
    case ServiceKind::kWrite:
      ServeWrite(device, irp);
      return false;
    case ServiceKind::kWait:
      return ServeWait(device, irp);
  }
  return false;
}

// The service thread. A semaphore count whose request was cancelled in the queue wakes the
// thread once more and finds nothing (or the next request), which is harmless.
void RunService(PDEVICE_OBJECT device, ServiceKind kind) {
  PDEVICE_EXTENSION ext = Extension(device);
  Service s = Describe(ext, kind);
  KeSetPriorityThread(KeGetCurrentThread(), kServicePriority);
  bool endedWait = false;  // a wait served when the stop came ended without event
  for (;;) {
    PVOID objects[2] = {s.stop, s.semaphore};
    NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE,
                                               nullptr, nullptr);
    if (status != STATUS_WAIT_0 + 1) break;
    if (PIRP irp = IoCsqRemoveNextIrp(s.csq, nullptr)) endedWait |= Serve(device, kind, s, irp);
  }
  // A stop ends the oldest outstanding wait without event, as served, even when this thread
  // has not yet taken it from the queue: whether it had is a matter of scheduling that the
  // issuer cannot see, and the issuer of a single wait must get the same answer either way.
  // It ends at once (the stop event is set); only the waits behind it are cancelled.
  if (kind == ServiceKind::kWait && !endedWait)
    if (PIRP irp = IoCsqRemoveNextIrp(s.csq, nullptr)) Serve(device, kind, s, irp);
  // Requests whose cancel routine is running are passed over: each completes through it.
  while (PIRP irp = IoCsqRemoveNextIrp(s.csq, nullptr)) CompleteCancelled(ext, irp);
  KeSetEvent(s.done, IO_NO_INCREMENT, FALSE);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void ReadThread(PVOID context) { RunService(static_cast<PDEVICE_OBJECT>(context), ServiceKind::kRead); }
void WriteThread(PVOID context) { RunService(static_cast<PDEVICE_OBJECT>(context), ServiceKind::kWrite); }
void WaitThread(PVOID context) { RunService(static_cast<PDEVICE_OBJECT>(context), ServiceKind::kWait); }

// ServiceLock held. The queue and its lock stay as they are: they were set up by AddDevice,
// and a request cancelled while the service was down may still be on its way out of the queue.
// PendingReadCount is not reset for the same reason; every read gives its count back once.
NTSTATUS StartService(PDEVICE_OBJECT device, ServiceKind kind) {
  PDEVICE_EXTENSION ext = Extension(device);
  Service s = Describe(ext, kind);
  KeInitializeSemaphore(s.semaphore, 0, 0x7FFFFFFF);
  KeInitializeEvent(s.done, NotificationEvent, FALSE);
  KeInitializeEvent(s.stop, NotificationEvent, FALSE);
  KeInitializeEvent(s.kick, NotificationEvent, FALSE);
  WriteShared(*s.stopped, FALSE);
  PKSTART_ROUTINE routine = kind == ServiceKind::kRead    ? ReadThread
                            : kind == ServiceKind::kWrite ? WriteThread
                                                          : WaitThread;
  HANDLE handle;
  NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                         routine, device);
  if (!NT_SUCCESS(status)) {
    WriteShared(*s.stopped, TRUE);
    return status;
  }
  PVOID thread = nullptr;
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr);
  *s.thread = static_cast<PETHREAD>(thread);
  ZwClose(handle);
  return status;
}

// ServiceLock held; only called when the stopped flag is clear. Returns once the thread has
// ended, not only once it has signalled its done event.
void StopService(PDEVICE_OBJECT device, ServiceKind kind) {
  Service s = Describe(Extension(device), kind);
  WriteShared(*s.stopped, TRUE);
  KeSetEvent(s.stop, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(s.done, Executive, KernelMode, FALSE, nullptr);
  if (*s.thread != nullptr) {
    KeWaitForSingleObject(*s.thread, Executive, KernelMode, FALSE, nullptr);
    ObfDereferenceObject(*s.thread);
  }
  *s.thread = nullptr;
}

}  // namespace

void InitializeServiceQueues(PDEVICE_EXTENSION ext) {
  InitializeQueue<ServiceKind::kRead>(ext);
  InitializeQueue<ServiceKind::kWrite>(ext);
  InitializeQueue<ServiceKind::kWait>(ext);
}

NTSTATUS StartReadThread(PDEVICE_OBJECT device) { return StartService(device, ServiceKind::kRead); }
NTSTATUS StartWriteThread(PDEVICE_OBJECT device) { return StartService(device, ServiceKind::kWrite); }
NTSTATUS StartWaitThread(PDEVICE_OBJECT device) { return StartService(device, ServiceKind::kWait); }
void StopReadThread(PDEVICE_OBJECT device) { StopService(device, ServiceKind::kRead); }
void StopWriteThread(PDEVICE_OBJECT device) { StopService(device, ServiceKind::kWrite); }
void StopWaitThread(PDEVICE_OBJECT device) { StopService(device, ServiceKind::kWait); }

void AcquireServiceLock(PDEVICE_EXTENSION ext) {
  KeWaitForSingleObject(&ext->ServiceLock, Executive, KernelMode, FALSE, nullptr);
}

void ReleaseServiceLock(PDEVICE_EXTENSION ext) {
  KeReleaseSemaphore(&ext->ServiceLock, IO_NO_INCREMENT, 1, FALSE);
}

void StopServicesLocked(PDEVICE_OBJECT device, bool wait, bool write, bool read) {
  PDEVICE_EXTENSION ext = Extension(device);
  if (wait && !ext->WaitThreadStopped) StopWaitThread(device);
  if (write && !ext->WriteThreadStopped) StopWriteThread(device);
  if (read && !ext->ReadThreadStopped) StopReadThread(device);
}

void StopServices(PDEVICE_OBJECT device, bool wait, bool write, bool read) {
  PDEVICE_EXTENSION ext = Extension(device);
  AcquireServiceLock(ext);
  StopServicesLocked(device, wait, write, read);
  ReleaseServiceLock(ext);
}

void SetServicesEnabled(PDEVICE_OBJECT device, BOOLEAN enabled) {
  PDEVICE_EXTENSION ext = Extension(device);
  AcquireServiceLock(ext);
  ext->ServicesEnabled = enabled;
  ReleaseServiceLock(ext);
}

void EndWaits(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  AcquireServiceLock(ext);
  if (ext->WaitPending) {
    // The wait being served ends with no event, the queued ones as cancelled; the next wait
    // starts the service again.
    StopServicesLocked(device, true, false, false);
    WriteShared(ext->WaitPending, FALSE);
  }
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
  NTSTATUS status = STATUS_SUCCESS;
  if (!ext->ServicesEnabled || !PortIsOpen(ext))
    status = STATUS_DELETE_PENDING;
  else if (*s.stopped)
    status = StartService(device, kind);
  if (NT_SUCCESS(status)) {
    if (kind == ServiceKind::kRead) __atomic_add_fetch(&ext->PendingReadCount, 1u, __ATOMIC_SEQ_CST);
    if (kind == ServiceKind::kWait) WriteShared(ext->WaitPending, TRUE);
    IoCsqInsertIrp(s.csq, irp, nullptr);  // a request cancelled meanwhile completes here
    KeReleaseSemaphore(s.semaphore, IO_NO_INCREMENT, 1, FALSE);
    status = STATUS_PENDING;
  }
  ReleaseServiceLock(ext);
  return status;
}

void CompleteServed(PIRP irp, NTSTATUS status, ULONG_PTR information, CCHAR boost) {
  if (IoSetCancelRoutine(irp, nullptr) == nullptr) {
    // CancelServing is running: let it get past its last look at the request.
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    IoReleaseCancelSpinLock(irql);
  }
  CompleteNow(irp, status, information, boost);
}
