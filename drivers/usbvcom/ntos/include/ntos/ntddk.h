// The kernel services a WDM function driver calls, declared for our in-process substitute:
// dispatcher objects, spin locks with a tracked IRQL, system threads, tagged pool, the object
// namespace, the I/O manager (device objects, IRPs, completion, cancellation), Plug and Play
// and power requests, and the registry. Names and layouts follow the documented kernel
// interface; the implementation is ours (drivers/usbvcom/ntos/src).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "win32/types.h"

// The base layer declares three status values as unsigned OVERLAPPED codes; in kernel code
// they are NTSTATUS values.
#undef STATUS_WAIT_0
#undef STATUS_PENDING
#undef STATUS_CANCELLED

// ---- Base types --------------------------------------------------------------------------

using NTSTATUS = LONG;
using BOOLEAN = UCHAR;
using PBOOLEAN = BOOLEAN*;
using CCHAR = char;
using CSHORT = short;
using PCHAR = char*;
using PUCHAR = UCHAR*;
using PUSHORT = USHORT*;
using PULONG = ULONG*;
using PULONG_PTR = ULONG_PTR*;
using PSIZE_T = SIZE_T*;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using PWCHAR = WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using ACCESS_MASK = ULONG;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPRIORITY = LONG;
using KPROCESSOR_MODE = CCHAR;
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
using DEVICE_TYPE = ULONG;

// LowPart occupies the first four bytes of QuadPart, so it is the low half only on a little-endian
// layout. KTIMER keeps its due time in QuadPart.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  ULONGLONG QuadPart;
};

// The cast makes any value with the top bit set negative, so warnings and errors both count as
// failure. For example, STATUS_BUFFER_OVERFLOW (0x80000005) fails the test. STATUS_PENDING and
// STATUS_TIMEOUT are positive, so they pass it; callers that must tell them apart compare them
// explicitly.
#define NT_SUCCESS(s) (static_cast<NTSTATUS>(s) >= 0)
#define FIELD_OFFSET(type, field) (static_cast<LONG>(offsetof(type, field)))
// Steps back from a member's address by that member's offset to reach the enclosing object. This
// is how records found through an embedded LIST_ENTRY are recovered. The address must really lie
// inside an object of `type`, or the result points at nothing meaningful.
#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))
#define RtlZeroMemory(d, n) std::memset((d), 0, (n))
// memcpy gives no guarantee for overlapping ranges; use RtlMoveMemory when source and destination
// may overlap.
#define RtlCopyMemory(d, s, n) std::memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) std::memmove((d), (s), (n))
#define UNREFERENCED_PARAMETER(p) (void)(p)

// Values of KPROCESSOR_MODE, passed as the `mode` argument of the waits and of
// ObReferenceObjectByHandle.
#define KernelMode 0
#define UserMode 1

// IRQLs are compared as plain numbers: a higher value masks more. Spin lock acquisition raises to
// DISPATCH_LEVEL, and waiting with a timeout is done from below it.
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2

// ---- Status values -----------------------------------------------------------------------

#define NTSTATUS_VALUE(v) (static_cast<NTSTATUS>(static_cast<ULONG>(v)))
#define STATUS_SUCCESS NTSTATUS_VALUE(0x00000000u)
// STATUS_WAIT_0 has the same value as STATUS_SUCCESS, so a satisfied wait compares equal to
// either.
#define STATUS_WAIT_0 NTSTATUS_VALUE(0x00000000u)
// Both are positive and pass NT_SUCCESS, so a wait that timed out or a request still pending must
// be checked for by exact value.
#define STATUS_TIMEOUT NTSTATUS_VALUE(0x00000102u)
#define STATUS_PENDING NTSTATUS_VALUE(0x00000103u)
#define STATUS_BUFFER_OVERFLOW NTSTATUS_VALUE(0x80000005u)
#define STATUS_UNSUCCESSFUL NTSTATUS_VALUE(0xC0000001u)
#define STATUS_NOT_IMPLEMENTED NTSTATUS_VALUE(0xC0000002u)
#define STATUS_INVALID_HANDLE NTSTATUS_VALUE(0xC0000008u)
#define STATUS_INVALID_PARAMETER NTSTATUS_VALUE(0xC000000Du)
#define STATUS_NO_SUCH_DEVICE NTSTATUS_VALUE(0xC000000Eu)
#define STATUS_INVALID_DEVICE_REQUEST NTSTATUS_VALUE(0xC0000010u)
#define STATUS_MORE_PROCESSING_REQUIRED NTSTATUS_VALUE(0xC0000016u)
#define STATUS_ACCESS_DENIED NTSTATUS_VALUE(0xC0000022u)
#define STATUS_BUFFER_TOO_SMALL NTSTATUS_VALUE(0xC0000023u)
#define STATUS_OBJECT_TYPE_MISMATCH NTSTATUS_VALUE(0xC0000024u)
#define STATUS_OBJECT_NAME_INVALID NTSTATUS_VALUE(0xC0000033u)
#define STATUS_OBJECT_NAME_NOT_FOUND NTSTATUS_VALUE(0xC0000034u)
#define STATUS_OBJECT_NAME_COLLISION NTSTATUS_VALUE(0xC0000035u)
#define STATUS_OBJECT_PATH_NOT_FOUND NTSTATUS_VALUE(0xC000003Au)
#define STATUS_SEMAPHORE_LIMIT_EXCEEDED NTSTATUS_VALUE(0xC0000047u)
#define STATUS_DELETE_PENDING NTSTATUS_VALUE(0xC0000056u)
#define STATUS_INSUFFICIENT_RESOURCES NTSTATUS_VALUE(0xC000009Au)
#define STATUS_DEVICE_NOT_CONNECTED NTSTATUS_VALUE(0xC000009Du)
#define STATUS_NOT_SUPPORTED NTSTATUS_VALUE(0xC00000BBu)
#define STATUS_CANCELLED NTSTATUS_VALUE(0xC0000120u)
#define STATUS_CHILD_MUST_BE_VOLATILE NTSTATUS_VALUE(0xC0000181u)
#define STATUS_DEVICE_CONFIGURATION_ERROR NTSTATUS_VALUE(0xC0000182u)
#define STATUS_INVALID_DEVICE_STATE NTSTATUS_VALUE(0xC0000184u)

