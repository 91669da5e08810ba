// Opening and closing the port. Both run at PASSIVE_LEVEL in the caller's thread and complete
// their request themselves.
#include "usbvcom.h"

namespace {

void ClosePort(PDEVICE_EXTENSION ext) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->RxLock);
  ext->RxReadIndex = 0;
  ext->RxWriteIndex = 0;
  WriteShared(ext->RxCount, 0);
  ext->PortOpen = FALSE;
  KeReleaseSpinLock(&ext->RxLock, old);
}

}  // namespace

bool PortIsOpen(PDEVICE_EXTENSION ext) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->RxLock);
  bool open = ext->PortOpen;
  KeReleaseSpinLock(&ext->RxLock, old);
  return open;
}

// A port whose device is not started can be opened; its other requests are refused then.
// When a service cannot start, the open fails and leaves the port closed.
NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  IoIncrement(device);
  NTSTATUS status;
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->RxLock);
  if (ext->PortOpen) {
    KeReleaseSpinLock(&ext->RxLock, old);
    status = STATUS_ACCESS_DENIED;
  } else {
    ext->PortOpen = TRUE;
    KeReleaseSpinLock(&ext->RxLock, old);
    status = StartPortServices(device);
    if (!NT_SUCCESS(status)) {
      StopServices(device, true, true, true);
      ClosePort(ext);
    }
  }
  CompleteNow(irp, status);
  IoDecrement(device);
  return status;
}

// Runs in full even on a removed device (the handle outlives the device object's removal).
// ServiceLock is held from the stops to the port's close, so a request that arrives meanwhile
// finds the port closed rather than restarting a service.
NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  PDEVICE_EXTENSION ext = Extension(device);
  IoIncrement(device);
  NTSTATUS status = Refused(ext) ? STATUS_DELETE_PENDING : STATUS_SUCCESS;
  AcquireServiceLock(ext);
  StopServicesLocked(device, true, true, true);
  ClosePort(ext);
  ReleaseServiceLock(ext);
  CompleteNow(irp, status);
  IoDecrement(device);
  return status;
}
