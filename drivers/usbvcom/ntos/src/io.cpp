// I/O manager: device objects and stacks, IRPs with their stack locations, completion walks
// with completion routines, cancellation, and the loader's driver objects.
#include <cstdlib>
#include <new>
#include <set>
#include <sstream>

#include "internal.h"
#include "ntos/harness.h"
#include "ntos/testing.h"

using namespace ntos::detail;

namespace {

// Type values stamped into the IRPs, device objects, driver objects and file objects built in this
// file.
constexpr CSHORT kIrpType = 6;
constexpr CSHORT kDeviceType = 3;
constexpr CSHORT kDriverType = 4;
constexpr CSHORT kFileType = 5;
// Bug check code used below whenever a driver misuses an IRP or device object.
#define DRIVER_VERIFIER_IOMANAGER_VIOLATION 0x000000C9u

// Guards the device-stack links (AttachedDevice, attached_to), each driver's DeviceObject list and
// the deleted flag of device objects.
std::mutex& StackLock() {
  static std::mutex lock;
  return lock;
}

// Every IRP made by AllocateIrp and not yet given to IoFreeIrp, so a free of an unknown or already
// freed IRP can be caught.
struct IrpTable {
  std::mutex lock;
  std::set<PIRP> live;
};
IrpTable& Irps() {
  // Allocated once and never deleted, so the table is not destroyed at program exit.
  static IrpTable* table = new IrpTable();
  return *table;
}

// The one cancel spin lock shared by IoAcquireCancelSpinLock, IoReleaseCancelSpinLock and
// IoCancelIrp; zero means no thread holds it.
KSPIN_LOCK g_cancel_lock = 0;

// Default dispatch routine put into every major-function slot of a new driver object. An IRP the
// driver never claims is still completed, with STATUS_INVALID_DEVICE_REQUEST, so its completion
// walk and any originator waiting on it still finish.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Allocates one block holding the IRP followed by stack_size stack locations; location n lives at
// stacks + (n - 1). CurrentLocation starts one past the last location, so the first IofCallDriver
// moves onto the last one. Example: stack_size 3 gives CurrentLocation 4 and stacks + 3, and the
// first call moves to 3 and stacks + 2. Returns null on allocation failure instead of throwing.
PIRP AllocateIrp(CCHAR stack_size) {
  if (stack_size < 1) BugCheck(NO_MORE_IRP_STACK_LOCATIONS, "IRP without stack locations", stack_size);
  size_t bytes = sizeof(IRP) + static_cast<size_t>(stack_size) * sizeof(IO_STACK_LOCATION);
  void* block = ::operator new(bytes, std::nothrow);
  if (block == nullptr) return nullptr;
  // Zeroing the block leaves every completion routine, cancel routine, Cancel flag and status
  // empty until a driver sets them.
  std::memset(block, 0, bytes);
  auto* irp = static_cast<PIRP>(block);
  auto* stacks = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
  irp->Type = kIrpType;
  irp->Size = static_cast<USHORT>(bytes);
  irp->StackCount = stack_size;
  irp->CurrentLocation = static_cast<CHAR>(stack_size + 1);
  irp->Tail.Overlay.CurrentStackLocation = stacks + stack_size;
  InitializeListHead(&irp->ThreadListEntry);
  // The bookkeeping lives in a separate allocation; IoFreeIrp deletes it together with the block.
  irp->State = new IRP_STATE();
  std::lock_guard<std::mutex> hold(Irps().lock);
  // Only IRPs in this set may be passed to IoFreeIrp; LiveIrps reports its size.
  Irps().live.insert(irp);
  return irp;
}

}  // namespace