// ---- Lists -------------------------------------------------------------------------------

struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

// Must run before any other helper touches the head. A zeroed head has null links, and
// InsertTailList would follow head->Blink into null.
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
// Links the entry just before the head, making it the last element. The entry's own links are set
// before the neighbours are rewired. The entry must not already be on a list, or that list's links
// are left pointing at it.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  entry->Flink = head;
  entry->Blink = head->Blink;
  head->Blink->Flink = entry;
  head->Blink = entry;
}
// Mirror of InsertTailList: the entry becomes the first element, so a queue built with this and
// RemoveHeadList is last-in first-out.
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  entry->Flink = head->Flink;
  entry->Blink = head;
  head->Flink->Blink = entry;
  head->Flink = entry;
}
// Joins the entry's neighbours to each other; the entry's own links are left unchanged. Returns
// true when the list is now empty. For example, removing the only element gives next == prev ==
// head, so it returns true. Removing one of two gives next = the other element and prev = head, so
// it returns false.
inline bool RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink;
  PLIST_ENTRY prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  return next == prev;
}
// On an empty list Flink is the head itself, so the head comes back and is relinked to itself.
// Callers test IsListEmpty first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}

// ---- Strings -----------------------------------------------------------------------------

struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes
  // Not necessarily terminated. The character count is Length / sizeof(WCHAR), so four characters
  // give Length 4 * sizeof(WCHAR), and MaximumLength bounds how far the string may grow in Buffer.
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
// Wide printf of the C runtime as Windows has it: %s and %ls take a wide string, %S and %hs a
// narrow one; %d %i %u %x %X %c %%, with flags '-' and '0', a width and the l/h/ll/I64 sizes.
// Writes at most `count` units; a terminator only when the text is shorter than `count`.
// Returns the units written without a terminator, or -1 when the text did not fit.
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
// Variadic form of _vsnwprintf with the same rules. With count 4 and a text of five units, four
// units are written, no terminator follows, and the result is -1. Callers that may overflow
// terminate the buffer themselves.
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
// Counts WCHAR units before the terminating zero, not bytes. Multiply by sizeof(WCHAR) to get a
// UNICODE_STRING Length.
size_t wcslen(const WCHAR* s);

// ---- Bug checks --------------------------------------------------------------------------

#define IRQL_NOT_LESS_OR_EQUAL 0x0000000Au
// Codes for the first argument of KeBugCheckEx.
#define NO_MORE_IRP_STACK_LOCATIONS 0x00000035u
#define MULTIPLE_IRP_COMPLETE_REQUESTS 0x00000044u
#define BAD_POOL_CALLER 0x000000C2u
#define DRIVER_LEFT_LOCKED_PAGES_IN_PROCESS 0x000000CBu
#define SPIN_LOCK_NOT_OWNED 0x00000010u
#define SPIN_LOCK_ALREADY_OWNED 0x0000000Fu
#define INVALID_DATA_ACCESS_TRAP 0x00000004u
#define IRQL_GT_ZERO_AT_SYSTEM_SERVICE 0x0000004Au
#define INVALID_KERNEL_HANDLE 0x00000093u
#define REFERENCE_BY_POINTER 0x00000018u

// Never returns. The four parameters carry detail that depends on `code`.
[[noreturn]] void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);

