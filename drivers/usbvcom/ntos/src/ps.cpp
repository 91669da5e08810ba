// System threads: real threads whose thread object is a dispatcher object signalled at the end.
#include <memory>
#include <thread>

#include "internal.h"
#include "ntos/testing.h"

namespace {

using namespace ntos::detail;

struct ThreadExit {
  NTSTATUS status;
};

thread_local KTHREAD* t_current = nullptr;

// System threads whose start routine has not yet returned or terminated.
std::atomic<unsigned> g_running{0};

// Threads the kernel did not create (a test's thread, the bus driver's thread) still have a
// thread object for KeGetCurrentThread; it is never waited for.
KTHREAD* ForeignThread() {
  thread_local std::unique_ptr<KTHREAD> foreign = [] {
    auto t = std::make_unique<KTHREAD>();
    std::lock_guard<std::mutex> hold(DispatcherMutex());
    InitDispatcherHeader(&t->Header, ThreadObject, 0);
    return t;
  }();
  return foreign.get();
}

}  // namespace

NTSTATUS PsCreateSystemThread(PHANDLE thread_handle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID,
                              PKSTART_ROUTINE start, PVOID context) {
  RequirePassive("PsCreateSystemThread");
  if (thread_handle == nullptr || start == nullptr) return STATUS_INVALID_PARAMETER;
  auto* thread = new KTHREAD();
  thread->system = true;
  {
    std::lock_guard<std::mutex> hold(DispatcherMutex());
    InitDispatcherHeader(&thread->Header, ThreadObject, 0);
  }
  RegisterObject(thread, ObjectKind::kThread, [thread] { delete thread; });
  ObfReferenceObject(thread);  // held by the running thread until it ends
  g_running.fetch_add(1);
  try {
    std::thread([thread, start, context] {
      t_current = thread;
      try {
        start(context);
      } catch (const ThreadExit&) {
      }
      if (Irql() != PASSIVE_LEVEL)
        BugCheck(IRQL_GT_ZERO_AT_SYSTEM_SERVICE, "system thread ended above PASSIVE_LEVEL", Irql());
      t_current = nullptr;
      g_running.fetch_sub(1);  // before the signal: a waiter on the thread finds it counted out
      {
        std::lock_guard<std::mutex> hold(DispatcherMutex());
        thread->Header.SignalState = 1;
        NotifyLocked();
      }
      ObfDereferenceObject(thread);
    }).detach();
  } catch (const std::system_error&) {
    g_running.fetch_sub(1);
    ObfDereferenceObject(thread);
    ObfDereferenceObject(thread);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *thread_handle = InsertHandle(thread, ObjectKind::kThread);
  ObfDereferenceObject(thread);  // the creation reference; the handle keeps one
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exit_status) {
  if (t_current == nullptr)
    BugCheck(INVALID_DATA_ACCESS_TRAP, "PsTerminateSystemThread outside a system thread");
  RequirePassive("PsTerminateSystemThread");
  throw ThreadExit{exit_status};
}

PETHREAD PsGetCurrentThread() { return t_current != nullptr ? t_current : ForeignThread(); }
PKTHREAD KeGetCurrentThread() { return PsGetCurrentThread(); }

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
  if (priority < 0 || priority > 31)
    BugCheck(INVALID_DATA_ACCESS_TRAP, "thread priority out of range", priority);
  // Kept for the driver to read back; the threads run at the process's own priority.
  return thread->priority.exchange(priority);
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) { return thread->priority.load(); }

namespace ntos::testing {
unsigned RunningSystemThreads() { return g_running.load(); }
}  // namespace ntos::testing
