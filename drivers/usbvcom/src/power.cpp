// Power: system sleep and wake turned into device power requests, the device requests
// themselves, and wait-wake. Runs at PASSIVE_LEVEL (DO_POWER_PAGABLE) except the completion
// functions, which run where the lower driver completes.
#include "usbvcom.h"

namespace {

NTSTATUS PassOn(PDEVICE_OBJECT device, PIRP irp) {
  PoStartNextPowerIrp(irp);
  IoCopyCurrentIrpStackLocationToNext(irp);
  NTSTATUS status = PoCallDriver(Extension(device)->LowerDeviceObject, irp);
  IoDecrement(device);
  return status;
}

// The device request asked for a held system request has completed: the system request goes
// on down with the count its dispatch kept.
void SystemPowerDeviceDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK) {
  auto device = static_cast<PDEVICE_OBJECT>(context);
  PDEVICE_EXTENSION ext = Extension(device);
  PIRP held = ext->PendingSystemPowerIrp;
  PoStartNextPowerIrp(held);
  IoCopyCurrentIrpStackLocationToNext(held);
  PoCallDriver(ext->LowerDeviceObject, held);
  IoDecrement(device);
  ext->PendingSystemPowerIrp = nullptr;
}

NTSTATUS SetSystemPower(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  SYSTEM_POWER_STATE system = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState;
  DEVICE_POWER_STATE target = PowerDeviceD3;
  if (system == PowerSystemWorking)
    target = PowerDeviceD0;
  else if (ext->WaitWakeArmed && system > PowerSystemUnspecified && system < PowerSystemMaximum)
    target = ext->DeviceCapabilities.DeviceState[system];
  if (target == ext->DevicePowerState) return PassOn(device, irp);
  bool paused = false;
  if (target > ext->DevicePowerState && ReadShared(ext->PollingActive)) {
    PausePolling(device);
    paused = true;
  }
  IoMarkIrpPending(irp);
  ext->PendingSystemPowerIrp = irp;
  POWER_STATE state;
  state.DeviceState = target;
  NTSTATUS status = PoRequestPowerIrp(ext->PhysicalDeviceObject, IRP_MN_SET_POWER, state,
                                      SystemPowerDeviceDone, device, nullptr);
  if (!NT_SUCCESS(status)) {
    // No device request will come back: the device stays as it is, so the poll goes on, and
    // the system request is passed on at once.
    ext->PendingSystemPowerIrp = nullptr;
    if (paused) ResumePolling(device);
    PassOn(device, irp);
    return STATUS_PENDING;
  }
  return status;
}

NTSTATUS D0Done(PDEVICE_OBJECT device, PIRP irp, PVOID) {
  PDEVICE_EXTENSION ext = Extension(device);
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  WriteShared(ext->DevicePowerState, PowerDeviceD0);
  irp->IoStatus.Status = STATUS_SUCCESS;
  // A removal that began while the device was powering up must not find the poll running
  // again: Started and Removed are looked at under the lock the removal changes them under,
  // and the poll is resumed before the count is given back, so the removal (which pauses a
  // running poll after taking that lock) and its wait both come after it.
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->OutstandingIoLock);
  if (!ReadShared(ext->PollingActive) && ext->Started && !ext->Removed) ResumePolling(device);
  KeReleaseSpinLock(&ext->OutstandingIoLock, old);
  IoDecrement(device);
  return STATUS_SUCCESS;
}

NTSTATUS SetDevicePower(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  DEVICE_POWER_STATE state = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.DeviceState;
  if (state == PowerDeviceD0) {
    PoStartNextPowerIrp(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, D0Done, nullptr, TRUE, TRUE, TRUE);
    return PoCallDriver(ext->LowerDeviceObject, irp);  // D0Done gives the count back
  }
  WriteShared(ext->DevicePowerState, state);
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = PoCallDriver(ext->LowerDeviceObject, irp);
  IoDecrement(device);
  return status;
}