// ---- Dispatcher objects ------------------------------------------------------------------

enum KOBJECTS : UCHAR {
  // Stored in DISPATCHER_HEADER.Type; they decide whether satisfying a wait leaves the object
  // signaled (notification) or resets it (synchronization).
  EventNotificationObject = 0,
  EventSynchronizationObject = 1,
  SemaphoreObject = 5,
  ThreadObject = 6,
  TimerNotificationObject = 8,
  TimerSynchronizationObject = 9,
};

// Each of KEVENT, KSEMAPHORE and KTIMER begins with this header, so the untyped object passed to a
// wait can be read through it.
struct DISPATCHER_HEADER {
  UCHAR Type;      // KOBJECTS
  UCHAR Absolute;
  UCHAR Size;
  UCHAR Inserted;  // timers: armed
  // For an event, nonzero means signaled; for a semaphore it is the current count.
  LONG SignalState;
  LIST_ENTRY WaitListHead;
};

// A notification event stays signaled and releases every waiter until it is cleared. A
// synchronization event releases one waiter and returns to unsignaled.
enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
enum TIMER_TYPE { NotificationTimer, SynchronizationTimer };
// WaitAll is satisfied when every object is signaled at once; WaitAny is satisfied when one of
// them is.
enum WAIT_TYPE { WaitAll, WaitAny };
enum KWAIT_REASON { Executive = 0, UserRequest = 6 };

struct KEVENT {
  DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;

struct KSEMAPHORE {
  DISPATCHER_HEADER Header;
  // Upper bound for the semaphore's count, fixed by KeInitializeSemaphore.
  LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;

struct KDPC;
using PKDPC = KDPC*;

// Set times arrive in 100-ns units but are stored as tick-clock milliseconds. For example, a
// relative due time of -10,000,000 (one second) becomes DueTime = now + 1000.
struct KTIMER {
  DISPATCHER_HEADER Header;
  ULARGE_INTEGER DueTime;  // tick-clock milliseconds of the next expiry while Inserted
  LIST_ENTRY TimerListEntry;
  PKDPC Dpc;
  LONG Period;  // milliseconds, 0 for a one-shot timer
};
using PKTIMER = KTIMER*;

// Opaque storage that KeWaitForMultipleObjects uses for each object it waits on.
struct KWAIT_BLOCK {
  void* Reserved[6];
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;
// Callers waiting on more objects than THREAD_WAIT_OBJECTS pass their own wait_block_array with
// one block per object. The count may not exceed MAXIMUM_WAIT_OBJECTS_KERNEL.
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS_KERNEL 64

struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;

// `state` is the initial signal state. The event must be initialized before any set, clear or wait
// touches it.
void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

// `count` is the initial count and `limit` the maximum. The count must start between zero and the
// limit.
void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PKSEMAPHORE semaphore);

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// Due times: negative is relative in 100-ns units, positive is an absolute system time.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER due_time, PKDPC dpc);
// Like KeSetTimer, but after the first expiry the timer rearms every period_ms milliseconds. For
// example, -10,000,000 with period 500 first fires after one second, then every half second until
// KeCancelTimer.
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER due_time, LONG period_ms, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// `timeout` follows the same units as timer due times; negative is relative. For example,
// -5,000,000 waits at most half a second and ends in STATUS_TIMEOUT if the object stays
// unsignaled.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE wait_type,
                                  KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                                  PLARGE_INTEGER timeout, PKWAIT_BLOCK wait_block_array);
// The interval uses the same units; a relative delay is given as a negative value.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

// System time in 100-ns units since 1601, on the same movable clock as GetTickCount.
void KeQuerySystemTime(PLARGE_INTEGER current_time);

// ---- IRQL and spin locks -----------------------------------------------------------------

KIRQL KeGetCurrentIrql();
// `new_irql` must not be below the current level. The level saved in *old_irql is what the
// matching KeLowerIrql call restores.
void KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql);
void KeLowerIrql(KIRQL new_irql);
void KeInitializeSpinLock(PKSPIN_LOCK lock);
// Returns the IRQL held before the raise; pass that to KeReleaseSpinLock. The AtDpcLevel pair is
// for callers already at DISPATCH_LEVEL and leaves the IRQL alone. A lock is released by the
// partner of the call that took it.
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL new_irql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
// Stores the previous IRQL through `old_irql`, so that argument must point to a writable KIRQL.
#define KeAcquireSpinLock(lock, old_irql) (*(old_irql) = KeAcquireSpinLockRaiseToDpc(lock))

// Each list handled with these calls must always be guarded by the same lock, including any direct
// access through the plain list helpers.
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock);

// The base layer's interlocked operations (kernel32.h declares the same).
LONG WINAPI InterlockedIncrement(LONG volatile* addend);
LONG WINAPI InterlockedDecrement(LONG volatile* addend);

