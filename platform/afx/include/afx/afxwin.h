// The MFC-like application framework: command targets, threads, windows and the application.
#pragma once

#include "afx/afx.h"
#include "afx/afxmt.h"
#include "ui/dialog.h"
#include "ui/gdi32.h"
#include "ui/shell.h"
#include "ui/user32.h"

class CWnd;
class CWinThread;

// ---- Points, sizes, rectangles --------------------------------------------------------------

class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x_, int y_) : POINT{x_, y_} {}
  CPoint(POINT p) : POINT(p) {}  // NOLINT
  // Splits a packed mouse position with GET_X_LPARAM and GET_Y_LPARAM, which sign-extend each
  // 16-bit half, so positions left of or above the origin come out negative: lParam 0x0005FFFE
  // gives x = -2, y = 5. It is explicit so that an LPARAM never turns into a point by accident.
  explicit CPoint(LPARAM lp) : POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)} {}
  bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
  operator LPPOINT() { return this; }  // NOLINT
};

class CSize : public SIZE {
 public:
  CSize() : SIZE{0, 0} {}
  CSize(int cx_, int cy_) : SIZE{cx_, cy_} {}
  bool operator==(const CSize& o) const { return cx == o.cx && cy == o.cy; }
};

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}  // NOLINT
  // The right and bottom edges are the origin plus the extent: p (10, 20) with s (30, 40) gives
  // {10, 20, 40, 60}.
  CRect(POINT p, SIZE s) : RECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
  // Width and Height are plain differences, with no check; a rectangle whose right is left of its
  // left gives a negative width.
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
  // ::PtInRect counts the left and top edges as inside and the right and bottom edges as outside.
  BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
  void SetRect(int l, int t, int r, int b) { ::SetRect(this, l, t, r, b); }
  void SetRectEmpty() { ::SetRectEmpty(this); }
  void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
  void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
  // Shrinks every side by inflating with negated amounts: {0, 0, 100, 50} deflated by (10, 5)
  // becomes {10, 5, 90, 45}.
  void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
  operator LPRECT() { return this; }              // NOLINT
  operator LPCRECT() const { return this; }       // NOLINT
  // Compares through ::EqualRect. CPoint and CSize compare their members directly instead.
  bool operator==(const RECT& o) const { return ::EqualRect(this, &o) != 0; }
};

// ---- Command targets and message maps --------------------------------------------------------

class CCmdTarget;
class CWnd;

