// TAVROVCM64: the per-device record and the routines shared by the driver's files.
//
// Files by concern: driver.cpp (entry, dispatch table, request count, system control),
// add_device.cpp (naming and device creation), registry.cpp (port name, settings),
// pnp.cpp (start, stop, removal), power.cpp, usb.cpp (URBs and configuration),
// poll.cpp (receive poll thread), open_close.cpp and service.cpp (the port and its request
// services), ring.cpp (receive ring).
#pragma once

#include "ntos/ntddk.h"
#include "ntos/ntddser.h"
#include "ntos/usb.h"

// 'gaT' as it reads in a pool dump.
#define POOL_TAG 0x00546167u

#define TAVROVCM_NAME_PREFIX "TAVROVCM"
#define MAX_PORT_INDEX 127  // device numbers 0 .. 126
#define DEVICE_NAME_UNITS 32
#define PORT_NAME_UNITS 8
#define SERIALCOMM_PATH u"\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"

// Fields written by one thread and read by another without a lock are volatile and are read
// and written through ReadShared and WriteShared (atomic, no tearing, ordered).
struct DEVICE_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT FunctionDeviceObject;
  PDEVICE_OBJECT LowerDeviceObject;        // every request passed down goes here
  LONG OutstandingIo;                      // OutstandingIoLock
  KSPIN_LOCK OutstandingIoLock;
  KEVENT RemoveEvent;                      // OutstandingIo reached zero
  volatile BOOLEAN Started;                // OutstandingIoLock; start, stop and removal write it
  volatile BOOLEAN Removed;                // OutstandingIoLock; removal writes it
  volatile BOOLEAN SurpriseRemoved;        // PnP paths
  volatile BOOLEAN PortOpen;               // RxLock; open and close
  volatile DEVICE_POWER_STATE DevicePowerState;  // power paths
  PUSB_DEVICE_DESCRIPTOR DeviceDescriptor;  // start; freed by stop
  PUSBD_PIPE_INFORMATION BulkOutPipe;       // PipeLock; set by start, freed by stop
  DEVICE_CAPABILITIES DeviceCapabilities;   // AddDevice
  PIRP volatile PendingSystemPowerIrp;      // power paths
  KEVENT PowerUpEvent;
  USHORT AvailableCount;                    // poll thread only
  PETHREAD PollThread;
  volatile BOOLEAN PollThreadStopped;

  // The queues are set up once by AddDevice and outlive every service thread: a cancel routine
  // may still be on its way to a queue's lock when the service has ended.
  LIST_ENTRY ReadQueue;                     // ReadQueueLock
  KSPIN_LOCK ReadQueueLock;
  KSEMAPHORE ReadSemaphore;
  PETHREAD ReadThread;                      // ServiceLock
  volatile BOOLEAN ReadThreadStopped;       // ServiceLock; read by the read thread
  ULONG PendingReadCount;                   // atomic; queued reads and the one being served

  LIST_ENTRY WriteQueue;                    // WriteQueueLock
  KSPIN_LOCK WriteQueueLock;
  KSEMAPHORE WriteSemaphore;
  PETHREAD WriteThread;                     // ServiceLock
  volatile BOOLEAN WriteThreadStopped;      // ServiceLock; read by the write thread

  LIST_ENTRY WaitQueue;                     // WaitQueueLock
  KSPIN_LOCK WaitQueueLock;
  KSEMAPHORE WaitSemaphore;
  PETHREAD WaitThread;                      // ServiceLock
  volatile BOOLEAN WaitThreadStopped;       // ServiceLock; read by the event-wait thread

  WCHAR DeviceName[DEVICE_NAME_UNITS];      // "\Device\TAVROVCMn"
  WCHAR PortName[PORT_NAME_UNITS];          // "COM5"
  WCHAR SymbolicLinkName[DEVICE_NAME_UNITS];  // "\DosDevices\COM5"
  ULONG PortIndex;
  volatile BOOLEAN WaitWakeArmed;
  volatile BOOLEAN PowerRequestPending;
  DEVICE_POWER_STATE WakeDeviceState;

  KSPIN_LOCK RxLock;                        // the ring and PortOpen
  PUCHAR RxBuffer;
  PUCHAR RxBufferEnd;
  ULONG RxBufferSize;
  ULONG RxReadIndex;
  ULONG RxWriteIndex;
  volatile ULONG RxCount;                   // read without RxLock where only its size matters
  USHORT DevicePending;                     // written by the poll thread only (zeroed at start)

  ULONG BaudRate;
  SERIAL_LINE_CONTROL LineControl;
  SERIAL_CHARS SpecialChars;
  SERIAL_HANDFLOW HandFlow;
  ULONG ModemStatus;
  ULONG DtrRtsState;
  SERIAL_TIMEOUTS Timeouts;
  SERIAL_QUEUE_SIZE QueueSize;
  ULONG WaitMask;
  volatile BOOLEAN WaitPending;             // ServiceLock
  volatile BOOLEAN PollingActive;           // set exactly while the poll runs unpaused
  ULONGLONG PollingSpeed;                   // ms
  KEVENT PollResumeEvent;
  KEVENT PollPauseEvent;
  KEVENT PollPausedEvent;
  volatile BOOLEAN DeviceError;             // poll thread; cleared by resume and purge
  KEVENT PollStopEvent;
  KEVENT WaitStopEvent;
  KEVENT WaitDoneEvent;
  KEVENT WriteStopEvent;
  KEVENT WriteDoneEvent;
  KEVENT ReadStopEvent;
  KEVENT ReadDoneEvent;

  // Beyond the record above: a cancel of the request a service thread is serving signals its
  // kick event, so a long read time-out, an event wait or a write in flight ends at once.
  KEVENT ReadKickEvent;
  KEVENT WriteKickEvent;
  KEVENT WaitKickEvent;
  // Held (count 0) while a service is started or stopped and while a request is queued, so
  // that a request that restarts an ended service never meets its stop half-way.
  KSEMAPHORE ServiceLock;
  // ServiceLock; set by StartDevice, cleared when StopDevice or a removal begins. Requests are
  // queued (and ended services restarted) only while it is set.
  BOOLEAN ServicesEnabled;
  // The cancel-safe queues over ReadQueue, WriteQueue and WaitQueue.
  IO_CSQ ReadCsq;
  IO_CSQ WriteCsq;
  IO_CSQ WaitCsq;
  KSPIN_LOCK PipeLock;                      // BulkOutPipe and PipeResetDue
  // A write ended by its issuer or a service stop left a transfer cancelled: the pipe is reset
  // before the next transfer rather than while the ended write waits for it.
  BOOLEAN PipeResetDue;
  // OutstandingIoLock; the wait-wake request held below while WaitWake waits for it. The
  // removal cancels it, since it keeps a count.
  PIRP WaitWakeIrp;
};
using PDEVICE_EXTENSION = DEVICE_EXTENSION*;