// ---- Pool --------------------------------------------------------------------------------

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// The tag is recorded with the block. A block allocated here goes back through ExFreePoolWithTag
// with the same tag, or through ExFreePool.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
void ExFreePool(PVOID block);
void ExFreePoolWithTag(PVOID block, ULONG tag);

// ---- Objects, handles, threads -----------------------------------------------------------

struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
// Pointer-to-pointer, so the type argument of ObReferenceObjectByHandle is written *PsThreadType
// or *IoFileObjectType.
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* PsThreadType;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
#define OBJ_INHERIT 0x00000002u
#define OBJ_CASE_INSENSITIVE 0x00000040u
#define OBJ_KERNEL_HANDLE 0x00000200u
// The parameter order (name, attributes, root, security) differs from the field order. Only the
// name pointer is stored, so the UNICODE_STRING must stay alive while the attributes are in use.
// SecurityQualityOfService is always set to null.
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING name, ULONG attributes,
                                       HANDLE root, PVOID security) {
  p->Length = sizeof(OBJECT_ATTRIBUTES);
  p->RootDirectory = root;
  p->Attributes = attributes;
  p->ObjectName = name;
  p->SecurityDescriptor = security;
  p->SecurityQualityOfService = nullptr;
}

struct OBJECT_HANDLE_INFORMATION {
  ULONG HandleAttributes;
  ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
// SYNCHRONIZE comes from the base layer's headers.
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFFu)
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
// Values for the access field of CTL_CODE.
#define FILE_ANY_ACCESS 0u
#define FILE_READ_ACCESS 0x0001u
#define FILE_WRITE_ACCESS 0x0002u

// Each reference, including a successful ObReferenceObjectByHandle, is balanced by exactly one
// ObDereferenceObject.
LONG_PTR ObfReferenceObject(PVOID object);
LONG_PTR ObfDereferenceObject(PVOID object);
#define ObReferenceObject(o) ObfReferenceObject(o)
#define ObDereferenceObject(o) ObfDereferenceObject(o)
// On success *object holds a referenced object, which the caller dereferences when done. The
// handle can be closed independently with ZwClose.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type,
                                   KPROCESSOR_MODE mode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION info);
NTSTATUS ZwClose(HANDLE handle);

struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;
using KSTART_ROUTINE = void(PVOID context);
using PKSTART_ROUTINE = KSTART_ROUTINE*;

// The handle returned is closed with ZwClose. To wait for the thread's end, first reference it
// with ObReferenceObjectByHandle and *PsThreadType, then wait on that object.
NTSTATUS PsCreateSystemThread(PHANDLE thread_handle, ULONG access, POBJECT_ATTRIBUTES attributes,
                              HANDLE process, PCLIENT_ID client_id, PKSTART_ROUTINE start,
                              PVOID context);
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exit_status);
// PETHREAD and PKTHREAD are one type here, so either result goes to KeSetPriorityThread without a
// cast.
PETHREAD PsGetCurrentThread();
PKTHREAD KeGetCurrentThread();
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);
#define LOW_REALTIME_PRIORITY 16

// ---- I/O manager -------------------------------------------------------------------------

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;
struct FILE_OBJECT;
struct IO_STACK_LOCATION;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PIRP = IRP*;
using PFILE_OBJECT = FILE_OBJECT*;
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