// One message table entry: which message (and, for WM_COMMAND, which code and control) it takes,
// and the thunk that cracks the parameters and calls the handler. A thunk returns FALSE to let
// the default processing run instead.
struct AFX_MSGMAP_ENTRY {
  // The window message this entry takes.
  UINT nMessage;
  // The notification code for WM_COMMAND entries (ON_CONTROL), and 0 in every other entry built
  // here.
  UINT nCode;
  // nID and nLastID bound the command ids of WM_COMMAND entries; ON_COMMAND and ON_CONTROL set
  // both to the same id.
  UINT nID;
  UINT nLastID;
  // The thunk. It receives the target as a CCmdTarget* and casts it back to the class whose table
  // holds the entry.
  BOOL (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

// Links one class's entry table to its base class's table, so a lookup can go on from a class to
// its bases.
struct AFX_MSGMAP {
  // A function rather than a map pointer: each map is a static local built on the first call of
  // its GetThisMessageMap, so the base map's address is not needed at static initialisation.
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// Declares the pair of functions that BEGIN_MESSAGE_MAP defines. Because it declares an override
// of GetMessageMap, the class must derive from CCmdTarget. The macro ends in private:, so members
// written after it need their own access specifier, as CWnd's do.
#define DECLARE_MESSAGE_MAP()                              \
 protected:                                                \
  static const AFX_MSGMAP* PASCAL GetThisMessageMap();     \
  const AFX_MSGMAP* GetMessageMap() const override;        \
                                                           \
 private:

// Opens GetThisMessageMap and the static entry array. The ThisClass and TheBaseClass aliases it
// sets up are what AFX_THUNK_ and END_MESSAGE_MAP use. Each ON_ macro between this and
// END_MESSAGE_MAP expands to one braced entry with a trailing comma, and both macros must be used
// as a pair in the same function body.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }     \
  const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() {                              \
    using ThisClass = theClass;                                                         \
    using TheBaseClass = baseClass;                                                     \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

// Adds the all-zero entry with a null thunk that ends the table, and builds the static map whose
// base link is the base class's GetThisMessageMap. It also closes the function that
// BEGIN_MESSAGE_MAP opened.
#define END_MESSAGE_MAP()                                                        \
  {0, 0, 0, 0, nullptr}};                                                        \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                            \
  }

// Builds a lambda without captures, so it converts to the plain function pointer that pfn needs.
// self_ is the target cast to the class that owns the table. The (void) casts keep bodies that
// ignore a parameter free of warnings. Every thunk built by this macro ends by returning TRUE.
#define AFX_THUNK_(body)                                                                 \
  [](CCmdTarget* t_, WPARAM wParam, LPARAM lParam, LRESULT* r_) -> BOOL {                \
    auto* self_ = static_cast<ThisClass*>(t_);                                           \
    (void)wParam;                                                                        \
    (void)lParam;                                                                        \
    (void)self_;                                                                         \
    (void)r_;                                                                            \
    body;                                                                                \
    return TRUE;                                                                         \
  }

// The handler takes (WPARAM, LPARAM) and its return value becomes the message's result.
#define ON_MESSAGE(message, memberFxn) \
  {static_cast<UINT>(message), 0, 0, 0, AFX_THUNK_(*r_ = (self_->memberFxn)(wParam, lParam))},
// The handler takes no arguments, and the message's result is set to 0. The entry's code field is
// 0.
#define ON_COMMAND(id, memberFxn) \
  {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), AFX_THUNK_((self_->memberFxn)(); *r_ = 0)},
// Same as ON_COMMAND but for a single notification `code` from control `id`.
#define ON_CONTROL(code, id, memberFxn) \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
   AFX_THUNK_((self_->memberFxn)(); *r_ = 0)},

// lParam is taken as the CREATESTRUCT of the window being created; the int from OnCreate becomes
// the result.
#define ON_WM_CREATE() \
  {WM_CREATE, 0, 0, 0, AFX_THUNK_(*r_ = self_->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam)))},
// Handlers that return void leave *r_ as the caller set it.
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, AFX_THUNK_(self_->OnDestroy())},
#define ON_WM_NCDESTROY() {WM_NCDESTROY, 0, 0, 0, AFX_THUNK_(self_->OnNcDestroy())},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, AFX_THUNK_(self_->OnClose())},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, AFX_THUNK_(self_->OnPaint())},
// The icon or cursor handle from OnQueryDragIcon is returned to the system as the message result.
#define ON_WM_QUERYDRAGICON() \
  {WM_QUERYDRAGICON, 0, 0, 0, AFX_THUNK_(*r_ = reinterpret_cast<LRESULT>(self_->OnQueryDragIcon()))},
// Hit-test positions are in screen coordinates, sign-extended through CPoint(LPARAM).
#define ON_WM_NCHITTEST() \
  {WM_NCHITTEST, 0, 0, 0, AFX_THUNK_(*r_ = self_->OnNcHitTest(CPoint(lParam)))},
// Mouse entries pass wParam as the key-state flags and lParam as the cursor position, in client
// coordinates.
#define AFX_MOUSE_ENTRY_(msg, fn) \
  {msg, 0, 0, 0, AFX_THUNK_(self_->fn(static_cast<UINT>(wParam), CPoint(lParam)))},
