// Shared by the files of the kernel substitute.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ntos/ntddk.h"

// The substitute's record of a device object (DEVICE_OBJECT::DeviceObjectExtension).
struct DEVOBJ_EXTENSION {
  PDEVICE_OBJECT device = nullptr;
  std::u16string name;           // empty for unnamed devices
  bool deleted = false;          // IoDeleteDevice was called; freed with the last reference
  int open_files = 0;            // files opened with a create request (exclusive devices)
  void* bus_port = nullptr;      // physical device objects: the bus driver's UsbPort
  std::u16string instance_path;  // physical device objects: the device instance below Enum
  PDEVICE_OBJECT attached_to = nullptr;  // what IoAttachDeviceToDeviceStack attached it to
};

// The substitute's bookkeeping of one IRP (IRP::State).
struct IRP_STATE {
  std::atomic<bool> completed{false};  // the completion walk reached the top
  CCHAR boost = 0;
  // Runs when the completion walk reaches the top (the originator's hook).
  std::function<void(PIRP)> on_final;
};

// A thread as the kernel sees it; a dispatcher object signalled when the thread ends.
struct KTHREAD {
  DISPATCHER_HEADER Header;
  std::atomic<KPRIORITY> priority{8};
  bool system = false;  // created by PsCreateSystemThread
};

namespace ntos::detail {

// ---- Dispatcher ----------------------------------------------------------------------------
std::mutex& DispatcherMutex();
// Wakes blocked waits; call with DispatcherMutex held.
void NotifyLocked();
// Initialises the header of a dispatcher object; call with DispatcherMutex held.
void InitDispatcherHeader(DISPATCHER_HEADER* header, UCHAR type, LONG state);

// ---- Bug checks and IRQL -------------------------------------------------------------------
[[noreturn]] void BugCheck(ULONG code, const std::string& what, ULONG_PTR p1 = 0, ULONG_PTR p2 = 0,
                           ULONG_PTR p3 = 0, ULONG_PTR p4 = 0);
KIRQL& Irql();
void RequirePassive(const char* what);
void RequireAtMostDispatch(const char* what);

// ---- Pool ----------------------------------------------------------------------------------
// Counts one allocation (pool block or IRP); true when the test hook says this one fails.
bool AllocationFaultDue();

// ---- Time ----------------------------------------------------------------------------------
// Tick-clock milliseconds at which a kernel due time (relative negative 100-ns units, or an
// absolute system time) falls.
std::uint64_t DueTickMs(LONGLONG due_time);

// ---- Object manager ------------------------------------------------------------------------
enum class ObjectKind { kDevice, kFile, kThread, kKey };
// Registers an object body with one reference; `destroy` runs when the last one goes.
void RegisterObject(void* body, ObjectKind kind, std::function<void()> destroy);
bool IsObject(void* body, ObjectKind kind);
std::vector<void*> ObjectsOfKind(ObjectKind kind);
// A handle for `body` (takes a reference).
HANDLE InsertHandle(void* body, ObjectKind kind);
// The object of a handle, referenced; null when the handle is not valid or of another kind.
void* ReferenceHandle(HANDLE handle, ObjectKind kind);

// Names of devices and symbolic links, compared without case.
std::u16string Fold(const std::u16string& s);
std::u16string FromUnicode(PCUNICODE_STRING s);
NTSTATUS InsertDeviceName(const std::u16string& name, PDEVICE_OBJECT device);
void RemoveDeviceName(const std::u16string& name);
// The device a name means (symbolic links followed), referenced; null when there is none.
PDEVICE_OBJECT ReferenceDeviceByName(const std::u16string& name);

// ---- I/O manager ---------------------------------------------------------------------------
// Builds an IRP for `device`'s stack with its first location set to `major`/`minor`.
PIRP BuildIrp(PDEVICE_OBJECT top, UCHAR major, UCHAR minor);
// Sends an IRP built by BuildIrp and waits for its final completion.
void CallAndWait(PDEVICE_OBJECT top, PIRP irp);

// ---- Registry ------------------------------------------------------------------------------
// Creates (with the keys on the way) and opens the key at an absolute path.
NTSTATUS OpenKeyByPath(const std::u16string& path, bool create, bool is_volatile, PHANDLE key);

// ---- Power manager -------------------------------------------------------------------------
void RegisterPowerThread(std::function<void()> work);

}  // namespace ntos::detail
