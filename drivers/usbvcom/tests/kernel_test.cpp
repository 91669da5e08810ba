// The kernel substitute's own semantics that the driver relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ntos/harness.h"
#include "ntos/testing.h"
#include "win32/testing.h"

namespace {

// Builds a relative kernel time: a negative count of 100 ns units, so Relative(60000) holds
// -600,000,000 and Relative(200) holds -2,000,000.
LARGE_INTEGER Relative(LONGLONG ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * 10000;
  return t;
}

// While one of these lives, each bug check of the kernel substitute becomes a std::runtime_error
// carrying its text, so EXPECT_THROW can observe a misuse and the test goes on. The destructor
// puts back the previous handler and resets the IRQL, so a check thrown while the IRQL was raised
// leaves nothing raised for later code.
struct ThrowingBugChecks {
  ThrowingBugChecks() {
    old = ntos::testing::SetBugCheckHandler([](const ntos::testing::BugCheck& b) {
      throw std::runtime_error(b.what);
    });
  }
  ~ThrowingBugChecks() {
    ntos::testing::SetBugCheckHandler(old);
    ntos::testing::ResetIrql();
  }
  ntos::testing::BugCheckHandler old;
};

}  // namespace

// Waits here follow the tick clock, not real time. The first 60 s wait ends as soon as the other
// thread moves the ticks. A satisfied WaitAny returns STATUS_WAIT_0 plus the index in the array of
// the object that ended it.
TEST(KernelWait, WaitAnyTimesOutOnMovedClockAndReportsIndex) {
  KEVENT a, b;
  KeInitializeEvent(&a, NotificationEvent, FALSE);
  KeInitializeEvent(&b, SynchronizationEvent, FALSE);
  PVOID both[2] = {&a, &b};
  // One relative limit serves every wait below, and each wait measures it from its own start.
  LARGE_INTEGER limit = Relative(60000);
  std::thread mover([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // 61000 ms passes the 60000 ms limit, so the first wait must time out even though only about
    // 30 real ms go by.
    win32::testing::AdvanceTicks(61000);
  });
  EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, &limit, nullptr),
            STATUS_TIMEOUT);
  mover.join();
  // Only b, the second entry of the array, is set, so the result is STATUS_WAIT_0 + 1.
  KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, &limit, nullptr),
            STATUS_WAIT_0 + 1);
  EXPECT_EQ(KeReadStateEvent(&b), 0);  // a synchronization event is consumed
  KeSetEvent(&a, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(&a, Executive, KernelMode, FALSE, &limit), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&a), 1);  // a notification event stays set
}

// The semaphore starts at a count of 0 with a limit of 2, and a zero timeout makes each wait a
// poll.
TEST(KernelWait, SemaphoreCountsAndLimit) {
  KSEMAPHORE s;
  KeInitializeSemaphore(&s, 0, 2);
  LARGE_INTEGER zero{};
  // A count of 0 gives STATUS_TIMEOUT and does not block.
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  // Release returns the count before it, 0, and leaves 2; the wait below takes one, leaving 1.
  EXPECT_EQ(KeReleaseSemaphore(&s, 0, 2, FALSE), 0);
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateSemaphore(&s), 1);
  // Bug checks are turned into exceptions only from here, so the calls above run under the normal
  // handler.
  ThrowingBugChecks checks;
  // A count of 1 plus 2 would be 3, over the limit of 2, so the release bug-checks.
  EXPECT_THROW(KeReleaseSemaphore(&s, 0, 2, FALSE), std::runtime_error);
}