inline PDEVICE_EXTENSION Extension(PDEVICE_OBJECT device) {
  return static_cast<PDEVICE_EXTENSION>(device->DeviceExtension);
}

template <class T>
inline T ReadShared(const volatile T& field) {
  return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}
template <class T, class U>
inline void WriteShared(volatile T& field, U value) {
  __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_SEQ_CST);
}

// Kernel due times are in 100 ns units, negative for "from now".
inline LARGE_INTEGER RelativeMs(ULONGLONG ms) {
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
  return due;
}

// Completes `irp` with `status` and `information`; gives `status` back for the dispatch routine.
inline NTSTATUS CompleteNow(PIRP irp, NTSTATUS status, ULONG_PTR information = 0,
                            CCHAR boost = IO_NO_INCREMENT) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, boost);
  return status;
}

// The priority of the driver's own threads (the poll thread and the request services): they
// keep the device's short buffers drained.
constexpr KPRIORITY kServicePriority = LOW_REALTIME_PRIORITY;

// ---- driver.cpp ----------------------------------------------------------------------------
extern "C" DRIVER_INITIALIZE DriverEntry;
DRIVER_UNLOAD DriverUnload;
DRIVER_DISPATCH DispatchSystemControl;
LONG IoIncrement(PDEVICE_OBJECT device);
LONG IoDecrement(PDEVICE_OBJECT device);
// Started and Removed change under OutstandingIoLock (D0Done decides under it whether to
// resume the poll, and the removal's wait follows it).
void SetStarted(PDEVICE_EXTENSION ext, BOOLEAN started);
// Requests other than Plug and Play and power are refused before start and after removal.
inline bool Refused(PDEVICE_EXTENSION ext) { return !ReadShared(ext->Started) || ReadShared(ext->Removed); }
// Completion routine of requests a routine waits for: signals the KEVENT in `context` and
// stops the completion walk.
IO_COMPLETION_ROUTINE SignalAndStop;

// ---- add_device.cpp / registry.cpp -----------------------------------------------------------
DRIVER_ADD_DEVICE AddDevice;
NTSTATUS PublishPortName(PCWSTR device_name, PWCHAR port_name, HANDLE key);
NTSTATUS ReadDeviceSettings(PDEVICE_EXTENSION extension);