using DRIVER_INITIALIZE = NTSTATUS(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
using DRIVER_ADD_DEVICE = NTSTATUS(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical_device);
using DRIVER_DISPATCH = NTSTATUS(PDEVICE_OBJECT device, PIRP irp);
using DRIVER_UNLOAD = void(PDRIVER_OBJECT driver);
using DRIVER_CANCEL = void(PDEVICE_OBJECT device, PIRP irp);
using IO_COMPLETION_ROUTINE = NTSTATUS(PDEVICE_OBJECT device, PIRP irp, PVOID context);
using PDRIVER_INITIALIZE = DRIVER_INITIALIZE*;
using PDRIVER_ADD_DEVICE = DRIVER_ADD_DEVICE*;
using PDRIVER_DISPATCH = DRIVER_DISPATCH*;
using PDRIVER_UNLOAD = DRIVER_UNLOAD*;
using PDRIVER_CANCEL = DRIVER_CANCEL*;
using PIO_COMPLETION_ROUTINE = IO_COMPLETION_ROUTINE*;

// Major codes index DRIVER_OBJECT::MajorFunction. With IRP_MJ_MAXIMUM_FUNCTION at 0x1b, that array
// has 28 slots.
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Minor codes carried in MinorFunction of an IRP_MJ_PNP stack location.
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_RESOURCES 0x0A
#define IRP_MN_QUERY_RESOURCE_REQUIREMENTS 0x0B
#define IRP_MN_QUERY_DEVICE_TEXT 0x0C
#define IRP_MN_FILTER_RESOURCE_REQUIREMENTS 0x0D
#define IRP_MN_QUERY_ID 0x13
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
#define IRP_MN_QUERY_BUS_INFORMATION 0x15
#define IRP_MN_DEVICE_USAGE_NOTIFICATION 0x16
#define IRP_MN_SURPRISE_REMOVAL 0x17

// Minor codes for IRP_MJ_POWER; they reuse the same small numbers as the PnP minors, so
// MajorFunction must be checked first.
#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define FILE_DEVICE_BUS_EXTENDER 0x0000002Au
#define FILE_DEVICE_SERIAL_PORT 0x0000001Bu
#define FILE_DEVICE_UNKNOWN 0x00000022u
#define FILE_DEVICE_SECURE_OPEN 0x00000100u
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080u

// Transfer methods occupying the low two bits of a control code.
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
// Packs device type, access, function and method into one code. For example,
// CTL_CODE(FILE_DEVICE_SERIAL_PORT, 1, METHOD_BUFFERED, FILE_ANY_ACCESS) gives (0x1B << 16) | (1
// << 2) = 0x001B0004.
#define CTL_CODE(type, function, method, access) \
  (static_cast<ULONG>(((type) << 16) | ((access) << 14) | ((function) << 2) | (method)))

// Bits in DEVICE_OBJECT::Flags. A function driver clears DO_DEVICE_INITIALIZING once its new
// device is ready for requests.
#define DO_BUFFERED_IO 0x00000004u
#define DO_EXCLUSIVE 0x00000008u
#define DO_DIRECT_IO 0x00000010u
#define DO_DEVICE_INITIALIZING 0x00000080u
#define DO_POWER_PAGABLE 0x00002000u
#define DO_POWER_INRUSH 0x00004000u

#define IO_NO_INCREMENT 0

// Bits in IO_STACK_LOCATION::Control. IoMarkIrpPending sets the first; IoSetCompletionRoutine sets
// the three SL_INVOKE bits.
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

// Status and Pointer share storage. Information usually carries the byte count moved by the
// request.
struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// AddDevice is filled by the driver's initialization routine and names the routine that creates
// its device for each new physical device.
struct DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
  ULONG Count;
  UNICODE_STRING ServiceKeyName;
};
using PDRIVER_EXTENSION = DRIVER_EXTENSION*;

struct DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // the driver's device objects, linked through NextDevice
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;
  PDRIVER_EXTENSION DriverExtension;
  UNICODE_STRING DriverName;
  PUNICODE_STRING HardwareDatabase;
  PVOID FastIoDispatch;
  PVOID DriverInit;
  PVOID DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  // One handler per major code, indexed by the IRP_MJ value.
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct DEVOBJ_EXTENSION;  // the substitute's own record of a device object

// AttachedDevice is the next device above in the stack. StackSize is how many stack locations an
// IRP sent to this device needs.
struct DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;
  PIRP CurrentIrp;
  PVOID Timer;
  ULONG Flags;
  ULONG Characteristics;
  PVOID Vpb;
  // Driver-owned storage of the extension_size bytes requested from IoCreateDevice.
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;
  ULONG AlignmentRequirement;
  DEVOBJ_EXTENSION* DeviceObjectExtension;
};

struct FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVOID Vpb;
  PVOID FsContext;
  PVOID FsContext2;
  ULONG Flags;
  UNICODE_STRING FileName;
};

// ---- Power and Plug and Play types -------------------------------------------------------

enum SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0,
  PowerSystemWorking = 1,
  PowerSystemSleeping1 = 2,
  PowerSystemSleeping2 = 3,
  PowerSystemSleeping3 = 4,
  PowerSystemHibernate = 5,
  PowerSystemShutdown = 6,
  PowerSystemMaximum = 7,
};
// Macro copy of PowerSystemMaximum, used to size DeviceState so it has seven entries, indexed 0 to
// 6.
#define POWER_SYSTEM_MAXIMUM 7

// Higher numbers mean less power. A state greater than PowerDeviceD0 is therefore a low-power
// state.
enum DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0 = 1,
  PowerDeviceD1 = 2,
  PowerDeviceD2 = 3,
  PowerDeviceD3 = 4,
  PowerDeviceMaximum = 5,
};

// Which member is valid depends on the POWER_STATE_TYPE that accompanies the value.
union POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
};
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };
enum POWER_ACTION { PowerActionNone = 0, PowerActionSleep = 2, PowerActionHibernate = 3,
                    PowerActionShutdown = 4 };