// A synchronization timer due in 1000 ms that repeats every 100 ms. Each expiry signals it once,
// and a satisfied wait consumes that signal.
TEST(KernelTimer, OneShotAndPeriodicFollowTheTickClock) {
  KTIMER t;
  KeInitializeTimerEx(&t, SynchronizationTimer);
  KeSetTimerEx(&t, Relative(1000), 100, nullptr);
  // No ticks have moved yet, so the timer is not signalled.
  EXPECT_FALSE(KeReadStateTimer(&t));
  win32::testing::AdvanceTicks(1001);
  LARGE_INTEGER zero{};
  // Zero-limit waits: the first takes the signal, and the second finds it consumed.
  EXPECT_EQ(KeWaitForSingleObject(&t, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&t, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  // One period later the timer is signalled again.
  win32::testing::AdvanceTicks(100);
  LARGE_INTEGER limit = Relative(5000);
  EXPECT_EQ(KeWaitForSingleObject(&t, Executive, KernelMode, FALSE, &limit), STATUS_SUCCESS);
  // A periodic timer stays queued after it fires, so the first cancel finds it; the second finds
  // nothing.
  EXPECT_TRUE(KeCancelTimer(&t));
  EXPECT_FALSE(KeCancelTimer(&t));

  KTIMER once;
  KeInitializeTimer(&once);
  // A one-shot timer due in 200 ms.
  KeSetTimer(&once, Relative(200), nullptr);
  std::thread mover([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    win32::testing::AdvanceTicks(250);
  });
  // The wait has no limit (nullptr), so it returns only because the other thread moves the ticks
  // 250 ms, past the due time.
  EXPECT_EQ(KeWaitForSingleObject(&once, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  mover.join();
  EXPECT_FALSE(KeCancelTimer(&once));  // fired: no longer queued
}

// System time moves at least as far as the ticks do, in 100 ns units: 2000 ms becomes 20,000,000.
// The check is "at least" because real time also passes between the two queries.
TEST(KernelTime, SystemTimeMovesWithTheTickClock) {
  LARGE_INTEGER a, b;
  KeQuerySystemTime(&a);
  win32::testing::AdvanceTicks(2000);
  KeQuerySystemTime(&b);
  EXPECT_GE(b.QuadPart - a.QuadPart, 2000LL * 10000);
}

// Each misuse below must bug-check: releasing a lock below DISPATCH_LEVEL, waiting with no limit
// at DISPATCH_LEVEL, releasing a lock that is not held, and freeing memory that is not pool.
TEST(KernelLocks, AssertionsOnMisuse) {
  ThrowingBugChecks checks;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  EXPECT_THROW(KeReleaseSpinLock(&lock, PASSIVE_LEVEL), std::runtime_error);  // not at DISPATCH
  // The check thrown above leaves the IRQL to be reset here, so the acquire starts from
  // PASSIVE_LEVEL and the later PASSIVE_LEVEL check holds.
  ntos::testing::ResetIrql();
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  // An unbounded wait while a spin lock raises the IRQL to DISPATCH_LEVEL is refused.
  EXPECT_THROW(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr), std::runtime_error);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  // The real lock is held again so that releasing `other` at DISPATCH_LEVEL fails only because
  // `other` is not held, not because of the IRQL.
  KIRQL raised = KeAcquireSpinLockRaiseToDpc(&lock);
  KSPIN_LOCK other;
  KeInitializeSpinLock(&other);
  EXPECT_THROW(KeReleaseSpinLockFromDpcLevel(&other), std::runtime_error);  // not held
  KeReleaseSpinLock(&lock, raised);
  // &e is a stack address, never handed out by the pool.
  EXPECT_THROW(ExFreePool(&e), std::runtime_error);  // not pool
}

// The pool tracks each live block by tag, together with its size. DescribePool writes the tag as
// quoted text.
TEST(KernelPool, AccountingAndInjectedFailure) {
  void* a = ExAllocatePoolWithTag(NonPagedPool, 18, 0x00546167);
  ASSERT_NE(a, nullptr);
  auto live = ntos::testing::LivePoolBlocks(0x00546167u);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].size, 18u);
  EXPECT_NE(ntos::testing::DescribePool(live).find("'gaT'"), std::string::npos);
  // From here the next allocation succeeds and the one after it returns nullptr.
  ntos::testing::FailNthPoolAllocation(2);
  void* b = ExAllocatePoolWithTag(PagedPool, 4, 0x00546167);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 4, 0x00546167), nullptr);
  ExFreePool(a);
  ExFreePool(b);
  // Both frees leave no live block under the tag.
  EXPECT_TRUE(ntos::testing::LivePoolBlocks(0x00546167u).empty());
}

