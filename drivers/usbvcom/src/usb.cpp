// URBs to the USB stack below: synchronous submission with the 5-second limit, descriptors,
// and the configuration of interface 2.
#include "usbvcom.h"

namespace {

constexpr ULONG kConfigurationBytes = 521;
constexpr ULONG kPipeTransferSize = 4096;
constexpr LONGLONG kUrbLimit100ns = 5LL * 1000 * 10000;

}  // namespace

// Called at PASSIVE_LEVEL. A request that does not come back within 5 s is cancelled and
// reported as STATUS_TIMEOUT (a success-class status).
NTSTATUS SubmitUrbSynchronous(PDEVICE_OBJECT device, PURB urb) {
  PDEVICE_EXTENSION ext = Extension(device);
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(ext->LowerDeviceObject->StackSize + 1), FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.Others.Argument1 = urb;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, SignalAndStop, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(ext->LowerDeviceObject, irp);
  if (status == STATUS_PENDING) {
    LARGE_INTEGER limit;
    limit.QuadPart = -kUrbLimit100ns;
    if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &limit) == STATUS_TIMEOUT) {
      IoCancelIrp(irp);
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
      status = STATUS_TIMEOUT;
    } else {
      status = irp->IoStatus.Status;
    }
  } else {
    status = irp->IoStatus.Status;
  }
  IoFreeIrp(irp);
  return status;
}

NTSTATUS GetDeviceDescriptor(PDEVICE_OBJECT device, UCHAR descriptor_type, PVOID buffer,
                             ULONG length) {
  auto* urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), POOL_TAG));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), descriptor_type, 0, 0,
                               buffer, nullptr, length, nullptr);
  NTSTATUS status = SubmitUrbSynchronous(device, urb);
  ExFreePool(urb);
  return status;
}

NTSTATUS ConfigureDevice(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  auto* config = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
      ExAllocatePoolWithTag(NonPagedPool, kConfigurationBytes, POOL_TAG));
  if (config == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(config, kConfigurationBytes);
  NTSTATUS status = GetDeviceDescriptor(device, USB_CONFIGURATION_DESCRIPTOR_TYPE, config,
                                        kConfigurationBytes);
  if (!NT_SUCCESS(status)) {
    ExFreePool(config);
    return status;
  }
  // The parse trusts wTotalLength; it must not reach past what was read.
  if (config->wTotalLength > kConfigurationBytes) config->wTotalLength = kConfigurationBytes;
  PUSB_INTERFACE_DESCRIPTOR interface_2 =
      USBD_ParseConfigurationDescriptorEx(config, config, 2, -1, -1, -1, -1);
  if (interface_2 == nullptr) {
    ExFreePool(config);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  USBD_INTERFACE_LIST_ENTRY list[2] = {{interface_2, nullptr}, {nullptr, nullptr}};
  PURB urb = USBD_CreateConfigurationRequestEx(config, list);
  if (urb == nullptr) {
    ExFreePool(config);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
  for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
    info->Pipes[i].MaximumTransferSize = kPipeTransferSize;
    info->Pipes[i].PipeFlags = 0;
  }
  status = SubmitUrbSynchronous(device, urb);
  if (NT_SUCCESS(status)) {
    for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
      const USBD_PIPE_INFORMATION& pipe = info->Pipes[i];
      if (pipe.PipeType != UsbdPipeTypeBulk || !USB_ENDPOINT_DIRECTION_OUT(pipe.EndpointAddress)) continue;
      auto* copy = static_cast<PUSBD_PIPE_INFORMATION>(
          ExAllocatePoolWithTag(NonPagedPool, sizeof(USBD_PIPE_INFORMATION), POOL_TAG));
      if (copy == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        break;
      }
      *copy = pipe;
      if (ext->BulkOutPipe != nullptr) ExFreePool(ext->BulkOutPipe);  // the last one wins
      ext->BulkOutPipe = copy;
    }
  }
  ExFreePool(urb);
  ExFreePool(config);
  return status;
}

// Select-configuration without a configuration: the device is deconfigured.
NTSTATUS DeconfigureDevice(PDEVICE_OBJECT device) {
  const USHORT size = static_cast<USHORT>(GET_SELECT_CONFIGURATION_REQUEST_SIZE(1, 1));
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, POOL_TAG));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  UsbBuildSelectConfigurationRequest(urb, size, nullptr);
  NTSTATUS status = SubmitUrbSynchronous(device, urb);
  ExFreePool(urb);
  return status;
}
