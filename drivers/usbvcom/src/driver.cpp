// Driver entry, the dispatch table, the count of requests in progress, system control.
#include "usbvcom.h"

// Called once by the loader at PASSIVE_LEVEL.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = DriverUnload;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_READ] = DispatchRead;
  driver->MajorFunction[IRP_MJ_WRITE] = DispatchWrite;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
  return STATUS_SUCCESS;
}

// Every device is gone by the time the loader calls this; nothing is left to free.
void DriverUnload(PDRIVER_OBJECT) {}

// Passed down unchanged; the lower driver's result is ours.
NTSTATUS DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(Extension(device)->LowerDeviceObject, irp);
}

LONG IoIncrement(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->OutstandingIoLock);
  LONG count = InterlockedIncrement(&ext->OutstandingIo);
  KeReleaseSpinLock(&ext->OutstandingIoLock, old);
  return count;
}

LONG IoDecrement(PDEVICE_OBJECT device) {
  PDEVICE_EXTENSION ext = Extension(device);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->OutstandingIoLock);
  LONG count = InterlockedDecrement(&ext->OutstandingIo);
  if (count == 0) KeSetEvent(&ext->RemoveEvent, IO_NO_INCREMENT, FALSE);
  KeReleaseSpinLock(&ext->OutstandingIoLock, old);
  return count;
}

void SetStarted(PDEVICE_EXTENSION ext, BOOLEAN started) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext->OutstandingIoLock);
  WriteShared(ext->Started, started);
  KeReleaseSpinLock(&ext->OutstandingIoLock, old);
}

NTSTATUS SignalAndStop(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}