// As on Windows, %S takes a narrow string and %s a wide one. The result counts the characters
// written without the terminator: 8 for "\Device\", 8 for the name and 3 for 126 gives 19. Output
// that fills the buffer exactly gets no terminator, and output longer than the buffer returns -1.
TEST(KernelStrings, WidePrintfAsWindowsHasIt) {
  WCHAR buffer[32];
  EXPECT_EQ(_snwprintf(buffer, 32, u"\\Device\\%S%d", "TAVROVCM", 126), 19);
  EXPECT_EQ(std::u16string(buffer), u"\\Device\\TAVROVCM126");
  EXPECT_EQ(_snwprintf(buffer, 32, u"\\DosDevices\\%s", u"COM5"), 16);
  EXPECT_EQ(std::u16string(buffer), u"\\DosDevices\\COM5");
  WCHAR small[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(_snwprintf(small, 4, u"%d", 1234), 4);  // fits exactly: no terminator
  EXPECT_EQ(small[3], u'4');
  EXPECT_EQ(_snwprintf(small, 4, u"%d", 12345), -1);
  // "002a" is 4 characters, "|" 1, "7  " 3 (left-justified to width 3), "|" 1 and "%" 1, a total
  // of 10.
  EXPECT_EQ(_snwprintf(buffer, 32, u"%04x|%-3d|%%", 0x2Au, 7), 10);
  EXPECT_EQ(std::u16string(buffer), u"002a|7  |%");
}

// Value names match without regard to case, so "value" finds "Value" and "VALUE" deletes it. A
// buffer too small even for the header gives STATUS_BUFFER_TOO_SMALL and the length needed. A
// header that fits with data that does not gives STATUS_BUFFER_OVERFLOW.
TEST(KernelRegistry, PartialQueryStatuses) {
  const std::u16string key = u"\\REGISTRY\\MACHINE\\SYSTEM\\Test\\Query";
  ntos::testing::RegistrySetDword(key, u"Value", 42);
  ntos::testing::RegistrySetRaw(key, u"Long", REG_BINARY, std::vector<std::uint8_t>(12, 7));
  UNICODE_STRING path;
  std::u16string path_text = key;
  RtlInitUnicodeString(&path, path_text.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE handle;
  ASSERT_EQ(ZwOpenKey(&handle, KEY_READ, &attributes), STATUS_SUCCESS);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"value");
  ULONG length = 0;
  EXPECT_EQ(ZwQueryValueKey(handle, &name, KeyValuePartialInformation, nullptr, 0, &length),
            STATUS_BUFFER_TOO_SMALL);
  // 12 bytes of header before Data plus the 4-byte DWORD gives 16.
  EXPECT_EQ(length, 16u);
  // 20 bytes hold the 16 needed; alignas(8) keeps the ULONG fields of the header aligned.
  alignas(8) UCHAR buffer[20];
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  EXPECT_EQ(ZwQueryValueKey(handle, &name, KeyValuePartialInformation, info, 20, &length), STATUS_SUCCESS);
  EXPECT_EQ(info->Type, REG_DWORD);
  EXPECT_EQ(*reinterpret_cast<ULONG*>(info->Data), 42u);
  RtlInitUnicodeString(&name, u"Long");
  // 12 header bytes plus 12 data bytes make 24, more than 20, but the header fits, so the status
  // is STATUS_BUFFER_OVERFLOW.
  EXPECT_EQ(ZwQueryValueKey(handle, &name, KeyValuePartialInformation, info, 20, &length),
            STATUS_BUFFER_OVERFLOW);
  RtlInitUnicodeString(&name, u"Missing");
  EXPECT_EQ(ZwQueryValueKey(handle, &name, KeyValuePartialInformation, info, 20, &length),
            STATUS_OBJECT_NAME_NOT_FOUND);
  ZwClose(handle);
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, path_text.c_str(), u"VALUE"), STATUS_SUCCESS);
  EXPECT_FALSE(ntos::testing::RegistryGet(key, u"Value").has_value());

  // A volatile key cannot hold a lasting one, and goes with a restart.
  std::u16string vol = u"\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\Volatile";
  // `attributes` still points at `path`, so reinitialising `path` alone retargets the ZwCreateKey
  // below.
  RtlInitUnicodeString(&path, vol.c_str());
  ASSERT_EQ(ZwCreateKey(&handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr),
            STATUS_SUCCESS);
  ZwClose(handle);
  std::u16string child = vol + u"\\Lasting";
  RtlInitUnicodeString(&path, child.c_str());
  // A child created without REG_OPTION_VOLATILE under a volatile key is refused.
  EXPECT_EQ(ZwCreateKey(&handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr),
            STATUS_CHILD_MUST_BE_VOLATILE);
  ntos::testing::RegistryDropVolatileKeys();
  // After the volatile keys are dropped the key does not exist at all, so there is no volatility
  // to report.
  EXPECT_FALSE(ntos::testing::RegistryKeyIsVolatile(vol).has_value());
}

// ---- IRPs --------------------------------------------------------------------------------