#define ON_WM_LBUTTONDOWN() AFX_MOUSE_ENTRY_(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE_ENTRY_(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE_ENTRY_(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE_ENTRY_(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE_ENTRY_(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() AFX_MOUSE_ENTRY_(WM_MOUSEMOVE, OnMouseMove)
// wParam is the timer id given to SetTimer.
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, AFX_THUNK_(self_->OnTimer(static_cast<UINT_PTR>(wParam)))},
#define ON_WM_SHOWWINDOW() \
  {WM_SHOWWINDOW, 0, 0, 0, AFX_THUNK_(self_->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)))},
// WM_MOVE positions are sign-extended and can be negative; WM_SIZE widths and heights are taken
// unsigned with LOWORD/HIWORD.
#define ON_WM_MOVE() \
  {WM_MOVE, 0, 0, 0, AFX_THUNK_(self_->OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)))},
#define ON_WM_SIZE() \
  {WM_SIZE, 0, 0, 0, AFX_THUNK_(self_->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)))},
// The other window may be null. It may also be a temporary object from FromHandle, so a handler
// must not keep the pointer past the thread's next idle time.
#define ON_WM_KILLFOCUS() \
  {WM_KILLFOCUS, 0, 0, 0, AFX_THUNK_(self_->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))},
#define ON_WM_SETFOCUS() \
  {WM_SETFOCUS, 0, 0, 0, AFX_THUNK_(self_->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))},
// LOWORD(wParam) is the activation state, HIWORD(wParam) the minimised flag, and lParam the other
// window of the activation change.
#define ON_WM_ACTIVATE()                                                                   \
  {WM_ACTIVATE, 0, 0, 0,                                                                   \
   AFX_THUNK_(self_->OnActivate(LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), \
                                HIWORD(wParam)))},
// The BOOL from OnQueryEndSession goes back as the message result.
#define ON_WM_QUERYENDSESSION() \
  {WM_QUERYENDSESSION, 0, 0, 0, AFX_THUNK_(*r_ = self_->OnQueryEndSession())},
#define ON_WM_QUERYNEWPALETTE() \
  {WM_QUERYNEWPALETTE, 0, 0, 0, AFX_THUNK_(*r_ = self_->OnQueryNewPalette())},
#define ON_WM_PALETTECHANGED()      \
  {WM_PALETTECHANGED, 0, 0, 0,      \
   AFX_THUNK_(self_->OnPaletteChanged(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))},
#define ON_WM_CAPTURECHANGED()      \
  {WM_CAPTURECHANGED, 0, 0, 0,      \
   AFX_THUNK_(self_->OnCaptureChanged(CWnd::FromHandle(reinterpret_cast<HWND>(lParam))))},
// LOWORD(lParam) is the repeat count, and HIWORD(lParam) carries the scan code and the key flags.
#define ON_WM_KEYDOWN()                                                                    \
  {WM_KEYDOWN, 0, 0, 0,                                                                    \
   AFX_THUNK_(self_->OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)))},
#define ON_WM_CHAR()                                                                       \
  {WM_CHAR, 0, 0, 0,                                                                       \
   AFX_THUNK_(self_->OnChar(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)))},
// wParam is the system command, and lParam carries the cursor position for commands chosen with
// the mouse.
#define ON_WM_SYSCOMMAND() \
  {WM_SYSCOMMAND, 0, 0, 0, AFX_THUNK_(self_->OnSysCommand(static_cast<UINT>(wParam), lParam))},

// This header only declares CDC ahead of time and completes it through afxgdi.h at its end. That
// is enough because these macros expand in message-map definitions, after the whole header has
// been read.
#define ON_WM_ERASEBKGND() \
  {WM_ERASEBKGND, 0, 0, 0, AFX_THUNK_(*r_ = self_->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam))))},
// One entry per colour message, each passing its own CTLCOLOR_ kind, so a single OnCtlColor serves
// all seven messages. The brush it returns becomes the message result.
#define AFX_CTLCOLOR_ENTRY_(msg, kind)                                                                  \
  {msg, 0, 0, 0,                                                                                        \
   AFX_THUNK_(*r_ = reinterpret_cast<LRESULT>(self_->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)), \
                                                                CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), kind)))},