struct DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;
  // The bit fields fill exactly one ULONG: 23 named bits plus the 9 reserved make 32.
  ULONG DeviceD1 : 1;
  ULONG DeviceD2 : 1;
  ULONG LockSupported : 1;
  ULONG EjectSupported : 1;
  ULONG Removable : 1;
  ULONG DockDevice : 1;
  ULONG UniqueID : 1;
  ULONG SilentInstall : 1;
  ULONG RawDeviceOK : 1;
  ULONG SurpriseRemovalOK : 1;
  ULONG WakeFromD0 : 1;
  ULONG WakeFromD1 : 1;
  ULONG WakeFromD2 : 1;
  ULONG WakeFromD3 : 1;
  ULONG HardwareDisabled : 1;
  ULONG NonDynamic : 1;
  ULONG WarmEjectSupported : 1;
  ULONG NoDisplayInUI : 1;
  ULONG Reserved1 : 1;
  ULONG WakeFromInterrupt : 1;
  ULONG SecureDevice : 1;
  ULONG ChildOfVgaEnabledBridge : 1;
  ULONG DecodeIoOnBoot : 1;
  ULONG Reserved : 9;
  ULONG Address;
  ULONG UINumber;
  // Indexed by SYSTEM_POWER_STATE, for example DeviceState[PowerSystemWorking].
  DEVICE_POWER_STATE DeviceState[POWER_SYSTEM_MAXIMUM];
  SYSTEM_POWER_STATE SystemWake;
  DEVICE_POWER_STATE DeviceWake;
  ULONG D1Latency;
  ULONG D2Latency;
  ULONG D3Latency;
};
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;
// 2 + 2 + 4 (bit fields) + 4 + 4 + 28 (seven states) + 4 + 4 + 12 (latencies) = 64, which holds
// while the enums are four bytes.
static_assert(sizeof(DEVICE_CAPABILITIES) == 64, "DEVICE_CAPABILITIES keeps its layout");

// ---- IRPs --------------------------------------------------------------------------------

#if defined(__LP64__)
#define POINTER_ALIGNMENT alignas(8)
#else
#define POINTER_ALIGNMENT
#endif

// The Parameters member read is the one matching MajorFunction and, for power and PnP,
// MinorFunction. POINTER_ALIGNMENT makes these members take 64-bit kernel alignment on LP64
// builds.
struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      PVOID SecurityContext;
      ULONG Options;
      POINTER_ALIGNMENT USHORT FileAttributes;
      USHORT ShareAccess;
      POINTER_ALIGNMENT ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      POINTER_ALIGNMENT ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      POINTER_ALIGNMENT ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG OutputBufferLength;
      POINTER_ALIGNMENT ULONG InputBufferLength;
      // The low two bits of IoControlCode give the transfer method, which decides where the input
      // and output buffers are found.
      POINTER_ALIGNMENT ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      POWER_STATE PowerState;
    } WaitWake;
    struct {
      ULONG SystemContext;
      // Tells whether State holds a SystemState or a DeviceState.
      POINTER_ALIGNMENT POWER_STATE_TYPE Type;
      POINTER_ALIGNMENT POWER_STATE State;
      POINTER_ALIGNMENT POWER_ACTION ShutdownType;
    } Power;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  // These two belong to the driver above this location. IoCopyCurrentIrpStackLocationToNext stops
  // copying just before them, so they are never inherited.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};

struct IRP_STATE;  // the substitute's bookkeeping of one IRP

