// AddDevice: a free device number, the port name published, the device object and its link.
#include <initializer_list>

#include "usbvcom.h"

namespace {

// Writes the kernel device name for number index into buffer. The last unit is forced to zero
// because _snwprintf leaves no terminator when the text fills the buffer.
void FormatDeviceName(PWCHAR buffer, ULONG index) {
  _snwprintf(buffer, DEVICE_NAME_UNITS, u"\\Device\\%S%d", TAVROVCM_NAME_PREFIX, static_cast<int>(index));
  buffer[DEVICE_NAME_UNITS - 1] = 0;
}

// Copies at most units - 1 characters and always ends them with a zero, so units must be at least
// 1. For example, units 4 and source "COM15" give "COM".
void CopyTerminated(PWCHAR destination, size_t units, PCWSTR source) {
  size_t n = 0;
  for (; n + 1 < units && source[n] != 0; ++n) destination[n] = source[n];
  destination[n] = 0;
}

// Removes the SERIALCOMM entry named after the device. Each failure path after PublishPortName
// calls this to undo the publication.
void DeleteSerialCommValue(PCWSTR device_name) {
  RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, SERIALCOMM_PATH, device_name);
}

}  // namespace

// Called by the PnP manager at PASSIVE_LEVEL for the projector's interface 2.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical_device) {
  WCHAR device_name[DEVICE_NAME_UNITS];
  ULONG index = 0;
  bool found = false;
  // Probes numbers upward from 0. A name that opens is in use, so its file reference is dropped
  // and the next number is tried. The first name that reports not found is free. Any other failure
  // ends AddDevice with STATUS_UNSUCCESSFUL. For example, with devices 0 and 1 present, index ends
  // at 2.
  for (; index < MAX_PORT_INDEX; ++index) {
    FormatDeviceName(device_name, index);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, device_name);
    PFILE_OBJECT file;
    PDEVICE_OBJECT existing;
    NTSTATUS status = IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &existing);
    if (NT_SUCCESS(status)) {
      ObfDereferenceObject(file);
      continue;
    }
    if (status != STATUS_OBJECT_NAME_NOT_FOUND) return STATUS_UNSUCCESSFUL;
    found = true;
    break;
  }
  // Every number is in use: nothing is created and nothing written.
  if (!found) return STATUS_INSUFFICIENT_RESOURCES;

  // Formats again the same name the loop left in device_name for the chosen index.
  FormatDeviceName(device_name, index);
  HANDLE key;
  NTSTATUS status = IoOpenDeviceRegistryKey(physical_device, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key);
  if (!NT_SUCCESS(status)) return status;
  // Zeroed so it is a terminated empty string before PublishPortName fills it from the hardware
  // key.
  WCHAR port_name[PORT_NAME_UNITS] = {};
  status = PublishPortName(device_name, port_name, key);
  if (!NT_SUCCESS(status)) return status;

  WCHAR link_name[DEVICE_NAME_UNITS];
  // Builds the name in the DOS device namespace, so port COM5 gives \DosDevices\COM5. Like the
  // device name, it is cut to DEVICE_NAME_UNITS and terminated.
  _snwprintf(link_name, DEVICE_NAME_UNITS, u"\\DosDevices\\%s", port_name);
  link_name[DEVICE_NAME_UNITS - 1] = 0;

  UNICODE_STRING device_text, link_text;
  RtlInitUnicodeString(&device_text, device_name);
  RtlInitUnicodeString(&link_text, link_name);
  PDEVICE_OBJECT device;
  status = IoCreateDevice(driver, sizeof(DEVICE_EXTENSION), &device_text, FILE_DEVICE_SERIAL_PORT,
                          0, TRUE, &device);
  // Failures unwind in reverse order of creation: the link, then the device object, then the
  // published name.
  if (!NT_SUCCESS(status)) {
    DeleteSerialCommValue(device_name);
    return status;
  }
  status = IoCreateSymbolicLink(&link_text, &device_text);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    DeleteSerialCommValue(device_name);
    return status;
  }

  PDEVICE_EXTENSION ext = Extension(device);
  // Zeroing first means every field not set below starts null or zero. FreeResources and
  // RemovalSequence test DeviceDescriptor, RxBuffer and WaitWakeIrp against null.
  RtlZeroMemory(ext, sizeof(DEVICE_EXTENSION));
  ext->DriverObject = driver;
  ext->PhysicalDeviceObject = physical_device;
  ext->FunctionDeviceObject = device;
  ext->LowerDeviceObject = IoAttachDeviceToDeviceStack(device, physical_device);
  if (ext->LowerDeviceObject == nullptr) {
    IoDeleteSymbolicLink(&link_text);
    IoDeleteDevice(device);
    DeleteSerialCommValue(device_name);
    return STATUS_NO_SUCH_DEVICE;
  }

  ext->PortIndex = index;
  ext->OutstandingIo = 0;
  ext->Started = FALSE;
  ext->Removed = FALSE;
  ext->SurpriseRemoved = FALSE;
  ext->PortOpen = FALSE;
  ext->WaitPending = FALSE;
  CopyTerminated(ext->DeviceName, DEVICE_NAME_UNITS, device_name);
  CopyTerminated(ext->PortName, PORT_NAME_UNITS, port_name);
  CopyTerminated(ext->SymbolicLinkName, DEVICE_NAME_UNITS, link_name);

  KeInitializeSpinLock(&ext->OutstandingIoLock);
  KeInitializeSpinLock(&ext->RxLock);
  KeInitializeSpinLock(&ext->PipeLock);
  InitializeServiceQueues(ext);
  KeInitializeEvent(&ext->RemoveEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ext->PowerUpEvent, NotificationEvent, FALSE);
  // The poll and service events are set up again when their threads start; initialising
  // them here means no path ever waits on one that was never initialised.
  for (PKEVENT e : {&ext->PollResumeEvent, &ext->PollPauseEvent, &ext->PollPausedEvent,
                    &ext->PollStopEvent, &ext->WaitStopEvent, &ext->WaitDoneEvent,
                    &ext->WriteStopEvent, &ext->WriteDoneEvent, &ext->ReadStopEvent,
                    &ext->ReadDoneEvent, &ext->ReadKickEvent, &ext->WriteKickEvent,
                    &ext->WaitKickEvent})
    KeInitializeEvent(e, NotificationEvent, FALSE);
  // Count 1 and limit 1 make this semaphore a mutex, which AcquireServiceLock takes in close and
  // stop.
  KeInitializeSemaphore(&ext->ServiceLock, 1, 1);
  // No thread runs yet, so each one is marked stopped.
  ext->PollThreadStopped = TRUE;
  ext->ReadThreadStopped = TRUE;
  ext->WriteThreadStopped = TRUE;
  ext->WaitThreadStopped = TRUE;
  // The result is ignored. QueryCapabilities zero-fills the structure and sets defaults before
  // sending the query, so the fields hold defined values even on failure.
  QueryCapabilities(physical_device, &ext->DeviceCapabilities);

  // Defaults that the get requests report until a set request replaces them.
  ext->BaudRate = 9600;
  ext->LineControl = SERIAL_LINE_CONTROL{0, 0, 8};
  ext->SpecialChars = SERIAL_CHARS{0, 0, 0, 0, 0x11, 0x13};
  ext->HandFlow = SERIAL_HANDFLOW{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 2048, 512};
  ext->ModemStatus = 0;
  ext->DtrRtsState = 0;
  ext->Timeouts = SERIAL_TIMEOUTS{};
  ext->QueueSize = SERIAL_QUEUE_SIZE{};
  ext->WaitMask = 0;

  device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
  // Cleared only after the extension is complete, so requests reach a fully initialised device.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  IoIncrement(device);  // given back only by the removal sequence
  return STATUS_SUCCESS;
}
