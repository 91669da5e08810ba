// URBs to the USB stack below: synchronous submission with the 5-second limit, descriptors,
// and the configuration of interface 2.
#include "usbvcom.h"

namespace {

constexpr ULONG kConfigurationBytes = 521;
constexpr ULONG kPipeTransferSize = 4096;
constexpr LONGLONG kUrbLimit100ns = 5LL * 1000 * 10000;
constexpr ULONG kBulkChunk = 4096;
constexpr ULONGLONG kDefaultWriteBudgetMs = 10000;
constexpr LONGLONG kLeastBudgetForTransfer100ns = 200LL * 10000;

// Which event ended a transfer early (SubmitUrb).
enum class EndedBy { kNothing, kFirst, kSecond };

// Sends the URB down and waits for it at most `limit_100ns`, or until one of the `ends`
// events (may be null) is signalled. Either way a request still out then is cancelled and
// waited for; the result is STATUS_TIMEOUT for the limit, and the request's own status (usually
// STATUS_CANCELLED) after an end event, which *ended tells.
NTSTATUS SubmitUrb(PDEVICE_OBJECT device, PURB urb, LONGLONG limit_100ns, PKEVENT end1,
                   PKEVENT end2, EndedBy* ended) {
  PDEVICE_EXTENSION ext = Extension(device);
  if (ended != nullptr) *ended = EndedBy::kNothing;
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
    limit.QuadPart = -limit_100ns;
    PVOID objects[3] = {&done, end1, end2};
    ULONG count = end1 == nullptr ? 1 : end2 == nullptr ? 2 : 3;
    NTSTATUS woke = KeWaitForMultipleObjects(count, objects, WaitAny, Executive, KernelMode, FALSE,
                                             &limit, nullptr);
    if (woke != STATUS_WAIT_0) {
      IoCancelIrp(irp);
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
      if (woke == STATUS_TIMEOUT) {
        status = STATUS_TIMEOUT;
      } else {
        status = irp->IoStatus.Status;
        if (ended != nullptr) *ended = woke == STATUS_WAIT_0 + 1 ? EndedBy::kFirst : EndedBy::kSecond;
      }
    } else {
      status = irp->IoStatus.Status;
    }
  } else {
    status = irp->IoStatus.Status;
  }
  IoFreeIrp(irp);
  return status;
}

}  // namespace

// Called at PASSIVE_LEVEL. A request that does not come back within 5 s is cancelled and
// reported as STATUS_TIMEOUT (a success-class status).
NTSTATUS SubmitUrbSynchronous(PDEVICE_OBJECT device, PURB urb) {
  return SubmitUrb(device, urb, kUrbLimit100ns, nullptr, nullptr, nullptr);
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

PUSBD_PIPE_INFORMATION ReplaceBulkOutPipe(PDEVICE_EXTENSION ext, PUSBD_PIPE_INFORMATION pipe) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->PipeLock);
  PUSBD_PIPE_INFORMATION replaced = ext->BulkOutPipe;
  ext->BulkOutPipe = pipe;
  ext->PipeResetDue = FALSE;
  KeReleaseSpinLock(&ext->PipeLock, old);
  return replaced;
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
  PUSBD_PIPE_INFORMATION found = nullptr;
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
      if (found != nullptr) ExFreePool(found);  // the last one wins
      found = copy;
    }
  }
  ExFreePool(urb);
  ExFreePool(config);
  if (found != nullptr) {
    PUSBD_PIPE_INFORMATION replaced = ReplaceBulkOutPipe(ext, found);
    if (replaced != nullptr) ExFreePool(replaced);
  }
  // Nothing could be written without the pipe: the start fails rather than every write.
  if (NT_SUCCESS(status) && found == nullptr) status = STATUS_DEVICE_CONFIGURATION_ERROR;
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

namespace {

// A clear-stall of the bulk OUT pipe, waited for at most `limit_100ns` and ended early by a
// stop of the write service.
NTSTATUS ResetBulkOutPipe(PDEVICE_OBJECT device, USBD_PIPE_HANDLE pipe, LONGLONG limit_100ns) {
  auto* urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_PIPE_REQUEST), POOL_TAG));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(urb, sizeof(_URB_PIPE_REQUEST));
  urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  urb->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
  urb->UrbPipeRequest.PipeHandle = pipe;
  NTSTATUS status = SubmitUrb(device, urb, limit_100ns, &Extension(device)->WriteStopEvent, nullptr,
                              nullptr);
  ExFreePool(urb);
  return status;
}