namespace {

// Holds the context numbers of the completion routines in the order they run; each test clears it
// before its call.
std::vector<int> g_order;

// The lowest driver's read: it completes the IRP at once with success, which starts the completion
// walk upward.
NTSTATUS Lower(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, 3);
  return STATUS_SUCCESS;
}
// Returning STATUS_MORE_PROCESSING_REQUIRED halts the completion walk at this location, and the
// IRP stays with whoever set this routine.
NTSTATUS Stop(PDEVICE_OBJECT, PIRP, PVOID context) {
  g_order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(context)));
  return STATUS_MORE_PROCESSING_REQUIRED;
}
// Returning STATUS_SUCCESS lets the walk go on to the next location up.
NTSTATUS Go(PDEVICE_OBJECT, PIRP, PVOID context) {
  g_order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(context)));
  return STATUS_SUCCESS;
}
NTSTATUS LowerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_READ] = Lower;
  return STATUS_SUCCESS;
}

// The cancel spin lock is released first and the IRP completed after. Completing it while holding
// the lock would leave the IRQL raised.
void CancelPending(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}
// Leaves the read pending with a cancel routine, so only a cancel ever ends it.
NTSTATUS Pend(PDEVICE_OBJECT, PIRP irp) {
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelPending);
  return STATUS_PENDING;
}
NTSTATUS PendEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_READ] = Pend;
  return STATUS_SUCCESS;
}

}  // namespace