// The colour messages of the controls (CTLCOLOR_* kinds as in the class library).
#define ON_WM_CTLCOLOR()                                   \
  AFX_CTLCOLOR_ENTRY_(WM_CTLCOLORMSGBOX, CTLCOLOR_MSGBOX)  \
  AFX_CTLCOLOR_ENTRY_(WM_CTLCOLOREDIT, CTLCOLOR_EDIT)      \
  AFX_CTLCOLOR_ENTRY_(WM_CTLCOLORLISTBOX, CTLCOLOR_LISTBOX) \
  AFX_CTLCOLOR_ENTRY_(WM_CTLCOLORBTN, CTLCOLOR_BTN)        \
  AFX_CTLCOLOR_ENTRY_(WM_CTLCOLORDLG, CTLCOLOR_DLG)        \
  AFX_CTLCOLOR_ENTRY_(WM_CTLCOLORSCROLLBAR, CTLCOLOR_SCROLLBAR) \
  AFX_CTLCOLOR_ENTRY_(WM_CTLCOLORSTATIC, CTLCOLOR_STATIC)
// The kinds passed to OnCtlColor. They are defined after the macro that uses them, which works
// because macros expand at their point of use.
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

class CDC;
class CFont;
class CDataExchange;

// The root of every class that dispatches messages through a table.
class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  CCmdTarget() = default;
  // Finds and runs the handler of WM_COMMAND `id` with notification `code`.
  virtual BOOL OnCmdMsg(UINT id, int code, LRESULT* result);

 protected:
  // The root table that the tables of derived classes link back to through TheBaseClass.
  static const AFX_MSGMAP* PASCAL GetThisMessageMap();
  // Virtual so that a lookup made through a base pointer starts at the table of the object's most
  // derived class.
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // The entry for `message` (and, for WM_COMMAND, `code` and `id`) in this class's table chain.
  const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;
};

// ---- Threads -------------------------------------------------------------------------------

using AFX_THREADPROC = UINT (*)(LPVOID);

// Serves both as a worker thread that runs m_pfnThreadProc, and as a user-interface thread with a
// message loop; the application object is one of the latter.
class CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)
 public:
  CWinThread();
  CWinThread(AFX_THREADPROC proc, LPVOID param);
  ~CWinThread() override;

  // Starts the thread (CREATE_SUSPENDED keeps it waiting for ResumeThread).
  BOOL CreateThread(DWORD create_flags = 0, UINT stack_size = 0,
                    LPSECURITY_ATTRIBUTES attributes = nullptr);
  // Returns the thread's previous suspend count, as ::ResumeThread does, or (DWORD)-1 on failure.
  DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
  BOOL SetThreadPriority(int priority) { return ::SetThreadPriority(m_hThread, priority); }
  int GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
  // Null until CreateThread has started the thread; CWinApp sets only m_nThreadID.
  operator HANDLE() const { return m_hThread; }  // NOLINT

  // The user-interface thread's life: InitInstance, then Run (the message loop) when it
  // returned TRUE, then ExitInstance. Worker threads run their procedure instead.
  virtual BOOL InitInstance() { return FALSE; }
  // Alternates idle processing with PumpMessage until PumpMessage fails, then returns
  // ExitInstance's code.
  virtual int Run();
  virtual int ExitInstance() { return 0; }
  // FALSE when WM_QUIT (or a GetMessage error) arrives, which ends Run.
  virtual BOOL PumpMessage();
  // `count` starts at 0 for each idle stretch and grows by one per call. Returning TRUE asks to be
  // called again while the queue stays empty. The base version frees the temporary window objects
  // and returns FALSE.
  virtual BOOL OnIdle(LONG count);
  // Offers a message to the windows it is for (and their parents) before dispatching.
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual void Delete();  // deletes the object when m_bAutoDelete is set
  virtual CWnd* GetMainWnd() { return m_pMainWnd; }

  // AfxGetMainWnd looks at the calling thread's m_pMainWnd first and falls back to the
  // application's.
  CWnd* m_pMainWnd = nullptr;
  HANDLE m_hThread = nullptr;
  // AfxWinMain sets this for the application object to the id of the thread that runs it.
  DWORD m_nThreadID = 0;
  // CWinApp clears this, so the framework never deletes the application object.
  BOOL m_bAutoDelete = TRUE;
  // m_pThreadParams is the argument handed to m_pfnThreadProc when the thread is a worker.
  LPVOID m_pThreadParams = nullptr;
  AFX_THREADPROC m_pfnThreadProc = nullptr;

 private:
  // Has the WINAPI signature that ::CreateThread expects; `self` is the CWinThread being started.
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

