// Plug and Play: start, stop, removal. Every routine here runs at PASSIVE_LEVEL in the PnP
// manager's thread and may block.
#include "usbvcom.h"

namespace {

NTSTATUS PassDown(PDEVICE_EXTENSION ext, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(ext->LowerDeviceObject, irp);
}

// Waits until every counted request has left, then releases what the device holds. No
// service starts again from here on; a wait-wake request held below is cancelled, since it
// keeps a count that nothing else would give back.
void RemovalSequence(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  SetServicesEnabled(device, FALSE);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->OutstandingIoLock);
  WriteShared(ext->Started, FALSE);
  WriteShared(ext->Removed, TRUE);
  // WaitWake clears it under this lock before completing the request: it is still valid here.
  if (ext->WaitWakeIrp != nullptr) IoCancelIrp(ext->WaitWakeIrp);
  KeReleaseSpinLock(&ext->OutstandingIoLock, old);
  if (ReadShared(ext->PollingActive)) PausePolling(device);
  IoDecrement(device);  // this request's count
  IoDecrement(device);  // the one held since AddDevice
  KeWaitForSingleObject(&ext->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
  StopDevice(device, FALSE);
  RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, SERIALCOMM_PATH, ext->DeviceName);
}

void FreeResources(PDEVICE_EXTENSION ext) {
  PUSBD_PIPE_INFORMATION pipe = ReplaceBulkOutPipe(ext, nullptr);
  if (pipe != nullptr) ExFreePool(pipe);
  if (ext->DeviceDescriptor != nullptr) ExFreePool(ext->DeviceDescriptor);
  ext->DeviceDescriptor = nullptr;
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->RxLock);
  PUCHAR ring = ext->RxBuffer;
  ext->RxBuffer = ext->RxBufferEnd = nullptr;
  ext->RxReadIndex = 0;
  ext->RxWriteIndex = 0;
  WriteShared(ext->RxCount, 0);
  KeReleaseSpinLock(&ext->RxLock, old);
  if (ring != nullptr) ExFreePool(ring);
}

}  // namespace

NTSTATUS ForwardAndWait(PDEVICE_OBJECT device, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SignalAndStop, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(Extension(device)->LowerDeviceObject, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

NTSTATUS QueryCapabilities(PDEVICE_OBJECT physical_device, PDEVICE_CAPABILITIES capabilities) {
  RtlZeroMemory(capabilities, sizeof(DEVICE_CAPABILITIES));
  capabilities->Size = sizeof(DEVICE_CAPABILITIES);
  capabilities->Version = 1;
  capabilities->Address = capabilities->UINumber = 0xFFFFFFFFu;
  PIRP irp = IoAllocateIrp(physical_device->StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
  next->Parameters.DeviceCapabilities.Capabilities = capabilities;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, SignalAndStop, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(physical_device, irp);
  if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return status;
}

// After the lower drivers accepted the start. A failure leaves nothing allocated.
NTSTATUS StartDevice(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->PipeLock);
  ext->BulkOutPipe = nullptr;
  ext->PipeResetDue = FALSE;
  KeReleaseSpinLock(&ext->PipeLock, old);
  USBD_VERSION_INFORMATION version;
  USBD_GetUSBDIVersion(&version);

  auto* descriptor = static_cast<PUSB_DEVICE_DESCRIPTOR>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(USB_DEVICE_DESCRIPTOR), POOL_TAG));
  if (descriptor == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = GetDeviceDescriptor(device, USB_DEVICE_DESCRIPTOR_TYPE, descriptor,
                                        sizeof(USB_DEVICE_DESCRIPTOR));
  if (!NT_SUCCESS(status)) {
    ExFreePool(descriptor);
    return status;
  }
  ext->DeviceDescriptor = descriptor;

  status = ConfigureDevice(device);
  if (NT_SUCCESS(status)) {
    old = KeAcquireSpinLockRaiseToDpc(&ext->RxLock);
    ext->RxReadIndex = 0;
    ext->RxWriteIndex = 0;
    WriteShared(ext->RxCount, 0);
    KeReleaseSpinLock(&ext->RxLock, old);
    WriteShared(ext->DevicePending, 0);
    status = ReadDeviceSettings(ext);
  }
  if (NT_SUCCESS(status)) {
    auto* ring = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, ext->RxBufferSize, POOL_TAG));
    if (ring == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      old = KeAcquireSpinLockRaiseToDpc(&ext->RxLock);
      ext->RxBuffer = ring;
      ext->RxBufferEnd = ring + ext->RxBufferSize;
      KeReleaseSpinLock(&ext->RxLock, old);
    }
  }
  if (NT_SUCCESS(status)) status = StartPollThread(device);
  if (!NT_SUCCESS(status)) {
    FreeResources(ext);
    return status;
  }
  SetStarted(ext, TRUE);
  SetServicesEnabled(device, TRUE);
  ResumePolling(device);
  return STATUS_SUCCESS;
}

// Called at PASSIVE_LEVEL by stop and removal with no counted request left in the driver.
// The services are stopped and kept from starting again (a read or write that passed its
// dispatch check just before would otherwise restart one) before anything is freed.
NTSTATUS StopDevice(PDEVICE_OBJECT device, BOOLEAN deconfigure) {
  PDEVICE_EXTENSION ext = Extension(device);
  if (ReadShared(ext->PollingActive)) PausePolling(device);  // the thread ends only from its idle state
  StopPollThread(device);
  AcquireServiceLock(ext);
  ext->ServicesEnabled = FALSE;
  StopServicesLocked(device, true, true, true);
  ReleaseServiceLock(ext);
  NTSTATUS status = STATUS_SUCCESS;
  if (deconfigure) {
    status = DeconfigureDevice(device);
    if (NT_SUCCESS(status)) SetStarted(ext, FALSE);
  }
  FreeResources(ext);
  return status;
}

void DeleteDeviceObject(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  IoDetachDevice(ext->LowerDeviceObject);
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, ext->SymbolicLinkName);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(device);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  IoIncrement(device);
  NTSTATUS status;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = ForwardAndWait(device, irp);
      if (status == STATUS_SUCCESS) status = StartDevice(device);
      irp->IoStatus.Status = status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(ext, irp);
      break;
    case IRP_MN_REMOVE_DEVICE:
      RemovalSequence(device);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(ext, irp);
      DeleteDeviceObject(device);
      return status;  // the count went with the removal
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_INTERFACE:
      status = ForwardAndWait(device, irp);
      irp->IoStatus.Status = status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      break;
    case IRP_MN_STOP_DEVICE:
      if (ReadShared(ext->PollingActive)) PausePolling(device);
      StopDevice(device, TRUE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(ext, irp);
      break;
    case IRP_MN_QUERY_RESOURCE_REQUIREMENTS:
    case IRP_MN_FILTER_RESOURCE_REQUIREMENTS:
      status = PassDown(ext, irp);
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      WriteShared(ext->SurpriseRemoved, TRUE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      if (PortIsOpen(ext)) {
        RemovalSequence(device);
        status = PassDown(ext, irp);
        DeleteDeviceObject(device);
        return status;
      }
      status = PassDown(ext, irp);
      break;
    default:
      irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
      status = PassDown(ext, irp);
      break;
  }
  IoDecrement(device);
  return status;
}