// ---- Device objects ------------------------------------------------------------------------

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* device) {
  RequirePassive("IoCreateDevice");
  if (driver == nullptr || device == nullptr) return STATUS_INVALID_PARAMETER;
  *device = nullptr;
  std::u16string text = FromUnicode(name);
  // A name, when one is passed, must be non-empty and begin with a backslash. Empty text leaves
  // the device unnamed, and an unnamed device never enters the name table.
  if (name != nullptr && (text.empty() || text[0] != u'\\')) return STATUS_OBJECT_NAME_INVALID;
  auto* d = new DEVICE_OBJECT();
  auto* ext = new DEVOBJ_EXTENSION();
  ext->device = d;
  ext->name = text;
  d->Type = kDeviceType;
  d->Size = sizeof(DEVICE_OBJECT);
  d->DriverObject = driver;
  // A new device starts with DO_DEVICE_INITIALIZING set, plus DO_EXCLUSIVE when exclusive was
  // asked for.
  d->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
  d->Characteristics = characteristics;
  d->DeviceType = type;
  // A lone device needs one stack location; IoAttachDeviceToDeviceStack raises this for devices
  // attached on top.
  d->StackSize = 1;
  d->DeviceObjectExtension = ext;
  if (extension_size > 0) {
    d->DeviceExtension = ::operator new(extension_size, std::align_val_t{16});
    // A fresh extension holds no promise of zeroes; drivers zero it.
    std::memset(d->DeviceExtension, 0xCD, extension_size);
  }
  // The name is inserted before the object is registered. If insertion fails, everything built so
  // far is freed and the driver's list is left unchanged.
  if (!text.empty()) {
    NTSTATUS status = InsertDeviceName(text, d);
    if (!NT_SUCCESS(status)) {
      if (d->DeviceExtension) ::operator delete(d->DeviceExtension, std::align_val_t{16});
      delete ext;
      delete d;
      return status;
    }
  }
  // The object starts with one reference, the one IoDeleteDevice drops. The lambda frees the
  // extension, the record and the device only when the last reference goes, so a deleted device
  // can outlive IoDeleteDevice while others still hold it.
  RegisterObject(d, ObjectKind::kDevice, [d, ext] {
    if (d->DeviceExtension) ::operator delete(d->DeviceExtension, std::align_val_t{16});
    delete ext;
    delete d;
  });
  {
    // New devices go onto the head of the driver's DeviceObject list.
    std::lock_guard<std::mutex> hold(StackLock());
    d->NextDevice = driver->DeviceObject;
    driver->DeviceObject = d;
  }
  *device = d;
  return STATUS_SUCCESS;
}

// Marks the device deleted, unlinks it from its driver's list and removes its name, so lookups
// stop finding it. It then drops the creation reference; the memory goes with the last remaining
// reference. A second call on the same device bug checks.
void IoDeleteDevice(PDEVICE_OBJECT device) {
  RequirePassive("IoDeleteDevice");
  DEVOBJ_EXTENSION* ext = device->DeviceObjectExtension;
  {
    std::lock_guard<std::mutex> hold(StackLock());
    if (ext->deleted)
      BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "device object deleted twice",
               reinterpret_cast<ULONG_PTR>(device));
    ext->deleted = true;
    // The walk follows a pointer to the link, so the list head and any later link are unlinked by
    // the same store. A device missing from the list leaves the list unchanged.
    PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject;
    while (*link != nullptr && *link != device) link = &(*link)->NextDevice;
    if (*link == device) *link = device->NextDevice;
    device->NextDevice = nullptr;
  }
  if (!ext->name.empty()) RemoveDeviceName(ext->name);
  ObfDereferenceObject(device);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  std::lock_guard<std::mutex> hold(StackLock());
  // Attaches to the current top of target's stack, not to target itself, and returns that top.
  // Returns null when the top was already deleted.
  PDEVICE_OBJECT top = target;
  while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
  if (top->DeviceObjectExtension->deleted) return nullptr;
  top->AttachedDevice = source;
  // The new top needs one location more than the device below it. Example: the top has StackSize
  // 2, so source gets 3, and an IRP built for source has a location for each device down the
  // stack.
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  source->DeviceObjectExtension->attached_to = top;
  return top;
}

// Cuts the link to whatever sits directly on target and clears that device's attached_to. Does
// nothing when nothing is attached; StackSize values are left as they were.
void IoDetachDevice(PDEVICE_OBJECT target) {
  std::lock_guard<std::mutex> hold(StackLock());
  if (target->AttachedDevice != nullptr) {
    target->AttachedDevice->DeviceObjectExtension->attached_to = nullptr;
    target->AttachedDevice = nullptr;
  }
}