// What a write needs of the pipe, copied under PipeLock: the configuration may be replaced or
// freed by a start or stop while the write runs.
bool TakePipe(PDEVICE_EXTENSION ext, USBD_PIPE_HANDLE* pipe, bool* reset_due) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->PipeLock);
  const bool present = ext->BulkOutPipe != nullptr;
  if (present) *pipe = ext->BulkOutPipe->PipeHandle;
  *reset_due = ext->PipeResetDue != FALSE;
  KeReleaseSpinLock(&ext->PipeLock, old);
  return present;
}

void SetPipeResetDue(PDEVICE_EXTENSION ext, USBD_PIPE_HANDLE pipe, BOOLEAN due) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->PipeLock);
  if (ext->BulkOutPipe != nullptr && ext->BulkOutPipe->PipeHandle == pipe) ext->PipeResetDue = due;
  KeReleaseSpinLock(&ext->PipeLock, old);
}

}  // namespace

// Called by the write thread at PASSIVE_LEVEL. The budget is WriteTotalTimeoutConstant when
// either write time-out is set (the multiplier only selects it), else 10 s; a transfer starts
// only with at least 200 ms of it left. A cancel of the write or a stop of the write service
// ends the transfer in flight: STATUS_CANCELLED with the bytes sent before it, at once; the
// pipe reset that a cancelled transfer needs goes ahead of the next write's first transfer,
// within that write's budget. A transfer the USB stack cancelled by itself is followed by the
// reset straight away, whose status the write reports.
NTSTATUS BulkWrite(PDEVICE_OBJECT device, PUCHAR bytes, ULONG length, PULONG written) {
  PDEVICE_EXTENSION ext = Extension(device);
  USBD_PIPE_HANDLE pipe = nullptr;
  bool reset_due = false;
  if (!TakePipe(ext, &pipe, &reset_due)) return STATUS_DEVICE_CONFIGURATION_ERROR;
  const SERIAL_TIMEOUTS t = ext->Timeouts;
  const ULONGLONG budget_ms =
      (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0)
          ? t.WriteTotalTimeoutConstant
          : kDefaultWriteBudgetMs;
  const LONGLONG budget = static_cast<LONGLONG>(budget_ms * 10000);
  LARGE_INTEGER start;
  KeQuerySystemTime(&start);

  auto* urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), POOL_TAG));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS result;
  ULONG position = 0;
  ULONG left = length;
  for (;;) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const LONGLONG elapsed = now.QuadPart - start.QuadPart;
    if (elapsed >= budget || budget - elapsed < kLeastBudgetForTransfer100ns) {
      result = STATUS_TIMEOUT;
      break;
    }
    if (reset_due) {
      NTSTATUS status = ResetBulkOutPipe(device, pipe, (budget - elapsed) / 10000 * 10000);
      if (status == STATUS_TIMEOUT) continue;  // the budget decides at the top
      if (!NT_SUCCESS(status)) {
        result = status;
        break;
      }
      reset_due = false;
      SetPipeResetDue(ext, pipe, FALSE);
      continue;
    }
    const ULONG chunk = left < kBulkChunk ? left : kBulkChunk;
    RtlZeroMemory(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    urb->UrbHeader.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    auto& transfer = urb->UrbBulkOrInterruptTransfer;
    transfer.PipeHandle = pipe;
    transfer.TransferFlags = 0;
    transfer.TransferBuffer = bytes + position;
    transfer.TransferBufferLength = chunk;
    // The rest of the budget in whole milliseconds.
    const LONGLONG rest = (budget - elapsed) / 10000 * 10000;
    EndedBy ended = EndedBy::kNothing;
    NTSTATUS status =
        SubmitUrb(device, urb, rest, &ext->WriteKickEvent, &ext->WriteStopEvent, &ended);
    if (!NT_SUCCESS(status)) {
      if (status == STATUS_CANCELLED && ended != EndedBy::kNothing) {
        SetPipeResetDue(ext, pipe, TRUE);
      } else if (status == STATUS_CANCELLED) {
        status = ResetBulkOutPipe(device, pipe, kUrbLimit100ns);
      }
      result = status;
      break;
    }
    *written += transfer.TransferBufferLength;
    if (ended != EndedBy::kNothing) {
      result = STATUS_CANCELLED;
      break;
    }
    if (left <= chunk) {
      result = status;
      break;
    }
    position += chunk;
    left -= chunk;
  }
  ExFreePool(urb);
  return result;
}