// ---- Windows ------------------------------------------------------------------------------

class CMenu;

// Wraps an HWND. m_hWnd is null until the object is created or attached, and the message-map
// dispatch of AfxWndProc reaches the window through this object.
class CWnd : public CCmdTarget {
  DECLARE_DYNCREATE(CWnd)
  DECLARE_MESSAGE_MAP()

 public:
  CWnd();
  ~CWnd() override;

  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }  // NOLINT
  // Returns the same handle as operator HWND, and null while no window is attached.
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object of a window: the permanent one attached to it, else a temporary one that lives
  // until the thread's next idle time.
  static CWnd* PASCAL FromHandle(HWND hwnd);
  // Unlike FromHandle, returns null for a window that has no permanent object;
  // CWinThread::PreTranslateMessage relies on this to skip such windows.
  static CWnd* PASCAL FromHandlePermanent(HWND hwnd);
  BOOL Attach(HWND hwnd);
  HWND Detach();
  // Replaces the window's procedure; the procedure it replaces is kept in m_pfnSuper.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  virtual BOOL CreateEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                        int y, int width, int height, HWND parent, HMENU menu_or_id,
                        LPVOID param = nullptr);
  virtual BOOL Create(LPCSTR class_name, LPCSTR window_name, DWORD style, const RECT& rect,
                      CWnd* parent, UINT id, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();
  // Lets a derived class change the creation parameters before the window is made.
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  virtual void PostNcDestroy() {}
  virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // WM_NOTIFY: TRUE when handled, with the message's result in *result. Nothing by default.
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default processing of the message being handled.
  LRESULT Default();

  // Thin wrappers.
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  // The rectangle overload of MoveWindow below converts right and bottom into a width and height:
  // {10, 20, 110, 70} becomes x 10, y 20, w 100, h 50.
  void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
  void MoveWindow(LPCRECT r, BOOL repaint = TRUE) {
    ::MoveWindow(m_hWnd, r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
  }
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
  void GetWindowRect(LPRECT r) const { ::GetWindowRect(m_hWnd, r); }
  void GetClientRect(LPRECT r) const { ::GetClientRect(m_hWnd, r); }
  void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
  void ClientToScreen(LPRECT r) const;
  void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
  void ScreenToClient(LPRECT r) const;
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(LPCRECT r, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, r, erase); }
  void ValidateRect(LPCRECT r) { ::ValidateRect(m_hWnd, r); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  void SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
  int GetWindowText(LPSTR buffer, int size) const { return ::GetWindowTextA(m_hWnd, buffer, size); }
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  // Returns the window that held the capture before, as FromHandle gives it: null for none,
  // possibly a temporary object.
  CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
  static CWnd* PASCAL GetCapture() { return FromHandle(::GetCapture()); }
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  static CWnd* PASCAL GetFocus() { return FromHandle(::GetFocus()); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  static CWnd* PASCAL GetForegroundWindow() { return FromHandle(::GetForegroundWindow()); }
  CWnd* GetLastActivePopup() const { return FromHandle(::GetLastActivePopup(m_hWnd)); }
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  // Looks up a child control by id. Controls without a permanent object come back as temporary
  // objects.
  CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  // With no `proc`, the timer posts WM_TIMER to this window, which ON_WM_TIMER routes to OnTimer.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) {
    return ::SetTimer(m_hWnd, id, elapse, proc);
  }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageA(m_hWnd, msg, wParam, lParam);
  }
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageA(m_hWnd, msg, wParam, lParam);
  }
  // `big` TRUE (1) selects ICON_BIG and FALSE (0) selects ICON_SMALL. Returns the icon that was
  // set before.
  HICON SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big, reinterpret_cast<LPARAM>(icon)));
  }
  // The style bits as stored in the window, read through GWL_STYLE and GWL_EXSTYLE.
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  // Centres over the owner (or the work area without one).
  void CenterWindow(CWnd* alternate = nullptr);
  static CWnd* PASCAL FindWindow(LPCSTR class_name, LPCSTR window_name) {
    return FromHandle(::FindWindowA(class_name, window_name));
  }

  // Drawing and dialog support.
  CDC* GetDC();
  // Releases a device context obtained from GetDC on this window.
  int ReleaseDC(CDC* dc);
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  BOOL SetDlgItemText(int id, LPCSTR text) { return ::SetDlgItemTextA(m_hWnd, id, text); }
  int GetDlgItemText(int id, CString& text) const;
  LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendDlgItemMessageA(m_hWnd, id, msg, wParam, lParam);
  }
  // Runs DoDataExchange: controls to members when `save`, members to controls otherwise.
  BOOL UpdateData(BOOL save = TRUE);
  // Empty, so UpdateData moves nothing until a derived class exchanges its controls here.
  virtual void DoDataExchange(CDataExchange*) {}
  int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK) {
    return ::MessageBoxA(m_hWnd, text, caption, type);
  }

 protected:
  // Default handlers: the window's default processing.
  int OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
  // These handlers are not virtual. A thunk calls OnX on ThisClass, so a derived class's own OnX
  // with the same signature hides these and is what its map entry reaches. A class that lists
  // ON_WM_X without defining OnX falls back to the default processing here.
  void OnDestroy() { Default(); }
  void OnNcDestroy() { Default(); }
  void OnClose() { Default(); }
  void OnPaint() { Default(); }
  HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
  LRESULT OnNcHitTest(CPoint) { return Default(); }
  void OnLButtonDown(UINT, CPoint) { Default(); }
  void OnLButtonUp(UINT, CPoint) { Default(); }
  void OnLButtonDblClk(UINT, CPoint) { Default(); }
  void OnRButtonDown(UINT, CPoint) { Default(); }
  void OnRButtonUp(UINT, CPoint) { Default(); }
  void OnMouseMove(UINT, CPoint) { Default(); }
  void OnTimer(UINT_PTR) { Default(); }
  void OnShowWindow(BOOL, UINT) { Default(); }
  void OnMove(int, int) { Default(); }
  void OnSize(UINT, int, int) { Default(); }
  void OnKillFocus(CWnd*) { Default(); }
  void OnSetFocus(CWnd*) { Default(); }
  void OnActivate(UINT, CWnd*, BOOL) { Default(); }
  BOOL OnQueryEndSession() { return static_cast<BOOL>(Default()); }
  BOOL OnQueryNewPalette() { return static_cast<BOOL>(Default()); }
  void OnPaletteChanged(CWnd*) { Default(); }
  void OnCaptureChanged(CWnd*) { Default(); }
  void OnKeyDown(UINT, UINT, UINT) { Default(); }
  void OnChar(UINT, UINT, UINT) { Default(); }
  void OnSysCommand(UINT, LPARAM) { Default(); }
  BOOL OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
  // The brush of the default processing, cast back from its LRESULT.
  HBRUSH OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }


 public:
  // Null for windows whose procedure was never replaced.
  WNDPROC m_pfnSuper = nullptr;  // the window procedure this object replaced
};

