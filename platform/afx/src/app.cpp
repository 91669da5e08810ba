// CWinApp, the thread's message loop, and the framework's entry.
#include "afx/afxwin.h"

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

namespace afx::detail {
void SetCurrentThreadObject(CWinThread* thread);
void DeleteTempMaps();
}  // namespace afx::detail

namespace {
// The application object. The CWinApp constructor sets it, so the most recently constructed object
// wins.
CWinApp* g_app = nullptr;
}

// The executable's base name has no folder and no extension: for a module path ending in demo.exe,
// _splitpath yields "demo", which also becomes the application name when `app_name` is null.
CWinApp::CWinApp(LPCSTR app_name) {
  g_app = this;
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, sizeof path);
  char name[256] = {};
  _splitpath(path, nullptr, nullptr, name, nullptr);
  exe_name_ = name;
  app_name_ = app_name ? app_name : name;
  m_pszAppName = app_name_;
  m_pszExeName = exe_name_;
  m_hInstance = ::GetModuleHandleA(nullptr);
  // The application object is never deleted by the framework; it usually has static storage.
  m_bAutoDelete = FALSE;
}

CWinApp::~CWinApp() {
  // Clears the global only when it still refers to this object.
  if (g_app == this) g_app = nullptr;
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconA(m_hInstance, MAKEINTRESOURCEA(id)); }

CWinApp* AFXAPI AfxGetApp() { return g_app; }

CWnd* AFXAPI AfxGetMainWnd() {
  CWinThread* thread = AfxGetThread();
  if (thread && thread->m_pMainWnd) return thread->m_pMainWnd;
  return g_app ? g_app->m_pMainWnd : nullptr;
}

// Before any application object exists, falls back to the handle of the executable module.
HINSTANCE AFXAPI AfxGetInstanceHandle() { return g_app ? g_app->m_hInstance : ::GetModuleHandleA(nullptr); }
HINSTANCE AFXAPI AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

int AFXAPI AfxWinMain() {
  CWinApp* app = AfxGetApp();
  // No application object was constructed, so the program ends with -1.
  if (app == nullptr) return -1;
  app->m_nThreadID = ::GetCurrentThreadId();
  afx::detail::SetCurrentThreadObject(app);
  int code;
  // Short-circuits, so InitInstance does not run when InitApplication fails. On either failure, a
  // main window that still exists is destroyed, and ExitInstance supplies the exit code.
  if (!app->InitApplication() || !app->InitInstance()) {
    if (app->m_pMainWnd && ::IsWindow(app->m_pMainWnd->m_hWnd)) app->m_pMainWnd->DestroyWindow();
    code = app->ExitInstance();
  } else {
    code = app->Run();
  }
  afx::detail::SetCurrentThreadObject(nullptr);
  return code;
}

// ---- the message loop of a user-interface thread ----------------------------------------------

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
  // Walks from the target window up through its parents. A top-level window's parent is the
  // desktop window, whose parent is null, and that ends the loop. The first permanent object that
  // consumes the message stops the walk.
  for (HWND h = msg->hwnd; h != nullptr; h = ::GetAncestor(h, GA_PARENT)) {
    CWnd* wnd = CWnd::FromHandlePermanent(h);
    if (wnd && wnd->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

BOOL CWinThread::OnIdle(LONG) {
  afx::detail::DeleteTempMaps();
  return FALSE;
}

BOOL CWinThread::PumpMessage() {
  MSG msg;
  // GetMessage returns 0 for WM_QUIT and -1 on error; both end the loop.
  if (::GetMessageA(&msg, nullptr, 0, 0) <= 0) return FALSE;  // WM_QUIT
  if (!PreTranslateMessage(&msg)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return TRUE;
}

int CWinThread::Run() {
  LONG idle = 0;
  MSG msg;
  for (;;) {
    // Peeks without removing anything. While the queue is empty and OnIdle asks for more, idle
    // work repeats with a count of 0, 1, 2 and so on.
    while (!::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && OnIdle(idle++)) {
    }
    if (!PumpMessage()) {
      // Frees the temporary objects one last time before ExitInstance runs.
      afx::detail::DeleteTempMaps();
      return ExitInstance();
    }
    // Each handled message starts the next idle stretch over at 0.
    idle = 0;
  }
}