TEST(KernelIrp, CompletionWalksUpAndStopsOnMoreProcessing) {
  ntos::Driver driver(LowerEntry, u"\\Driver\\Lower");
  PDEVICE_OBJECT device;
  ASSERT_EQ(IoCreateDevice(driver.object(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
  PIRP irp = IoAllocateIrp(3, FALSE);
  // Locations 3 and 2 stand for two upper drivers; the routine set for the lowest runs first.
  IoSetCompletionRoutine(irp, Go, reinterpret_cast<PVOID>(1), TRUE, TRUE, TRUE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
  // Moves the IRP down one location by hand, as if the driver at location 3 had been called, so
  // the next IoSetCompletionRoutine targets location 2.
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
  IoSetCompletionRoutine(irp, Stop, reinterpret_cast<PVOID>(2), TRUE, TRUE, TRUE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
  g_order.clear();
  // IoCallDriver returns the status of Lower, the lowest driver.
  EXPECT_EQ(IoCallDriver(device, irp), STATUS_SUCCESS);
  EXPECT_EQ(g_order, (std::vector<int>{2}));  // stopped: the upper routine has not run
  IoCompleteRequest(irp, 1);                    // the owner finishes the walk
  EXPECT_EQ(g_order, (std::vector<int>{2, 1}));
  {
    ThrowingBugChecks checks;
    EXPECT_THROW(IoCompleteRequest(irp, 0), std::runtime_error);  // completed twice
  }
  // The test allocated this IRP, so it frees it itself once the walk is over.
  IoFreeIrp(irp);
  IoDeleteDevice(device);
  EXPECT_EQ(driver.Unload(), "");
}

TEST(KernelIrp, CancelCallsTheCancelRoutine) {
  ntos::Driver driver(PendEntry, u"\\Driver\\Pend");
  PDEVICE_OBJECT device;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\Pend0");
  ASSERT_EQ(IoCreateDevice(driver.object(), 0, &name, FILE_DEVICE_UNKNOWN, 0, TRUE, &device), STATUS_SUCCESS);
  // While DO_DEVICE_INITIALIZING is set, opens of the device fail, so the flag is cleared by hand
  // here.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  PFILE_OBJECT file;
  PDEVICE_OBJECT found;
  UNICODE_STRING missing;
  RtlInitUnicodeString(&missing, u"\\Device\\Pend1");
  EXPECT_EQ(IoGetDeviceObjectPointer(&missing, FILE_READ_ATTRIBUTES, &file, &found),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // On success the call hands back a referenced file object, which the test drops at once.
  ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &found), STATUS_SUCCESS);
  EXPECT_EQ(found, device);
  ObfDereferenceObject(file);
  {
    // Nothing answers IRP_MJ_CREATE in this driver: the system's default refuses it.
    std::unique_ptr<ntos::File> f;
    EXPECT_EQ(ntos::File::Open(u"\\Device\\Pend0", &f), STATUS_INVALID_DEVICE_REQUEST);
  }
  // A lambda with no captures converts to the dispatch function pointer.
  driver.object()->MajorFunction[IRP_MJ_CREATE] = [](PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  std::unique_ptr<ntos::File> f;
  ASSERT_EQ(ntos::File::Open(u"\\Device\\Pend0", &f), STATUS_SUCCESS);
  auto read = f->StartRead(4);
  // Pend never completes the read, so a zero wait finds it still open.
  EXPECT_FALSE(read->Wait(0));
  // Cancel succeeds because Pend set a cancel routine, and CancelPending completes the read with
  // STATUS_CANCELLED.
  EXPECT_TRUE(read->Cancel());
  ASSERT_TRUE(read->Wait(1000));
  EXPECT_EQ(read->result().status, STATUS_CANCELLED);
  // The request is released, and the file closed, before the device is deleted.
  read.reset();
  f->Close();
  f.reset();
  IoDeleteDevice(device);
  EXPECT_EQ(driver.Unload(), "");
}

TEST(KernelThreads, SystemThreadObjectSignalsAtTheEnd) {
  // The thread routine is a lambda with no captures, so it reports through a static.
  static std::atomic<int> ran{0};
  HANDLE handle;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 [](PVOID) {
                                   KeSetPriorityThread(KeGetCurrentThread(), 16);
                                   ran = 1;
                                   PsTerminateSystemThread(STATUS_SUCCESS);
                                 },
                                 nullptr),
            STATUS_SUCCESS);
  PVOID thread;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  PVOID wrong;
  // A thread handle referenced as a file object type is refused with STATUS_OBJECT_TYPE_MISMATCH.
  EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &wrong, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  // The reference taken above keeps the thread object after its handle is closed. The wait
  // succeeds once the thread has ended, and the priority it set for itself can still be read.
  ZwClose(handle);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(thread)), 16);
  ObfDereferenceObject(thread);
}

namespace {

// A cancel-safe queue over a list, whose lock can be held back for the thread that cancels so
// that the cancel routine waits at the queue's lock.
struct HeldQueue {
  IO_CSQ csq;
  LIST_ENTRY head;
  KSPIN_LOCK lock = 0;
  // While true, the cancelling thread spins in QAcquire before it takes the queue's lock.
  std::atomic<bool> hold_cancel{false};
  // Set by the cancelling thread once it has reached QAcquire; the test waits for it before it
  // removes anything.
  std::atomic<bool> cancel_waiting{false};
  // IRPs handed to QCancelled, in order.
  std::vector<PIRP> cancelled;
};
// The queue callbacks receive only the IO_CSQ, so they reach the test's queue through this global.
// The test sets it and clears it again at its end.
HeldQueue* g_queue = nullptr;
// Thread-local, so only the thread that calls IoCancelIrp is held back, and the test thread's own
// acquires go straight through.
thread_local bool t_cancelling = false;

void QInsert(PIO_CSQ, PIRP irp) { InsertTailList(&g_queue->head, &irp->Tail.Overlay.ListEntry); }
void QRemove(PIO_CSQ, PIRP irp) { RemoveEntryList(&irp->Tail.Overlay.ListEntry); }
// A null irp starts the search at the list head. Otherwise it returns the IRP after irp, or
// nullptr at the end. The context is ignored, so every IRP matches.
PIRP QPeek(PIO_CSQ, PIRP irp, PVOID) {
  PLIST_ENTRY next = irp ? irp->Tail.Overlay.ListEntry.Flink : g_queue->head.Flink;
  return next == &g_queue->head ? nullptr : CONTAINING_RECORD(next, IRP, Tail.Overlay.ListEntry);
}
// The flag is set before the spin, so the test can see that the cancel has arrived while it still
// does not hold the lock. The lock is taken only once hold_cancel is cleared.
void QAcquire(PIO_CSQ, PKIRQL irql) {
  if (t_cancelling) {
    g_queue->cancel_waiting = true;
    while (g_queue->hold_cancel.load()) std::this_thread::yield();
  }
  *irql = KeAcquireSpinLockRaiseToDpc(&g_queue->lock);
}
void QRelease(PIO_CSQ, KIRQL irql) { KeReleaseSpinLock(&g_queue->lock, irql); }
void QCancelled(PIO_CSQ, PIRP irp) {
  g_queue->cancelled.push_back(irp);
  irp->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}
// IoCsqInsertIrp marks the IRP pending, so STATUS_PENDING is returned even when the insert
// completes an IRP already cancelled.
NTSTATUS Queue(PDEVICE_OBJECT, PIRP irp) {
  IoCsqInsertIrp(&g_queue->csq, irp, nullptr);
  return STATUS_PENDING;
}
NTSTATUS QueueEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_READ] = Queue;
  return STATUS_SUCCESS;
}