struct IRP {
  CSHORT Type;
  USHORT Size;
  PVOID MdlAddress;
  ULONG Flags;
  union {
    IRP* MasterIrp;
    LONG IrpCount;
    // For buffered I/O, the system buffer shared by input and output.
    PVOID SystemBuffer;
  } AssociatedIrp;
  LIST_ENTRY ThreadListEntry;
  // Filled by the completing driver before IoCompleteRequest.
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;
  // Set once the IRP has been cancelled; a driver about to queue the IRP checks it together with
  // CancelRoutine.
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  CCHAR ApcEnvironment;
  UCHAR AllocationFlags;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PDRIVER_CANCEL CancelRoutine;  // exchanged atomically (IoSetCancelRoutine)
  PVOID UserBuffer;
  union {
    struct {
      union {
        struct {
          // Four slots for the driver that currently holds the IRP. IoCsqInsertIrp claims
          // DriverContext[3] while the IRP is queued.
          PVOID DriverContext[4];
        };
      };
      PETHREAD Thread;
      PCHAR AuxiliaryBuffer;
      struct {
        LIST_ENTRY ListEntry;
        // Points into the stack location array; the next driver's location is at the lower
        // address.
        PIO_STACK_LOCATION CurrentStackLocation;
      };
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
  IRP_STATE* State;
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
  return irp->Tail.Overlay.CurrentStackLocation;
}
// The location one below the current one, which the caller fills for the driver the IRP is passed
// to next.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
  return irp->Tail.Overlay.CurrentStackLocation - 1;
}
// Copies everything from MajorFunction through FileObject, then clears Control so the pending and
// invoke bits do not carry down. Because Control holds the invoke bits, call
// IoSetCompletionRoutine after this copy; the reverse order silently disables the routine.
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  std::memcpy(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
}
void IoSkipCurrentIrpStackLocation(PIRP irp);
// A dispatch routine that returns STATUS_PENDING marks the IRP first.
inline void IoMarkIrpPending(PIRP irp) {
  IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
// Writes the next location and replaces its Control bits. For example, on_success and on_error
// TRUE with on_cancel FALSE give Control 0xC0.
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                   BOOLEAN on_success, BOOLEAN on_error, BOOLEAN on_cancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (on_success) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (on_error) next->Control |= SL_INVOKE_ON_ERROR;
  if (on_cancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
// Returns the routine that was there. When clearing the routine returns null, another party has
// already taken it, and that party completes the IRP.
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  return __atomic_exchange_n(&irp->CancelRoutine, routine, __ATOMIC_SEQ_CST);
}

// stack_size is normally the target device's StackSize. IRPs from here are released with
// IoFreeIrp.
PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN charge_quota);
void IoFreeIrp(PIRP irp);
NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp);
void IofCompleteRequest(PIRP irp, CCHAR priority_boost);
#define IoCallDriver(d, i) IofCallDriver((d), (i))
#define IoCompleteRequest(i, b) IofCompleteRequest((i), (b))
BOOLEAN IoCancelIrp(PIRP irp);
// Returns the prior IRQL through `irql`, which is then passed back to IoReleaseCancelSpinLock.
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);

// Cancel-safe IRP queues. The driver keeps the queue and its lock and supplies the callbacks;
// the I/O manager owns the cancel routine of every queued IRP, so a removal never meets an IRP
// whose cancellation is half done: IoCsqRemoveNextIrp passes over such an IRP (its cancel
// routine takes it out of the queue and completes it through CsqCompleteCanceledIrp).
struct IO_CSQ;
using PIO_CSQ = IO_CSQ*;
using IO_CSQ_INSERT_IRP = void(PIO_CSQ csq, PIRP irp);
using IO_CSQ_REMOVE_IRP = void(PIO_CSQ csq, PIRP irp);
// The IRP after `irp` (the first one when `irp` is null) that `peek_context` selects, or null.
using IO_CSQ_PEEK_NEXT_IRP = PIRP(PIO_CSQ csq, PIRP irp, PVOID peek_context);
using IO_CSQ_ACQUIRE_LOCK = void(PIO_CSQ csq, PKIRQL irql);
using IO_CSQ_RELEASE_LOCK = void(PIO_CSQ csq, KIRQL irql);
using IO_CSQ_COMPLETE_CANCELED_IRP = void(PIO_CSQ csq, PIRP irp);
using PIO_CSQ_INSERT_IRP = IO_CSQ_INSERT_IRP*;
using PIO_CSQ_REMOVE_IRP = IO_CSQ_REMOVE_IRP*;
using PIO_CSQ_PEEK_NEXT_IRP = IO_CSQ_PEEK_NEXT_IRP*;
using PIO_CSQ_ACQUIRE_LOCK = IO_CSQ_ACQUIRE_LOCK*;
using PIO_CSQ_RELEASE_LOCK = IO_CSQ_RELEASE_LOCK*;
using PIO_CSQ_COMPLETE_CANCELED_IRP = IO_CSQ_COMPLETE_CANCELED_IRP*;

// Values kept in the Type fields of IO_CSQ and IO_CSQ_IRP_CONTEXT.
#define IO_TYPE_CSQ_IRP_CONTEXT 1
#define IO_TYPE_CSQ 2

// Embedded by the driver in its own storage; callbacks can recover that storage from the `csq`
// pointer with CONTAINING_RECORD.
struct IO_CSQ {
  ULONG Type;
  PIO_CSQ_INSERT_IRP CsqInsertIrp;
  PIO_CSQ_REMOVE_IRP CsqRemoveIrp;
  PIO_CSQ_PEEK_NEXT_IRP CsqPeekNextIrp;
  PIO_CSQ_ACQUIRE_LOCK CsqAcquireLock;
  PIO_CSQ_RELEASE_LOCK CsqReleaseLock;
  PIO_CSQ_COMPLETE_CANCELED_IRP CsqCompleteCanceledIrp;
  PVOID ReservePointer;
};

// Names one queued IRP for IoCsqRemoveIrp; Irp is null once the IRP has left the queue.
struct IO_CSQ_IRP_CONTEXT {
  ULONG Type;
  PIRP Irp;
  PIO_CSQ Csq;
};
using PIO_CSQ_IRP_CONTEXT = IO_CSQ_IRP_CONTEXT*;