// Returns the top of the stack at this moment without taking a reference.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> hold(StackLock());
  while (device->AttachedDevice != nullptr) device = device->AttachedDevice;
  return device;
}

// Same as IoGetAttachedDevice, but the top gets a reference that the caller must drop with
// ObfDereferenceObject.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(device);
  ObfReferenceObject(top);
  return top;
}

// An open for FILE_READ_ATTRIBUTES only is a name lookup: it yields a referenced file object
// on the device without a create request reaching the driver. Other kinds of access open the
// device with IRP_MJ_CREATE through ntos::File, which a driver does not need here.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING name, ACCESS_MASK access, PFILE_OBJECT* file,
                                  PDEVICE_OBJECT* device) {
  RequirePassive("IoGetDeviceObjectPointer");
  if (file == nullptr || device == nullptr) return STATUS_INVALID_PARAMETER;
  // Only FILE_READ_ATTRIBUTES and SYNCHRONIZE are accepted; any other access bit returns
  // STATUS_NOT_IMPLEMENTED.
  if ((access & ~static_cast<ACCESS_MASK>(FILE_READ_ATTRIBUTES | SYNCHRONIZE)) != 0)
    return STATUS_NOT_IMPLEMENTED;
  std::u16string text = FromUnicode(name);
  if (text.empty() || text[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;
  // The reference taken by the lookup becomes the file object's reference on the named device; the
  // file's destroy lambda drops it.
  PDEVICE_OBJECT d = ReferenceDeviceByName(text);
  if (d == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  auto* f = new FILE_OBJECT();
  f->Type = kFileType;
  f->Size = sizeof(FILE_OBJECT);
  f->DeviceObject = d;
  RegisterObject(f, ObjectKind::kFile, [f] {
    ObfDereferenceObject(f->DeviceObject);
    delete f;
  });
  *file = f;
  *device = IoGetAttachedDevice(d);
  // The device handed back above is the top of the named device's stack and gets no reference of
  // its own; only the named device is held, through the file.
  return STATUS_SUCCESS;
}

// ---- IRPs ----------------------------------------------------------------------------------

PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN) {
  RequireAtMostDispatch("IoAllocateIrp");
  // The test fault hook counts this allocation before any memory is taken. The second argument is
  // ignored.
  if (AllocationFaultDue()) return nullptr;
  return AllocateIrp(stack_size);
}

void IoFreeIrp(PIRP irp) {
  RequireAtMostDispatch("IoFreeIrp");
  {
    std::unique_lock<std::mutex> hold(Irps().lock);
    if (Irps().live.erase(irp) == 0) {
      // The table lock is released before bug checking, so a bug check handler that calls LiveIrps
      // does not block on it.
      hold.unlock();
      BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IoFreeIrp of an IRP that is not allocated",
               reinterpret_cast<ULONG_PTR>(irp));
    }
  }
  // An IRP is removed from the table before this check, so a freed IRP with a cancel routine is
  // already gone from LiveIrps when the bug check reports it.
  if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_SEQ_CST) != nullptr)
    BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IRP freed with a cancel routine set",
             reinterpret_cast<ULONG_PTR>(irp));
  delete irp->State;
  ::operator delete(irp);
}

// Moves back up one location, so the next IofCallDriver lands on the current location again and
// the lower driver sees the same parameters. An IRP still at its initial position (CurrentLocation
// = StackCount + 1) has nothing to skip.
void IoSkipCurrentIrpStackLocation(PIRP irp) {
  if (irp->CurrentLocation > irp->StackCount)
    BugCheck(NO_MORE_IRP_STACK_LOCATIONS, "stack location skipped above the top",
             reinterpret_cast<ULONG_PTR>(irp));
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}

