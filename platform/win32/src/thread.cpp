// Threads with waitable handles, suspended creation and best-effort priorities.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <pthread.h>
#include <thread>

#include "internal.h"
#include "win32/clock.h"

namespace win32 {
namespace {

// Ids start at 1, so a t_id of 0 means the thread has no id yet. CreateThread and CurrentThreadId
// both draw from this counter.
std::atomic<DWORD> g_next_thread_id{1};

// A waitable that is signaled once Finish has run. finished_ and exit_code_ are read and written
// under DispatcherLock.
class ThreadObject : public Waitable {
 public:
  explicit ThreadObject(DWORD id) : id_(id) {}
  bool IsSignaledFor(DWORD) const override { return finished_; }

  DWORD id() const { return id_; }
  void Finish(DWORD code) {
    std::lock_guard<std::mutex> hold(DispatcherLock());
    exit_code_ = code;
    finished_ = true;
    NotifyWaitersLocked(*this);
  }
  DWORD exit_code() const {
    std::lock_guard<std::mutex> hold(DispatcherLock());
    return finished_ ? exit_code_ : STILL_ACTIVE;
  }

  // Resume count handling: a thread created suspended waits on `resume` before it runs.
  std::shared_ptr<EventObject> resume = std::make_shared<EventObject>(true, true);
  // Only CreateThread sets this above zero (to 1), and ResumeThread counts it down.
  std::atomic<DWORD> suspend_count{0};
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  // This stays 0 until the thread records its own kernel id, and ApplyPriority does nothing while
  // it is 0.
  std::atomic<pid_t> kernel_tid{0};
  bool ours = false;  // created by CreateThread (ExitThread unwinds to its trampoline)

 private:
  const DWORD id_;
  bool finished_ = false;  // DispatcherLock
  DWORD exit_code_ = STILL_ACTIVE;
};

thread_local std::shared_ptr<ThreadObject> t_self;
thread_local DWORD t_id = 0;

// ExitThread throws this, and the CreateThread trampoline catches it.
struct ThreadExit {
  DWORD code;
};

// Maps a Windows priority onto a nice value for the thread. Raising priority needs a privilege
// this process may not have; the attempt may fail and the caller never learns of it.
void ApplyPriority(ThreadObject& t) {
  pid_t tid = t.kernel_tid.load();
  if (tid == 0) return;
  int p = t.priority.load();
  // Examples: p=1 gives -2, p=-2 gives 4, and normal (0) gives 0. At or above TIME_CRITICAL the
  // value is -10, and at or below IDLE it is 19.
  int nice_value = p >= THREAD_PRIORITY_TIME_CRITICAL ? -10 : p <= THREAD_PRIORITY_IDLE ? 19 : -2 * p;
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value);
}

std::shared_ptr<ThreadObject> Self() {
  // A thread not started by CreateThread gets its object here on first use, with `ours` false.
  if (!t_self) t_self = std::make_shared<ThreadObject>(CurrentThreadId());
  return t_self;
}

std::shared_ptr<ThreadObject> ResolveThread(HANDLE h) {
  // The pseudo-handle from GetCurrentThread is not in the handle table, so it resolves to the
  // caller's own object.
  if (h == GetCurrentThread()) return Self();
  return LookupAs<ThreadObject>(h);
}

}  // namespace

DWORD CurrentThreadId() {
  if (t_id == 0) t_id = g_next_thread_id.fetch_add(1);
  return t_id;
}

namespace detail {
std::shared_ptr<Waitable> ResolveWaitable(HANDLE h) {
  if (h == GetCurrentThread()) return Self();
  return LookupAs<Waitable>(h);
}
}  // namespace detail

}  // namespace win32