// ---- pnp.cpp ---------------------------------------------------------------------------------
DRIVER_DISPATCH DispatchPnp;
NTSTATUS ForwardAndWait(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS QueryCapabilities(PDEVICE_OBJECT physical_device, PDEVICE_CAPABILITIES capabilities);
NTSTATUS StartDevice(PDEVICE_OBJECT device);
NTSTATUS StopDevice(PDEVICE_OBJECT device, BOOLEAN deconfigure);
void DeleteDeviceObject(PDEVICE_OBJECT device);

// ---- power.cpp -------------------------------------------------------------------------------
DRIVER_DISPATCH DispatchPower;
NTSTATUS RequestD0(PDEVICE_OBJECT device);

// ---- usb.cpp ---------------------------------------------------------------------------------
NTSTATUS SubmitUrbSynchronous(PDEVICE_OBJECT device, PURB urb);
NTSTATUS GetDeviceDescriptor(PDEVICE_OBJECT device, UCHAR descriptor_type, PVOID buffer,
                             ULONG length);
NTSTATUS ConfigureDevice(PDEVICE_OBJECT device);
NTSTATUS DeconfigureDevice(PDEVICE_OBJECT device);
// Puts `pipe` (null: none) in the place of the bulk OUT pipe under PipeLock, a pipe reset no
// longer due; gives back the pipe it replaced, for the caller to free.
PUSBD_PIPE_INFORMATION ReplaceBulkOutPipe(PDEVICE_EXTENSION ext, PUSBD_PIPE_INFORMATION pipe);

// ---- poll.cpp --------------------------------------------------------------------------------
NTSTATUS StartPollThread(PDEVICE_OBJECT device);
void StopPollThread(PDEVICE_OBJECT device);
void PausePolling(PDEVICE_OBJECT device);
void ResumePolling(PDEVICE_OBJECT device);
// One step of the poll thread (count request, then data); only the poll thread calls it, or a
// test while the poll is paused.
void PollStep(PDEVICE_OBJECT device);

// BulkWrite: the write thread's transfer of one write over the bulk OUT pipe; *written counts
// the bytes the device accepted. WriteKickEvent or WriteStopEvent ends the transfer in flight
// early, as a cancel does.
NTSTATUS BulkWrite(PDEVICE_OBJECT device, PUCHAR bytes, ULONG length, PULONG written);

// ---- open_close.cpp, service.cpp, ring.cpp, read_write.cpp, ioctl.cpp ------------------------
DRIVER_DISPATCH DispatchCreate;
// PortOpen, read under RxLock.
bool PortIsOpen(PDEVICE_EXTENSION ext);
DRIVER_DISPATCH DispatchClose;
DRIVER_DISPATCH DispatchRead;
DRIVER_DISPATCH DispatchWrite;
DRIVER_DISPATCH DispatchDeviceControl;

enum class ServiceKind { kRead, kWrite, kWait };
// Sets up the three queues (AddDevice).
void InitializeServiceQueues(PDEVICE_EXTENSION ext);
// Marks the request pending and appends it to its service's queue (with the queue's cancel
// routine), restarting the service first when it has ended while the port stays open. Returns
// STATUS_PENDING; STATUS_DELETE_PENDING when the port is closed or the device is being
// stopped or removed, or the failure of the restart (the request is then not queued).
NTSTATUS QueueRequest(PDEVICE_OBJECT device, ServiceKind kind, PIRP irp);
// Starts the read, write and wait services in that order (open); the status of the first
// failure, else of the last start.
NTSTATUS StartPortServices(PDEVICE_OBJECT device);
// Completes the request being served (clearing its cancel routine first).
void CompleteServed(PIRP irp, NTSTATUS status, ULONG_PTR information, CCHAR boost);
// ServiceLock, held by one thread at a time at PASSIVE_LEVEL.
void AcquireServiceLock(PDEVICE_EXTENSION ext);
void ReleaseServiceLock(PDEVICE_EXTENSION ext);
// Stops the named services that run; ServiceLock held.
void StopServicesLocked(PDEVICE_OBJECT device, bool wait, bool write, bool read);
// The same, taking ServiceLock.
void StopServices(PDEVICE_OBJECT device, bool wait, bool write, bool read);
// Allows requests to be queued (StartDevice) or refuses them from now on (stop, removal).
void SetServicesEnabled(PDEVICE_OBJECT device, BOOLEAN enabled);
// Set-wait-mask: when a wait was queued since the last one, ends the waits (the served one
// with no event, the queued ones cancelled) and clears WaitPending.
void EndWaits(PDEVICE_OBJECT device);
// Served on the service threads (read_write.cpp, ioctl.cpp); each completes the request.
void ServeRead(PDEVICE_OBJECT device, PIRP irp);
void ServeWrite(PDEVICE_OBJECT device, PIRP irp);
// True when the wait ended without event because its service was stopped.
bool ServeWait(PDEVICE_OBJECT device, PIRP irp);
// Completion with the serial driver's boosts: served reads and writes and drained requests 1,
// everything else 0.
constexpr CCHAR kServedBoost = 1;
NTSTATUS StartReadThread(PDEVICE_OBJECT device);
NTSTATUS StartWriteThread(PDEVICE_OBJECT device);
NTSTATUS StartWaitThread(PDEVICE_OBJECT device);
void StopReadThread(PDEVICE_OBJECT device);
void StopWriteThread(PDEVICE_OBJECT device);
void StopWaitThread(PDEVICE_OBJECT device);
// New RxCount, 0 when the port is closed, -1 when the bytes do not fit (all dropped).
LONG RxBufferPut(PDEVICE_OBJECT device, const UCHAR* bytes, USHORT count);
ULONG RxBufferGet(PDEVICE_OBJECT device, PUCHAR destination, ULONG count);
