// The three request services of an open port (read, write, event wait): a queue under its
// spin lock, a semaphore released once per queued request, and a thread that serves them in
// order. Stopping a service ends its thread; what is still queued completes as cancelled.
#include "usbvcom.h"

namespace {

constexpr KPRIORITY kServicePriority = LOW_REALTIME_PRIORITY;
constexpr CCHAR kServedBoost = 1;

enum class Kind { kRead, kWrite, kWait };

struct Service {
  PLIST_ENTRY queue;
  PKSPIN_LOCK lock;
  PKSEMAPHORE semaphore;
  PETHREAD* thread;
  volatile BOOLEAN* stopped;
  PKEVENT stop;
  PKEVENT done;
};

Service Describe(PDEVICE_EXTENSION ext, Kind kind) {
  switch (kind) {
    case Kind::kRead:
      return {&ext->ReadQueue, &ext->ReadQueueLock, &ext->ReadSemaphore, &ext->ReadThread,
              &ext->ReadThreadStopped, &ext->ReadStopEvent, &ext->ReadDoneEvent};
    case Kind::kWrite:
      return {&ext->WriteQueue, &ext->WriteQueueLock, &ext->WriteSemaphore, &ext->WriteThread,
              &ext->WriteThreadStopped, &ext->WriteStopEvent, &ext->WriteDoneEvent};
    case Kind::kWait:
    default:
      return {&ext->WaitQueue, &ext->WaitQueueLock, &ext->WaitSemaphore, &ext->WaitThread,
              &ext->WaitThreadStopped, &ext->WaitStopEvent, &ext->WaitDoneEvent};
  }
}

// Requests reach the queues only through the read, write and wait dispatch routines; until a
// kind of request is served here it is refused.
void Serve(PDEVICE_OBJECT, Kind, PIRP irp) {
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void RunService(PDEVICE_OBJECT device, Kind kind) {
  PDEVICE_EXTENSION ext = Extension(device);
  Service s = Describe(ext, kind);
  KeSetPriorityThread(KeGetCurrentThread(), kServicePriority);
  for (;;) {
    PVOID objects[2] = {s.stop, s.semaphore};
    NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE,
                                               nullptr, nullptr);
    if (status != STATUS_WAIT_0 + 1) break;
    PLIST_ENTRY entry = ExInterlockedRemoveHeadList(s.queue, s.lock);
    if (entry != nullptr) Serve(device, kind, CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry));
  }
  while (PLIST_ENTRY entry = ExInterlockedRemoveHeadList(s.queue, s.lock)) {
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, kServedBoost);
  }
  KeSetEvent(s.done, IO_NO_INCREMENT, FALSE);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void ReadThread(PVOID context) { RunService(static_cast<PDEVICE_OBJECT>(context), Kind::kRead); }
void WriteThread(PVOID context) { RunService(static_cast<PDEVICE_OBJECT>(context), Kind::kWrite); }
void WaitThread(PVOID context) { RunService(static_cast<PDEVICE_OBJECT>(context), Kind::kWait); }

NTSTATUS StartService(PDEVICE_OBJECT device, Kind kind, PKSTART_ROUTINE routine) {
  PDEVICE_EXTENSION ext = Extension(device);
  Service s = Describe(ext, kind);
  KeInitializeSpinLock(s.lock);
  KeInitializeSemaphore(s.semaphore, 0, 0x7FFFFFFF);
  InitializeListHead(s.queue);
  KeInitializeEvent(s.done, NotificationEvent, FALSE);
  KeInitializeEvent(s.stop, NotificationEvent, FALSE);
  if (kind == Kind::kRead) __atomic_store_n(&ext->PendingReadCount, 0u, __ATOMIC_SEQ_CST);
  *s.stopped = FALSE;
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

void StopService(PDEVICE_OBJECT device, Kind kind) {
  Service s = Describe(Extension(device), kind);
  *s.stopped = TRUE;
  KeSetEvent(s.stop, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(s.done, Executive, KernelMode, FALSE, nullptr);
  if (*s.thread != nullptr) ObfDereferenceObject(*s.thread);
  *s.thread = nullptr;
}

}  // namespace

NTSTATUS StartReadThread(PDEVICE_OBJECT device) { return StartService(device, Kind::kRead, ReadThread); }
NTSTATUS StartWriteThread(PDEVICE_OBJECT device) { return StartService(device, Kind::kWrite, WriteThread); }
NTSTATUS StartWaitThread(PDEVICE_OBJECT device) { return StartService(device, Kind::kWait, WaitThread); }
void StopReadThread(PDEVICE_OBJECT device) { StopService(device, Kind::kRead); }
void StopWriteThread(PDEVICE_OBJECT device) { StopService(device, Kind::kWrite); }
void StopWaitThread(PDEVICE_OBJECT device) { StopService(device, Kind::kWait); }
