// CCmdTarget message tables, CWnd and the window procedure that routes to objects, CMenu.
#include <map>
#include <memory>
#include <mutex>

#include "afx/afxwin.h"

namespace {

// Window objects by handle. Permanent ones are attached by Create/Attach/Subclass; temporary
// ones are made by FromHandle for windows without an object and die at the thread's next idle.
std::mutex& MapLock() {
  static std::mutex lock;
  return lock;
}
std::map<HWND, CWnd*>& Permanent() {
  // Allocated once and never freed, so lookups keep working during static destruction; shared by
  // all threads under MapLock.
  static auto* map = new std::map<HWND, CWnd*>;
  return *map;
}
// Per-thread wrappers made by FromHandle, owned here until DeleteTempMaps.
thread_local std::map<HWND, std::unique_ptr<CWnd>> t_temporary;
thread_local std::map<HMENU, std::unique_ptr<CMenu>> t_temporary_menus;

// The message being handled, for Default().
struct Current {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// A stack, because a handler can send further messages that nest inside the current one.
thread_local std::vector<Current> t_current;

// The object being created on this thread; attached by the creation hook.
thread_local CWnd* t_creating = nullptr;
thread_local HHOOK t_create_hook = nullptr;

void AttachPermanent(HWND hwnd, CWnd* wnd) {
  std::lock_guard<std::mutex> hold(MapLock());
  Permanent()[hwnd] = wnd;
}
void DetachPermanent(HWND hwnd) {
  std::lock_guard<std::mutex> hold(MapLock());
  Permanent().erase(hwnd);
}

LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam) {
  // The CBT hook sees HCBT_CREATEWND before the window gets its creation messages, so the object
  // is attached and subclassed in time to handle them; clearing t_creating on the first match
  // leaves windows created later in the same call alone.
  if (code == HCBT_CREATEWND && t_creating != nullptr) {
    CWnd* wnd = t_creating;
    t_creating = nullptr;
    HWND hwnd = reinterpret_cast<HWND>(wParam);
    wnd->Attach(hwnd);
    // When the class already uses AfxWndProc, as classes from AfxRegisterWndClass do, m_pfnSuper
    // stays null so default processing goes to DefWindowProcA instead of back into AfxWndProc.
    auto old = reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(hwnd, GWLP_WNDPROC,
                                                             reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // The class's own procedure stays the default processing.
    wnd->m_pfnSuper = old != &AfxWndProc ? old : nullptr;
  }
  return CallNextHookEx(t_create_hook, code, wParam, lParam);
}

}  // namespace

// ---- message tables ----------------------------------------------------------------------------

const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap() {
  // The table ends at the first entry whose handler is null; a null base-map function ends the
  // chain.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
  // Walks from the most derived table to the base ones and returns the first match, so a derived
  // entry overrides a base entry for the same message.
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
      if (e->nMessage != message) continue;
      // Commands match on notification code and an inclusive ID range: an entry for 100..105 with
      // code 0 matches id 103 with code 0; other messages ignore code and ID.
      if (message == WM_COMMAND && (e->nCode != code || id < e->nID || id > e->nLastID)) continue;
      return e;
    }
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, LRESULT* result) {
  const AFX_MSGMAP_ENTRY* e = FindEntry(WM_COMMAND, static_cast<UINT>(code), id);
  if (!e) return FALSE;
  LRESULT r = 0;
  // The handler sees the command as a WM_COMMAND wParam (ID low word, code high word) and an
  // lParam of 0.
  BOOL handled = e->pfn(this, MAKEWPARAM(id, code), 0, &r);
  if (result) *result = r;
  return handled;
}

// ---- CWnd ------------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }
const AFX_MSGMAP* PASCAL CWnd::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &entries[0]};
  return &map;
}

CWnd::CWnd() = default;

CWnd::~CWnd() {
  // Only the object registered for the handle tears the window down, and only while the window
  // still exists.
  if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this && ::IsWindow(m_hWnd)) {
    // Destroyed with its object: the remaining messages go to the default processing.
    HWND h = m_hWnd;
    // Detaching first makes AfxWndProc pass the destruction messages to DefWindowProcA, and
    // restoring the class procedure sends them there instead, so no handler of this object runs
    // during its destruction.
    DetachPermanent(h);
    if (m_pfnSuper) ::SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_hWnd = nullptr;
    ::DestroyWindow(h);
  }
}

