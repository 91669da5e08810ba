// Back-end selection, screen metrics, work area, task bar, colours, cursors, FindWindowA.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "internal.h"
#include "ui/shell.h"

namespace ui {
// Chooses and holds the process's single back end and answers system queries from it or from fixed
// values. CurrentBackend creates the back end on first use from a registered factory named by an
// environment variable, or "x11" when DISPLAY is set, and otherwise falls back to the headless
// back end, noting the fallback for DesktopOutOfReach. SetBackend can replace it at any time but
// keeps the previous one alive. Screen size, work area, task bar and beep go to the current back
// end, while colours and most metrics are constants, and FindWindowA searches local top-level
// windows before remote ones.
std::unique_ptr<Backend> MakeHeadlessBackend();  // backends/headless

namespace {
// Guards Slot(), Factories() and g_fallback.
std::mutex& BackendLock() {
  static std::mutex lock;
  return lock;
}
std::unique_ptr<Backend>& Slot() {
  static auto* slot = new std::unique_ptr<Backend>;
  return *slot;
}
bool g_fallback = false;  // BackendLock: the headless back end stands in for want of another
std::map<std::string, BackendFactory>& Factories() {
  static auto* f = new std::map<std::string, BackendFactory>;
  return *f;
}
}  // namespace

void RegisterBackendFactory(const char* name, BackendFactory factory) {
  std::lock_guard<std::mutex> hold(BackendLock());
  // Registering a name again replaces the earlier factory.
  Factories()[name] = factory;
}

void SetBackend(std::unique_ptr<Backend> backend) {
  std::lock_guard<std::mutex> hold(BackendLock());
  // The previous back end is kept alive: a thread may be inside it right now.
  static auto* retired = new std::vector<std::unique_ptr<Backend>>;
  // Retired back ends are never destroyed, so a reference returned by CurrentBackend stays valid.
  if (Slot()) retired->push_back(std::move(Slot()));
  Slot() = std::move(backend);
  g_fallback = false;
}

Backend& CurrentBackend() {
  std::lock_guard<std::mutex> hold(BackendLock());
  // The choice is made only once; later calls return the same back end until SetBackend.
  if (!Slot()) {
    std::string want;
    if (const char* env = std::getenv("CORVANE_BACKEND"); env && *env)
      want = env;
    else if (const char* display = std::getenv("DISPLAY"); display && *display)
      want = "x11";
    // An empty name, or a name with no registered factory, finds nothing and leads to the headless
    // back end.
    auto it = Factories().find(want);
    if (it != Factories().end()) Slot() = it->second();
    // A factory that returns null is treated like a missing one.
    if (!Slot()) {
      Slot() = MakeHeadlessBackend();
      // Only an explicit request for "headless" clears the fallback flag.
      g_fallback = want != "headless";
    }
  }
  return *Slot();
}

namespace detail {
Backend& Back() { return CurrentBackend(); }

bool DesktopOutOfReach(std::string* why) {
  // Called first so the choice has been made; CurrentBackend takes BackendLock itself, so it
  // cannot be called while the lock is held.
  CurrentBackend();
  std::lock_guard<std::mutex> hold(BackendLock());
  if (!g_fallback) return false;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* display = std::getenv("DISPLAY");
  // A fallback is reported only inside a Wayland session; elsewhere the headless back end is
  // accepted silently.
  if (!wayland || !*wayland) return false;
  *why = (display && *display) ? "ui: this program has no X11 back end for the display"
                               : "ui: no X11 display in this Wayland session";
  return true;
}
}  // namespace detail

}  // namespace ui

using namespace ui::detail;

int WINAPI GetSystemMetrics(int index) {
  ui::Backend& b = Back();
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
    // The virtual screen and the maximised size are all the back end's single screen size.
    case SM_CXMAXIMIZED: return b.ScreenSize().cx;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CYMAXIMIZED: return b.ScreenSize().cy;
    case SM_CXFULLSCREEN: {
      RECT r = b.WorkArea();
      return r.right - r.left;
    }
    case SM_CYFULLSCREEN: {
      RECT r = b.WorkArea();
      return r.bottom - r.top - 18;
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
    case SM_CXSIZE:
    case SM_CYSIZE: return 18;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    // Unknown indices return 0 without setting an error.
    default: return 0;
  }
}

BOOL WINAPI SystemParametersInfoA(UINT action, UINT, PVOID data, UINT) {
  // Only the work area is supported; every other action fails with ERROR_INVALID_PARAMETER.
  if (action == SPI_GETWORKAREA && data) {
    *static_cast<RECT*>(data) = Back().WorkArea();
    return TRUE;
  }
  return Fail(ERROR_INVALID_PARAMETER, FALSE);
}

UINT_PTR WINAPI SHAppBarMessage(DWORD message, PAPPBARDATA data) {
  // Any message but ABM_GETTASKBARPOS returns FALSE without setting an error.
  if (message != ABM_GETTASKBARPOS || data == nullptr) return FALSE;
  data->rc = Back().TaskbarRect();
  data->uEdge = static_cast<UINT>(Back().TaskbarEdge());
  return TRUE;
}

DWORD WINAPI GetSysColor(int index) {
  // The classic scheme.
  static const COLORREF kColours[] = {
      0xC0C0C0, 0xA56E3A, 0x800000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000,
      0x000000, 0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0x808080, 0x800000, 0xFFFFFF, 0xC0C0C0,
      0x808080, 0x808080, 0x000000, 0xC0C0C0, 0xFFFFFF, 0x000000, 0xDFDFDF, 0x000000,
      0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0x800000, 0xC0C0C0};
  // Indices outside the table give 0, which is also black.
  if (index < 0 || index >= static_cast<int>(sizeof kColours / sizeof kColours[0])) return 0;
  return kColours[index];
}

BOOL WINAPI MessageBeep(UINT) {
  Back().Beep();
  return TRUE;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR name) {
  // Cursor shapes are the back end's business; a standard cursor is named by its number.
  if (!IS_INTRESOURCE(name)) return nullptr;
  // The numeric id itself is the cursor handle; a string name gives null.
  return reinterpret_cast<HCURSOR>(reinterpret_cast<ULONG_PTR>(name));
}

HWND WINAPI FindWindowA(LPCSTR class_name, LPCSTR window_name) {
  {
    // The first match in z-order wins; windows being destroyed are skipped, the class name is
    // compared without case and the title exactly, and a null argument matches anything.
    auto lock = LockCore();
    for (HWND h : G().top_level) {
      Window* w = Find(h);
      if (!w || w->destroying) continue;
      if (class_name && lstrcmpiA(w->cls->name.c_str(), class_name) != 0) continue;
      if (window_name && w->text != window_name) continue;
      return h;
    }
  }
  // Remote windows are searched only after the core lock is released and only when no local window
  // matches.
  return FindRemote(class_name, window_name);
}
