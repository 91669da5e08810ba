// CWinThread and AfxBeginThread.
#include "afx/afxwin.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

namespace {
// The CWinThread running on each OS thread: set by Entry and SetCurrentThreadObject, cleared when
// the thread finishes or its object is destroyed.
thread_local CWinThread* t_current = nullptr;

// Thrown by AfxEndThread and caught in the thread's entry, so destructors on the way run.
struct EndThread {
  UINT code;
  BOOL delete_object;
};
}  // namespace

namespace afx::detail {
// The application object registers itself as the main thread's CWinThread.
void SetCurrentThreadObject(CWinThread* thread) { t_current = thread; }
}  // namespace afx::detail

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID param)
    : m_pThreadParams(param), m_pfnThreadProc(proc) {}

CWinThread::~CWinThread() {
  if (m_hThread != nullptr) ::CloseHandle(m_hThread);
  if (t_current == this) t_current = nullptr;
}

BOOL CWinThread::CreateThread(DWORD create_flags, UINT stack_size, LPSECURITY_ATTRIBUTES attributes) {
  // One OS thread per object; a second call fails and leaves the first handle alone.
  if (m_hThread != nullptr) return FALSE;
  DWORD id = 0;
  // Only the CREATE_SUSPENDED bit of the caller's flags reaches the OS call.
  m_hThread = ::CreateThread(attributes, stack_size, &CWinThread::Entry, this,
                             create_flags & CREATE_SUSPENDED, &id);
  if (m_hThread == nullptr) return FALSE;
  m_nThreadID = id;
  return TRUE;
}

DWORD WINAPI CWinThread::Entry(LPVOID p) {
  auto* self = static_cast<CWinThread*>(p);
  t_current = self;
  UINT code = 0;
  BOOL delete_object = TRUE;
  try {
    // A procedure thread returns its procedure's value; otherwise InitInstance decides between Run
    // and ExitInstance, whose result becomes the exit code.
    if (self->m_pfnThreadProc != nullptr) {
      code = self->m_pfnThreadProc(self->m_pThreadParams);
    } else if (self->InitInstance()) {
      code = static_cast<UINT>(self->Run());
    } else {
      code = static_cast<UINT>(self->ExitInstance());
    }
  } catch (const EndThread& end) {
    code = end.code;
    delete_object = end.delete_object;
  }
  t_current = nullptr;
  // Delete frees the object only when m_bAutoDelete is set, so callers that clear it keep the
  // object and its handle after exit.
  if (delete_object) self->Delete();
  return code;
}

void CWinThread::Delete() {
  if (m_bAutoDelete) delete this;
}

CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stack_size,
                                  DWORD create_flags, LPSECURITY_ATTRIBUTES attributes) {
  if (proc == nullptr) return nullptr;
  auto* thread = new CWinThread(proc, param);
  // Always start suspended so the priority is in place before the procedure runs.
  if (!thread->CreateThread(create_flags | CREATE_SUSPENDED, stack_size, attributes)) {
    thread->Delete();
    return nullptr;
  }
  thread->SetThreadPriority(priority);
  // Example: create_flags 0 starts suspended, gets its priority, then resumes; with
  // CREATE_SUSPENDED the caller resumes it.
  if (!(create_flags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}

void AFXAPI AfxEndThread(UINT exit_code, BOOL delete_object) {
  // Only Entry catches this, so it ends only threads started through CreateThread.
  throw EndThread{exit_code, delete_object};
}

CWinThread* AFXAPI AfxGetThread() { return t_current; }