CWnd* PASCAL CWnd::FromHandlePermanent(HWND hwnd) {
  std::lock_guard<std::mutex> hold(MapLock());
  auto it = Permanent().find(hwnd);
  return it == Permanent().end() ? nullptr : it->second;
}

CWnd* PASCAL CWnd::FromHandle(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  if (CWnd* w = FromHandlePermanent(hwnd)) return w;
  // operator[] inserts an empty slot on first use; later calls for the same handle on this thread
  // get the same wrapper until DeleteTempMaps.
  auto& slot = t_temporary[hwnd];
  if (!slot) {
    slot = std::make_unique<CWnd>();
    slot->m_hWnd = hwnd;
  }
  return slot.get();
}

BOOL CWnd::Attach(HWND hwnd) {
  // An object holds at most one window; attaching to a second one fails without changing anything.
  if (hwnd == nullptr || m_hWnd != nullptr) return FALSE;
  m_hWnd = hwnd;
  AttachPermanent(hwnd, this);
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h) DetachPermanent(h);
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (hwnd == nullptr) return FALSE;
  if (!Attach(hwnd)) return FALSE;
  auto old = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  // Keeps the previous procedure for default processing unless the window was already routed
  // through AfxWndProc.
  if (old != &AfxWndProc) m_pfnSuper = old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND item = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
  return item ? SubclassWindow(item) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  // The original procedure goes back before the object lets go of the handle.
  if (m_pfnSuper) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
  // A null class name gets a class registered with CS_DBLCLKS and AfxWndProc as its procedure.
  if (cs.lpszClass == nullptr) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS);
  return TRUE;
}

BOOL CWnd::CreateEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                    int y, int width, int height, HWND parent, HMENU menu_or_id, LPVOID param) {
  // The initializer follows CREATESTRUCT's member order, which lists y before x and cy before cx.
  CREATESTRUCT cs{param, AfxGetInstanceHandle(), menu_or_id, parent, height, width, y, x,
                  static_cast<LONG>(style), window_name, class_name, ex_style};
  if (!PreCreateWindow(cs)) {
    // A refused creation still gets PostNcDestroy, the same cleanup a destroyed window gets.
    PostNcDestroy();
    return FALSE;
  }
  t_creating = this;
  // The previous hook is saved so a window created from inside another's creation messages
  // restores the outer hook afterwards.
  HHOOK previous = t_create_hook;
  t_create_hook = ::SetWindowsHookExA(WH_CBT, CreationHook, nullptr, ::GetCurrentThreadId());
  HWND hwnd = ::CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style),
                                cs.x, cs.y, cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance,
                                cs.lpCreateParams);
  ::UnhookWindowsHookEx(t_create_hook);
  t_create_hook = previous;
  t_creating = nullptr;
  // If the hook attached the object but creation then failed, the mapping is dropped here unless
  // WM_NCDESTROY already did so.
  if (hwnd == nullptr) {
    // The window is gone (WM_NCDESTROY already detached us, or it never existed).
    if (m_hWnd) Detach();
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::Create(LPCSTR class_name, LPCSTR window_name, DWORD style, const RECT& r, CWnd* parent,
                  UINT id, LPVOID param) {
  // Example: RECT {10, 20, 110, 70} becomes x 10, y 20, width 100, height 50; the control ID
  // travels in the menu parameter and WS_CHILD is always added.
  return CreateEx(0, class_name, window_name, style | WS_CHILD, r.left, r.top, r.right - r.left,
                  r.bottom - r.top, parent ? parent->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  // The object is detached later, when AfxWndProc sees WM_NCDESTROY.
  return ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
  // Uses the innermost message AfxWndProc is dispatching on this thread; outside any dispatch it
  // returns 0.
  if (t_current.empty()) return 0;
  Current c = t_current.back();
  return DefWindowProc(c.message, c.wParam, c.lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  LRESULT r = 0;
  return OnCmdMsg(LOWORD(wParam), HIWORD(wParam), &r);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // Commands and notifications go to the virtual OnCommand and OnNotify rather than straight to
  // the table; every other message uses the first table entry for it.
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) {
      *result = 0;
      return TRUE;
    }
    return FALSE;
  }
  if (message == WM_NOTIFY) {
    LRESULT r = 0;
    if (!OnNotify(wParam, lParam, &r)) return FALSE;
    *result = r;
    return TRUE;
  }
  const AFX_MSGMAP_ENTRY* e = FindEntry(message, 0, 0);
  if (!e) return FALSE;
  LRESULT r = 0;
  // A handler returning FALSE leaves the message unhandled, and WindowProc then runs the default
  // processing.
  if (!e->pfn(this, wParam, lParam, &r)) return FALSE;
  *result = r;
  return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Windows with no permanent object, including ones already detached during destruction, get
  // plain default processing.
  CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
  if (wnd == nullptr) return ::DefWindowProcA(hwnd, message, wParam, lParam);
  t_current.push_back(Current{message, wParam, lParam});
  LRESULT r = wnd->WindowProc(message, wParam, lParam);
  t_current.pop_back();
  if (message == WM_NCDESTROY) {
    // The window is gone: the object lets go of it and may delete itself.
    if (CWnd::FromHandlePermanent(hwnd) == wnd) {
      if (wnd->m_pfnSuper) ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(wnd->m_pfnSuper));
      wnd->m_pfnSuper = nullptr;
      wnd->Detach();
      // Last step, because PostNcDestroy may delete the object; wnd is not touched afterwards.
      wnd->PostNcDestroy();
    }
  }
  return r;
}

BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
  HWND insert = after ? after->m_hWnd : nullptr;
  // These special placement values arrive cast to CWnd pointers and are passed through as handles;
  // a null pointer passes a null handle, which is HWND_TOP.
  if (after == reinterpret_cast<const CWnd*>(HWND_TOPMOST)) insert = HWND_TOPMOST;
  if (after == reinterpret_cast<const CWnd*>(HWND_NOTOPMOST)) insert = HWND_NOTOPMOST;
  if (after == reinterpret_cast<const CWnd*>(HWND_BOTTOM)) insert = HWND_BOTTOM;
  return ::SetWindowPos(m_hWnd, insert, x, y, cx, cy, flags);
}

// A RECT's left/top and right/bottom pairs are laid out as two POINTs, so each corner is converted
// in place.
void CWnd::ClientToScreen(LPRECT r) const {
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}

void CWnd::ScreenToClient(LPRECT r) const {
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}

void CWnd::GetWindowText(CString& text) const {
  int n = ::GetWindowTextLengthA(m_hWnd);
  // The buffer holds n characters plus the terminator, hence n + 1 for the copy.
  char* p = text.GetBuffer(n);
  ::GetWindowTextA(m_hWnd, p, n + 1);
  text.ReleaseBuffer();
}

namespace {
// ModifyStyle and ModifyStyleEx on the window long at `index`: FALSE when nothing changes;
// with `flags`, SetWindowPos lets the frame follow.
BOOL ModifyStyleLong(HWND hwnd, int index, DWORD remove, DWORD add, UINT flags) {
  DWORD style = static_cast<DWORD>(::GetWindowLongA(hwnd, index));
  // Example: style 0x30, remove 0x10, add 0x04 gives 0x24; when the result equals the old style
  // nothing is written and no frame update is sent.
  DWORD changed = (style & ~remove) | add;
  if (changed == style) return FALSE;
  ::SetWindowLongA(hwnd, index, static_cast<LONG>(changed));
  // The fixed flags suppress moving, sizing, reordering and activation, so only extra flags such
  // as SWP_FRAMECHANGED take effect.
  if (flags) ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}
}  // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  return ModifyStyleLong(m_hWnd, GWL_STYLE, remove, add, flags);
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  return ModifyStyleLong(m_hWnd, GWL_EXSTYLE, remove, add, flags);
}