using namespace win32;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                           LPVOID param, DWORD flags, LPDWORD thread_id) {
  if (start == nullptr) return detail::Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  // The id is taken before the thread starts, so `thread_id` can be filled without waiting on the
  // thread.
  auto thread = std::make_shared<ThreadObject>(g_next_thread_id.fetch_add(1));
  thread->ours = true;
  if (flags & CREATE_SUSPENDED) {
    thread->suspend_count = 1;
    // With the resume event reset, the trampoline blocks at its wait until ResumeThread brings the
    // count to zero.
    thread->resume->Reset();
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A requested size is raised to at least 65536 bytes, and zero keeps the default.
  if (stack_size != 0) pthread_attr_setstacksize(&attr, std::max<SIZE_T>(stack_size, 65536));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  struct Start {
    std::shared_ptr<ThreadObject> self;
    LPTHREAD_START_ROUTINE fn;
    LPVOID param;
  };
  // The new thread owns this block through the unique_ptr in the trampoline; if pthread_create
  // fails, it is deleted here instead.
  auto* s = new Start{thread, start, param};
  pthread_t pt;
  int rc = pthread_create(
      &pt, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<Start> s(static_cast<Start*>(arg));
        pthread_setname_np(pthread_self(), "win32 thread");
        t_self = s->self;
        t_id = s->self->id();
        // Recording the kernel id before the wait lets a priority set while suspended take effect
        // at the call below.
        s->self->kernel_tid = static_cast<pid_t>(syscall(SYS_gettid));
        WaitForObjects({s->self->resume}, false, INFINITE);
        ApplyPriority(*s->self);
        DWORD code;
        try {
          code = s->fn(s->param);
        } catch (const ThreadExit& e) {
          code = e.code;
        }
        s->self->Finish(code);
        t_self.reset();
        return nullptr;
      },
      s);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete s;
    return detail::Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
  }
  if (thread_id) *thread_id = thread->id();
  return HandleTable::Insert(thread);
}

DWORD WINAPI ResumeThread(HANDLE h) {
  auto t = ResolveThread(h);
  if (!t) return detail::Fail(ERROR_INVALID_HANDLE, DWORD(-1));
  DWORD previous = t->suspend_count.load();
  // The loop decrements only a positive count, so an unsuspended thread stays at 0. A count of 1
  // drops to 0, sets the resume event and returns 1.
  while (previous > 0 && !t->suspend_count.compare_exchange_weak(previous, previous - 1)) {
  }
  if (previous == 1) t->resume->Set();
  return previous;
}

BOOL WINAPI SetThreadPriority(HANDLE h, int priority) {
  auto t = ResolveThread(h);
  if (!t) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  t->priority = priority;
  // A calling thread that got its object from Self() has no kernel id yet, so it is recorded here
  // for the priority to apply now.
  if (t->kernel_tid == 0 && h == GetCurrentThread())
    t->kernel_tid = static_cast<pid_t>(syscall(SYS_gettid));
  ApplyPriority(*t);
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE h) {
  auto t = ResolveThread(h);
  if (!t) return detail::Fail(ERROR_INVALID_HANDLE, int{THREAD_PRIORITY_ERROR_RETURN});
  return t->priority;
}

BOOL WINAPI GetExitCodeThread(HANDLE h, LPDWORD code) {
  auto t = ResolveThread(h);
  // A null `code` also reports ERROR_INVALID_HANDLE.
  if (!t || code == nullptr) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  *code = t->exit_code();
  return TRUE;
}

void WINAPI ExitThread(DWORD code) {
  // Only threads started by CreateThread unwind to their trampoline; any other thread ends through
  // pthread_exit.
  if (t_self && t_self->ours) throw ThreadExit{code};
  pthread_exit(nullptr);  // a thread we did not create
}

HANDLE WINAPI GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }
DWORD WINAPI GetCurrentThreadId() { return CurrentThreadId(); }
DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void WINAPI Sleep(DWORD ms) {
  // Measured on the tick clock, so tests that move the ticks also end sleeps.
  auto never = std::make_shared<EventObject>(true, false);
  // Nothing else holds this event, so the wait ends only when `ms` ticks pass.
  WaitForObjects({never}, false, ms);
}