// The procedure that AfxRegisterWndClass installs.
LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Registers a window class with AfxWndProc as its procedure and returns its name (generated
// from the styles, the same name for the same arguments).
LPCSTR AFXAPI AfxRegisterWndClass(UINT class_style, HCURSOR cursor = nullptr,
                                  HBRUSH background = nullptr, HICON icon = nullptr);

// ---- Menus ----------------------------------------------------------------------------------

class CMenu : public CObject {
  DECLARE_DYNCREATE(CMenu)
 public:
  CMenu() = default;
  // Destroys the attached menu with the object, so call Detach first to keep a menu whose handle
  // lives on.
  ~CMenu() override { DestroyMenu(); }
  HMENU m_hMenu = nullptr;
  operator HMENU() const { return m_hMenu; }  // NOLINT
  HMENU GetSafeHmenu() const { return m_hMenu; }
  BOOL LoadMenu(UINT id);
  BOOL CreatePopupMenu();
  BOOL DestroyMenu();
  BOOL Attach(HMENU menu);
  HMENU Detach();
  static CMenu* PASCAL FromHandle(HMENU menu);
  CMenu* GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }
  // ::GetMenuItemCount returns -1 on failure, which this cast turns into 0xFFFFFFFF.
  UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
  // For an item that opens a submenu, ::GetMenuItemID returns (UINT)-1.
  UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
  int GetMenuString(UINT item, CString& text, UINT flags) const;
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr) {
    return ::AppendMenuA(m_hMenu, flags, id, text);
  }
  // Shows the menu (a pop-up) and runs it; with TPM_RETURNCMD the chosen command or 0.
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect = nullptr) {
    // The reserved argument of ::TrackPopupMenu is 0, and a null owner is passed through as a null
    // window.
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
  }
  // The previous state of the item, or 0xFFFFFFFF when the item does not exist.
  UINT EnableMenuItem(UINT item, UINT enable) { return static_cast<UINT>(::EnableMenuItem(m_hMenu, item, enable)); }
  UINT CheckMenuItem(UINT item, UINT check) { return ::CheckMenuItem(m_hMenu, item, check); }
};