// Moves down one location, records the target device there and calls the driver's routine for that
// location's major function. Example: with StackCount 2, a fresh IRP goes 3 → 2 on the first call
// and 2 → 1 on the second; a third call reaches 0 and bug checks.
NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  RequireAtMostDispatch("IoCallDriver");
  if (irp->State->completed.load())
    BugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, "IoCallDriver with a completed IRP",
             reinterpret_cast<ULONG_PTR>(irp));
  irp->CurrentLocation--;
  if (irp->CurrentLocation <= 0)
    BugCheck(NO_MORE_IRP_STACK_LOCATIONS, "IoCallDriver without a stack location left",
             reinterpret_cast<ULONG_PTR>(irp));
  irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
  stack->DeviceObject = device;
  // The range check comes before the MajorFunction table is indexed with the value.
  if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION)
    BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IRP with an unknown major function",
             stack->MajorFunction);
  PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[stack->MajorFunction];
  return dispatch(device, irp);
}

// Walks from the current location up to StackCount. Each step saves the location's routine,
// context and control, zeroes the location, then moves up. The routine therefore receives the
// device of the location above, or null at the top. A routine returning
// STATUS_MORE_PROCESSING_REQUIRED stops the walk and leaves the IRP uncompleted, so it can be
// completed again later.
void IofCompleteRequest(PIRP irp, CCHAR priority_boost) {
  RequireAtMostDispatch("IoCompleteRequest");
  if (irp->State->completed.load() || irp->CurrentLocation > irp->StackCount + 1)
    BugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, "IRP completed twice", reinterpret_cast<ULONG_PTR>(irp));
  if (irp->IoStatus.Status == STATUS_PENDING)
    BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IRP completed with STATUS_PENDING",
             reinterpret_cast<ULONG_PTR>(irp));
  if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_SEQ_CST) != nullptr)
    BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "IRP completed with a cancel routine set",
             reinterpret_cast<ULONG_PTR>(irp));
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
    // PendingReturned comes from the location being left, so a completion routine sees whether the
    // driver below returned STATUS_PENDING.
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    const UCHAR control = stack->Control;
    // Zeroing the location means a later walk resumed after STATUS_MORE_PROCESSING_REQUIRED cannot
    // call this routine a second time.
    std::memset(stack, 0, sizeof(*stack));
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    PDEVICE_OBJECT upper = irp->CurrentLocation <= irp->StackCount
                               ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                               : nullptr;
    const NTSTATUS status = irp->IoStatus.Status;
    const bool invoke = routine != nullptr &&
                        ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                         (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                         (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      // When no routine runs, the pending mark is carried to the next location up, so it reaches
      // the top of the stack.
      IoMarkIrpPending(irp);
    }
  }
  // This point is reached only when the walk passes the top. Only then are the IRP marked
  // completed, UserIosb filled, UserEvent signalled and the originator's hook run.
  irp->State->boost = priority_boost;
  irp->State->completed.store(true);
  if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
  // The hook is moved out and cleared before it runs, so the IRP state holds no copy of it during
  // or after the call.
  auto on_final = std::move(irp->State->on_final);
  irp->State->on_final = nullptr;
  if (irp->UserEvent != nullptr) KeSetEvent(irp->UserEvent, IO_NO_INCREMENT, FALSE);
  if (on_final) on_final(irp);
}

// Raises to DISPATCH_LEVEL and hands back the previous level for IoReleaseCancelSpinLock.
void IoAcquireCancelSpinLock(PKIRQL irql) { *irql = KeAcquireSpinLockRaiseToDpc(&g_cancel_lock); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancel_lock, irql); }

// Sets Cancel, then takes the cancel routine out of the IRP while holding the cancel lock, so only
// one canceller can get it. With no routine set, returns FALSE and releases the lock itself.
BOOLEAN IoCancelIrp(PIRP irp) {
  RequireAtMostDispatch("IoCancelIrp");
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  __atomic_store_n(&irp->Cancel, TRUE, __ATOMIC_SEQ_CST);  // drivers look at it without a lock
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The level saved when the lock was taken is stored where the cancel routine can read it to
  // release the lock.
  irp->CancelIrql = irql;
  // The routine releases the cancel spin lock.
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  return TRUE;
}

