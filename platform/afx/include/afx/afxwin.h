// The MFC-like application framework: command targets, threads, windows and the application.
#pragma once

#include "afx/afx.h"
#include "afx/afxmt.h"

class CWnd;
class CWinThread;

// ---- Command targets (message maps are added by the window classes) -------------------------

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  CCmdTarget() = default;
};

// ---- Threads -------------------------------------------------------------------------------

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)
 public:
  CWinThread();
  CWinThread(AFX_THREADPROC proc, LPVOID param);
  ~CWinThread() override;

  // Starts the thread (CREATE_SUSPENDED keeps it waiting for ResumeThread).
  BOOL CreateThread(DWORD create_flags = 0, UINT stack_size = 0,
                    LPSECURITY_ATTRIBUTES attributes = nullptr);
  DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
  BOOL SetThreadPriority(int priority) { return ::SetThreadPriority(m_hThread, priority); }
  int GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
  operator HANDLE() const { return m_hThread; }  // NOLINT

  // The user-interface thread's life: InitInstance, then Run (the message loop) when it
  // returned TRUE, then ExitInstance. Worker threads run their procedure instead.
  virtual BOOL InitInstance() { return FALSE; }
  virtual int Run();
  virtual int ExitInstance() { return 0; }
  virtual BOOL PumpMessage();
  virtual BOOL OnIdle(LONG /*count*/) { return FALSE; }
  virtual void Delete();  // deletes the object when m_bAutoDelete is set
  virtual CWnd* GetMainWnd() { return m_pMainWnd; }

  CWnd* m_pMainWnd = nullptr;
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  BOOL m_bAutoDelete = TRUE;
  LPVOID m_pThreadParams = nullptr;
  AFX_THREADPROC m_pfnThreadProc = nullptr;

 private:
  static DWORD WINAPI Entry(LPVOID self);
};

// A worker thread running `proc(param)`; the object deletes itself at the end unless the
// caller clears m_bAutoDelete (create it suspended to do so safely).
CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC proc, LPVOID param,
                                  int priority = THREAD_PRIORITY_NORMAL, UINT stack_size = 0,
                                  DWORD create_flags = 0,
                                  LPSECURITY_ATTRIBUTES attributes = nullptr);
// Ends the calling thread created by AfxBeginThread.
[[noreturn]] void AFXAPI AfxEndThread(UINT exit_code, BOOL delete_object = TRUE);
// The CWinThread of the calling thread (the application object on the main thread), or null.
CWinThread* AFXAPI AfxGetThread();