// Allocates one location per stack level of the device and sets the next location's major
// function, so IoCallDriver lands in Queue.
PIRP NewRead(PDEVICE_OBJECT device) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
  return irp;
}

}  // namespace

// A removal passes over an IRP whose cancel routine is on its way to the queue's lock and
// takes the next one; the cancel routine then takes the IRP out and completes it.
TEST(KernelCsq, RemovalPassesOverAnIrpBeingCancelled) {
  HeldQueue queue;
  g_queue = &queue;
  InitializeListHead(&queue.head);
  ASSERT_EQ(IoCsqInitialize(&queue.csq, QInsert, QRemove, QPeek, QAcquire, QRelease, QCancelled),
            STATUS_SUCCESS);
  ntos::Driver driver(QueueEntry, u"\\Driver\\Csq");
  PDEVICE_OBJECT device;
  ASSERT_EQ(IoCreateDevice(driver.object(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
  PIRP a = NewRead(device);
  PIRP b = NewRead(device);
  EXPECT_EQ(IoCallDriver(device, a), STATUS_PENDING);
  EXPECT_EQ(IoCallDriver(device, b), STATUS_PENDING);

  // Set before the thread starts, so its acquire is held from the first attempt.
  queue.hold_cancel = true;
  std::thread cancelling([&] {
    t_cancelling = true;
    // TRUE because the queue had set a cancel routine on a.
    EXPECT_TRUE(IoCancelIrp(a));
  });
  // Gives the cancelling thread up to about 5 s of real time to reach the lock.
  for (int i = 0; i < 5000 && !queue.cancel_waiting.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(queue.cancel_waiting.load());
  EXPECT_EQ(IoCsqRemoveNextIrp(&queue.csq, nullptr), b);
  // Removing b cleared its cancel routine, so a later cancel cannot reach it.
  EXPECT_EQ(b->CancelRoutine, nullptr);
  EXPECT_EQ(IoCsqRemoveNextIrp(&queue.csq, nullptr), nullptr) << "a is its cancel routine's";
  // Clearing hold_cancel lets the cancel routine take the lock, take a out of the list and
  // complete it through QCancelled.
  queue.hold_cancel = false;
  cancelling.join();
  EXPECT_EQ(queue.cancelled, std::vector<PIRP>{a});
  EXPECT_EQ(a->IoStatus.Status, STATUS_CANCELLED);
  EXPECT_TRUE(IsListEmpty(&queue.head));

  // An IRP cancelled before it is queued is completed by the insertion; one named by a context
  // is taken out by it, once.
  PIRP c = NewRead(device);
  // Cancel is set before the IRP is queued, so the insert hands it straight to QCancelled and the
  // list stays empty.
  c->Cancel = TRUE;
  EXPECT_EQ(IoCallDriver(device, c), STATUS_PENDING);
  EXPECT_EQ(queue.cancelled.back(), c);
  EXPECT_TRUE(IsListEmpty(&queue.head));
  PIRP d = NewRead(device);
  IO_CSQ_IRP_CONTEXT context;
  // d is inserted without IoCallDriver. Marking it pending needs a current stack location, which
  // it has only after this move, the same one a dispatch would make.
  d->CurrentLocation--;
  d->Tail.Overlay.CurrentStackLocation--;
  IoCsqInsertIrp(&queue.csq, d, &context);
  // Inserting with a context records the IRP there. Removal by context clears it, so a second
  // removal finds nothing.
  EXPECT_EQ(context.Irp, d);
  EXPECT_EQ(IoCsqRemoveIrp(&queue.csq, &context), d);
  EXPECT_EQ(context.Irp, nullptr);
  EXPECT_EQ(IoCsqRemoveIrp(&queue.csq, &context), nullptr);

  // b and d left the queue without being completed, so the test completes them. a and c were
  // completed by QCancelled.
  b->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(b, IO_NO_INCREMENT);
  d->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(d, IO_NO_INCREMENT);
  // The test allocated all four IRPs, so it frees them.
  for (PIRP irp : {a, b, c, d}) IoFreeIrp(irp);
  IoDeleteDevice(device);
  EXPECT_EQ(driver.Unload(), "");
  // Clears the global so that nothing later reaches the queue on this test's stack.
  g_queue = nullptr;
}