namespace ntos::detail {

// Builds an IRP sized for the stack under top and fills the next location, which is the one the
// first IoCallDriver moves onto. It calls AllocateIrp directly, so the test fault hook never fails
// these internal IRPs; an allocation failure bug checks instead of returning null.
PIRP BuildIrp(PDEVICE_OBJECT top, UCHAR major, UCHAR minor) {
  PIRP irp = AllocateIrp(top->StackSize);
  if (irp == nullptr) BugCheck(0x0000001Eu, "out of memory for an IRP");
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  return irp;
}

// The hook signals a local event when the completion walk reaches the top, and the wait has no
// time-out. A completion routine that returns STATUS_MORE_PROCESSING_REQUIRED therefore keeps the
// caller waiting until the IRP is completed again. The IRP is not freed here.
void CallAndWait(PDEVICE_OBJECT top, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  irp->State->on_final = [&done](PIRP) { KeSetEvent(&done, IO_NO_INCREMENT, FALSE); };
  IoCallDriver(top, irp);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

}  // namespace ntos::detail

namespace ntos::testing {
// Number of IRPs allocated and not yet freed.
unsigned LiveIrps() {
  std::lock_guard<std::mutex> hold(Irps().lock);
  return static_cast<unsigned>(Irps().live.size());
}
}  // namespace ntos::testing

// ---- Loader --------------------------------------------------------------------------------

namespace ntos {

// Builds a driver object and runs its entry routine. DriverName points into name_, which the
// Driver keeps for its own lifetime. The registry path passed to the entry routine is a local that
// is valid only during that call.
Driver::Driver(PDRIVER_INITIALIZE entry, const char16_t* name) {
  object_ = new DRIVER_OBJECT();
  object_->Type = kDriverType;
  object_->Size = sizeof(DRIVER_OBJECT);
  object_->DriverExtension = new DRIVER_EXTENSION();
  object_->DriverExtension->DriverObject = object_;
  name_ = name;
  RtlInitUnicodeString(&object_->DriverName, name_.c_str());
  // Every major function starts as InvalidDeviceRequest until the entry routine replaces it.
  for (auto& f : object_->MajorFunction) f = InvalidDeviceRequest;
  // The service key is named after the text following the last backslash. Example:
  // u"\\Driver\\Sample" gives ...\\Services\\Sample; a name without a backslash is used whole.
  std::u16string service = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";
  size_t slash = std::u16string(name).find_last_of(u'\\');
  service += std::u16string(name).substr(slash == std::u16string::npos ? 0 : slash + 1);
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, service.c_str());
  entry_status_ = entry(object_, &path);
  // Only a successful entry routine counts as loaded, so DriverUnload is never called for a driver
  // whose entry failed.
  loaded_ = NT_SUCCESS(entry_status_);
}

// Unloads when that has not happened yet. When Unload reported leftovers, object_ is null and the
// driver object is not freed.
Driver::~Driver() {
  if (loaded_) Unload();
  if (object_ != nullptr) {
    delete object_->DriverExtension;
    delete object_;
  }
}

// Calls DriverUnload at most once, then reports device objects of this driver still registered,
// live pool blocks and running system threads. Pool blocks and threads are counted across the
// whole process, not per driver. An empty string means nothing was found.
std::string Driver::Unload() {
  std::ostringstream report;
  if (loaded_) {
    loaded_ = false;
    if (object_->DriverUnload != nullptr) object_->DriverUnload(object_);
  }
  for (void* body : ObjectsOfKind(ObjectKind::kDevice)) {
    auto* d = static_cast<PDEVICE_OBJECT>(body);
    if (d->DriverObject != object_) continue;
    report << "device object " << testing::Narrow(d->DeviceObjectExtension->name)
           << (d->DeviceObjectExtension->deleted ? " (deleted, still referenced)" : "")
           << " still present\n";
  }
  report << testing::DescribePool(testing::LivePoolBlocks());
  if (unsigned threads = testing::RunningSystemThreads())
    report << threads << " system thread(s) still running\n";
  std::string text = report.str();
  // Device objects that remain still hold DriverObject, so the driver object is left allocated.
  if (!text.empty()) object_ = nullptr;  // devices may still point at it: keep it
  return text;
}

}  // namespace ntos