void CWnd::CenterWindow(CWnd* alternate) {
  RECT me, area;
  ::GetWindowRect(m_hWnd, &me);
  // The owner is used when no alternate is given; a child window always centres on its parent,
  // overriding both.
  HWND center = alternate ? alternate->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
  if (GetStyle() & WS_CHILD) center = ::GetParent(m_hWnd);
  RECT work;
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  // A missing or hidden target falls back to the work area.
  if (center && ::IsWindowVisible(center))
    ::GetWindowRect(center, &area);
  else
    area = work;
  int w = me.right - me.left, h = me.bottom - me.top;
  // Example: an area from 0 to 800 and a width of 200 give x = 300.
  int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
  if (!(GetStyle() & WS_CHILD)) {  // keep it inside the work area
    // Top-level windows are clamped so they stay wholly inside the work area; a child's position
    // is converted to its parent's client coordinates.
    x = std::max<int>(work.left, std::min<int>(x, work.right - w));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  } else {
    POINT p{x, y};
    ::ScreenToClient(center, &p);
    x = p.x;
    y = p.y;
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LPCSTR AFXAPI AfxRegisterWndClass(UINT class_style, HCURSOR cursor, HBRUSH background, HICON icon) {
  static std::mutex lock;
  static auto* names = new std::map<std::string, std::unique_ptr<std::string>>;
  char name[96];
  // The name encodes all four arguments, so equal arguments share one class and differing ones get
  // their own.
  std::snprintf(name, sizeof name, "Afx:%x:%lx:%lx:%lx", class_style,
                static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(cursor)),
                static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(background)),
                static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(icon)));
  std::lock_guard<std::mutex> hold(lock);
  // Each name is registered only once per process; the string lives on the heap and the map is
  // never freed, so the returned pointer stays valid for the program's life.
  auto& slot = (*names)[name];
  if (!slot) {
    slot = std::make_unique<std::string>(name);
    WNDCLASSA wc{};
    wc.style = class_style;
    wc.lpfnWndProc = AfxWndProc;
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = slot->c_str();
    ::RegisterClassA(&wc);
  }
  return slot->c_str();
}

// ---- CMenu -----------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CMenu, CObject)

BOOL CMenu::LoadMenu(UINT id) {
  // Any menu held before is destroyed first, as in CreatePopupMenu.
  DestroyMenu();
  m_hMenu = ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id));
  return m_hMenu != nullptr;
}

BOOL CMenu::CreatePopupMenu() {
  DestroyMenu();
  m_hMenu = ::CreatePopupMenu();
  return m_hMenu != nullptr;
}

BOOL CMenu::DestroyMenu() {
  if (m_hMenu == nullptr) return FALSE;
  BOOL ok = ::DestroyMenu(m_hMenu);
  m_hMenu = nullptr;
  return ok;
}

BOOL CMenu::Attach(HMENU menu) {
  if (m_hMenu || !menu) return FALSE;
  m_hMenu = menu;
  return TRUE;
}

HMENU CMenu::Detach() {
  // The caller takes over the handle; this object no longer refers to it.
  HMENU h = m_hMenu;
  m_hMenu = nullptr;
  return h;
}

CMenu* PASCAL CMenu::FromHandle(HMENU menu) {
  if (menu == nullptr) return nullptr;
  // Menus have no permanent map: every lookup gives a per-thread wrapper that lives until
  // DeleteTempMaps.
  auto& slot = t_temporary_menus[menu];
  if (!slot) {
    slot = std::make_unique<CMenu>();
    slot->m_hMenu = menu;
  }
  return slot.get();
}

int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const {
  // The first call asks only for the length; the second copies up to n characters plus the
  // terminator, and ReleaseBuffer sets the length to what was copied.
  int n = ::GetMenuStringA(m_hMenu, item, nullptr, 0, flags);
  char* p = text.GetBuffer(n);
  int got = ::GetMenuStringA(m_hMenu, item, p, n + 1, flags);
  text.ReleaseBuffer(got);
  return got;
}

namespace afx::detail {
void PruneGdiWrappers();  // gdi.cpp

// The next window created on this thread is attached to `wnd` (dialogs made by the dialog
// functions use this, as CreateEx does).
void BeginCreate(CWnd* wnd, HHOOK* previous) {
  // Must be paired with EndCreate, passing back the previous hook stored here.
  t_creating = wnd;
  *previous = t_create_hook;
  t_create_hook = ::SetWindowsHookExA(WH_CBT, CreationHook, nullptr, ::GetCurrentThreadId());
}
void EndCreate(HHOOK previous) {
  ::UnhookWindowsHookEx(t_create_hook);
  t_create_hook = previous;
  t_creating = nullptr;
}

// Temporary objects handed out by FromHandle die here (the thread's idle time).
void DeleteTempMaps() {
  PruneGdiWrappers();
  // Handles are cleared before the wrappers die, so the CWnd destructor, which acts only on a
  // non-null handle, leaves the windows alone.
  for (auto& [h, w] : t_temporary) w->m_hWnd = nullptr;  // the windows stay
  t_temporary.clear();
  for (auto& [h, m] : t_temporary_menus) m->m_hMenu = nullptr;  // not ours to destroy
  t_temporary_menus.clear();
}
}  // namespace afx::detail