// Runs once, before any insertion, and records the six callbacks in `csq`.
NTSTATUS IoCsqInitialize(PIO_CSQ csq, PIO_CSQ_INSERT_IRP insert, PIO_CSQ_REMOVE_IRP remove,
                         PIO_CSQ_PEEK_NEXT_IRP peek, PIO_CSQ_ACQUIRE_LOCK acquire,
                         PIO_CSQ_RELEASE_LOCK release, PIO_CSQ_COMPLETE_CANCELED_IRP complete);
// Marks the IRP pending and queues it with the queue's cancel routine; an IRP cancelled before
// it could be queued is completed through CsqCompleteCanceledIrp instead. `context` may be null.
// Uses Tail.Overlay.DriverContext[3] while the IRP is queued.
void IoCsqInsertIrp(PIO_CSQ csq, PIRP irp, PIO_CSQ_IRP_CONTEXT context);
// Takes the first IRP that `peek_context` selects and that is not being cancelled; null when
// there is none. The IRP returned has no cancel routine.
PIRP IoCsqRemoveNextIrp(PIO_CSQ csq, PVOID peek_context);
// Takes the IRP `context` names, unless it has left the queue or is being cancelled (null).
PIRP IoCsqRemoveIrp(PIO_CSQ csq, PIO_CSQ_IRP_CONTEXT context);

// `name` may be null for an unnamed device. On success *device receives the new object, with
// `extension_size` bytes at DeviceExtension.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* device);
// A device attached to a stack is first detached with IoDetachDevice.
void IoDeleteDevice(PDEVICE_OBJECT device);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link_name, PUNICODE_STRING device_name);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link_name);
// On success the caller holds a reference on the file object and drops it when done; the device is
// reached through it.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING name, ACCESS_MASK access, PFILE_OBJECT* file,
                                  PDEVICE_OBJECT* device);
// Returns the device that was on top before the attach, which is where IRPs are forwarded; null
// means the attach failed.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
// Takes the lower device, the one IoAttachDeviceToDeviceStack returned.
void IoDetachDevice(PDEVICE_OBJECT target);
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device);
// Like IoGetAttachedDevice, but adds a reference that the caller drops with ObDereferenceObject.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device);

// ---- Power manager -----------------------------------------------------------------------

using REQUEST_POWER_COMPLETE = void(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                                    PVOID context, PIO_STATUS_BLOCK status);
using PREQUEST_POWER_COMPLETE = REQUEST_POWER_COMPLETE*;

// `completion` receives the final status of the power IRP along with `context`.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, PIRP* irp);
void PoStartNextPowerIrp(PIRP irp);
// Used in place of IoCallDriver for IRP_MJ_POWER requests, with PoStartNextPowerIrp called for the
// current IRP beforehand.
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp);

// ---- Registry ----------------------------------------------------------------------------

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

// `options` values for ZwCreateKey. The disposition it reports is REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY.
#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
// KEY_READ comes to 0x20019 and KEY_WRITE to 0x20006.
#define KEY_READ (READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | 0x0010u)
#define KEY_WRITE (READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY)
#define KEY_ALL_ACCESS 0x000F003Fu

// Key kinds for the key_type argument of IoOpenDeviceRegistryKey.
#define PLUGPLAY_REGKEY_DEVICE 1u
#define PLUGPLAY_REGKEY_DRIVER 2u
#define PLUGPLAY_REGKEY_CURRENT_HWPROFILE 4u

// With RTL_REGISTRY_ABSOLUTE, `path` is a full registry path.
#define RTL_REGISTRY_ABSOLUTE 0u

enum KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};

// Data is declared with one byte but holds DataLength bytes. A buffer for a REG_DWORD therefore
// needs FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + 4 = 12 + 4 = 16 bytes.
struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;

// The handle returned is closed with ZwClose.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT device, ULONG key_type, ACCESS_MASK access,
                                 PHANDLE key);
NTSTATUS ZwCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                     ULONG title_index, PUNICODE_STRING class_name, ULONG options,
                     PULONG disposition);
NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
// `length` is the size of `info`; result_length reports how many bytes the answer takes.
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING value_name,
                         KEY_VALUE_INFORMATION_CLASS info_class, PVOID info, ULONG length,
                         PULONG result_length);
// data_size is in bytes. For a REG_SZ it includes the terminator: three characters give (3 + 1) *
// sizeof(WCHAR).
NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING value_name, ULONG title_index, ULONG type,
                       PVOID data, ULONG data_size);
NTSTATUS ZwDeleteValueKey(HANDLE key, PUNICODE_STRING value_name);
NTSTATUS RtlDeleteRegistryValue(ULONG relative_to, PCWSTR path, PCWSTR value_name);