NTSTATUS WaitWake(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  ext->WakeDeviceState = ext->DeviceCapabilities.DeviceWake;
  if (ext->DevicePowerState == PowerDeviceD0 || ext->WakeDeviceState > ext->DevicePowerState) {
    PoStartNextPowerIrp(irp);
    CompleteNow(irp, STATUS_INVALID_DEVICE_STATE);
    IoDecrement(device);
    return STATUS_INVALID_DEVICE_STATE;
  }
  // Published for the removal, which cancels it: it keeps a count while it is held below.
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->OutstandingIoLock);
  const bool removed = ext->Removed;
  if (!removed) ext->WaitWakeIrp = irp;
  KeReleaseSpinLock(&ext->OutstandingIoLock, old);
  if (removed) {
    PoStartNextPowerIrp(irp);
    CompleteNow(irp, STATUS_DELETE_PENDING);
    IoDecrement(device);
    return STATUS_DELETE_PENDING;
  }
  WriteShared(ext->WaitWakeArmed, TRUE);
  PoStartNextPowerIrp(irp);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SignalAndStop, &done, TRUE, TRUE, TRUE);
  if (PoCallDriver(ext->LowerDeviceObject, irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  // From here on a cancel would come too late to matter; the request is completed below.
  old = KeAcquireSpinLockRaiseToDpc(&ext->OutstandingIoLock);
  ext->WaitWakeIrp = nullptr;
  KeReleaseSpinLock(&ext->OutstandingIoLock, old);
  RequestD0(device);
  WriteShared(ext->WaitWakeArmed, FALSE);
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  IoDecrement(device);
  return status;
}

void PowerUpDone(PDEVICE_OBJECT, UCHAR, POWER_STATE state, PVOID context, PIO_STATUS_BLOCK) {
  auto device = static_cast<PDEVICE_OBJECT>(context);
  PDEVICE_EXTENSION ext = Extension(device);
  if (state.DeviceState < ext->WakeDeviceState) KeSetEvent(&ext->PowerUpEvent, IO_NO_INCREMENT, FALSE);
  IoDecrement(device);
}

}  // namespace

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  IoIncrement(device);
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_POWER:
      // A program holding the port open keeps the system awake.
      if (PortIsOpen(ext)) {
        PoStartNextPowerIrp(irp);
        CompleteNow(irp, STATUS_UNSUCCESSFUL);
        IoDecrement(device);
        return STATUS_UNSUCCESSFUL;
      }
      return PassOn(device, irp);
    case IRP_MN_SET_POWER:
      if (stack->Parameters.Power.Type == SystemPowerState) return SetSystemPower(device, irp);
      return SetDevicePower(device, irp);
    case IRP_MN_WAIT_WAKE:
      return WaitWake(device, irp);
    default:
      return PassOn(device, irp);
  }
}

// Brings the device back to D0 after a wake; waits until it is there.
NTSTATUS RequestD0(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  if (ext->PendingSystemPowerIrp != nullptr || ext->PowerRequestPending ||
      ext->WakeDeviceState < PowerDeviceD1 || ext->WakeDeviceState > PowerDeviceD3 ||
      ext->DevicePowerState == PowerDeviceD0)
    return STATUS_SUCCESS;
  if (Refused(ext)) return STATUS_DELETE_PENDING;
  IoIncrement(device);
  ext->PowerRequestPending = TRUE;
  KeClearEvent(&ext->PowerUpEvent);
  POWER_STATE state;
  state.DeviceState = PowerDeviceD0;
  NTSTATUS status = PoRequestPowerIrp(ext->PhysicalDeviceObject, IRP_MN_SET_POWER, state,
                                      PowerUpDone, device, nullptr);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&ext->PowerUpEvent, Executive, KernelMode, FALSE, nullptr);
  } else if (!NT_SUCCESS(status)) {
    IoDecrement(device);  // no completion will give it back
  }
  ext->PowerRequestPending = FALSE;
  return status;
}