// ---- The application ------------------------------------------------------------------------

class CWinApp : public CWinThread {
  DECLARE_DYNAMIC(CWinApp)
 public:
  // The one application object; its name defaults to the executable's base name.
  explicit CWinApp(LPCSTR app_name = nullptr);
  ~CWinApp() override;
  // Unlike CWinThread's FALSE, this default lets AfxWinMain go on into Run even without a main
  // window.
  BOOL InitInstance() override { return TRUE; }
  virtual BOOL InitApplication() { return TRUE; }
  // Loads icon resource `id` (an HICON the drawing layer can draw).
  HICON LoadIcon(UINT id) const;
  // A null instance selects the system's predefined cursors, such as IDC_ARROW.
  HCURSOR LoadStandardCursor(LPCSTR name) const { return ::LoadCursorA(nullptr, name); }
  // The 3-D look is the only look; kept as a switch for the programs that call it.
  BOOL Enable3dControls() { return TRUE; }
  BOOL Enable3dControlsStatic() { return TRUE; }

  // m_pszAppName and m_pszExeName are set from the private strings app_name_ and exe_name_ in the
  // constructor.
  LPCSTR m_pszAppName = nullptr;
  LPCSTR m_pszExeName = nullptr;
  HINSTANCE m_hInstance = nullptr;

 private:
  CString app_name_;
  CString exe_name_;
};

// Null until a CWinApp has been constructed.
CWinApp* AFXAPI AfxGetApp();
CWnd* AFXAPI AfxGetMainWnd();
HINSTANCE AFXAPI AfxGetInstanceHandle();
HINSTANCE AFXAPI AfxGetResourceHandle();
// The class library's entry: InitInstance, then Run when it succeeded, then the exit code.
// Programs link afx_main (whose main() calls this) or call it from their own main().
int AFXAPI AfxWinMain();

#include "afx/afxgdi.h"
