// The X11 back end.
//
// One connection to the X server, shared under `lock_` by the threads of the window core and
// by one event thread. The event thread drains the X events with the lock held, does the X
// side of them at once (exposes, geometry bookkeeping, focus on map) and reports to the core
// after releasing the lock, because the core may call back into the back end from any thread.
// A request made by another thread may read events off the socket while it waits for its
// reply; the guard of such a request wakes the event thread when that happened.
#include "ui/x11.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/user32.h"
#include "x11_connection.h"
#include "x11_desktop.h"
#include "x11_keymap.h"
#include "x11_keys.h"
#include "x11_portal_shortcuts.h"
#include "x11_tray.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace ui {
namespace {

// ---- errors ----------------------------------------------------------------------------------

// Protocol errors are expected now and then (a focus request for a window that the server has
// not mapped yet, a window that went away): they are dropped, except while a caller traps
// them on its own connection.
std::atomic<Display*> g_trap_display{nullptr};
std::atomic<int> g_trap_code{0};

int OnXError(Display* dpy, XErrorEvent* e) {
  if (x11::DesktopInput::TakeError(dpy, e)) return 0;
  if (dpy == g_trap_display.load()) g_trap_code = e->error_code;
  return 0;
}

// A connection found broken inside a request: the connection's exit handler marks it dead.
int OnIOError(Display*) { return 0; }

// ---- atoms -----------------------------------------------------------------------------------

enum AtomId {
  kWmProtocols, kWmDeleteWindow, kWmState, kNetWmPing, kNetWmName, kUtf8String, kNetWmPid,
  kMotifWmHints, kNetWmWindowType, kTypeNormal, kTypeDialog, kTypePopupMenu, kTypeDropdownMenu,
  kNetWmState, kStateSkipTaskbar, kStateSkipPager, kStateAbove, kNetWorkarea,
  kNetCurrentDesktop, kNetSupported, kNetSupportingWmCheck, kNetWmMoveresize, kNetActiveWindow,
  kAtomCount
};
const char* const kAtomNames[kAtomCount] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE", "_NET_WM_PING", "_NET_WM_NAME", "UTF8_STRING",
    "_NET_WM_PID", "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP",
    "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_MOVERESIZE", "_NET_ACTIVE_WINDOW"};

constexpr long kMoveResizeMove = 8;  // _NET_WM_MOVERESIZE_MOVE

// ---- helpers ---------------------------------------------------------------------------------

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool EmptySize(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// X windows have at least one pixel each way; a window of no size is kept unmapped.
RECT XGeometryOf(const RECT& r) {
  RECT g = r;
  if (g.right <= g.left) g.right = g.left + 1;
  if (g.bottom <= g.top) g.bottom = g.top + 1;
  return g;
}

// Window titles are in the ANSI code page (Latin-1 for our texts); _NET_WM_NAME is UTF-8.
std::string Latin1ToUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Transient pop-ups that the window manager must leave alone (no frame, no focus, no
// placement): menus and drop-down lists.
bool IsTransientPopup(const TopLevelInfo& info) {
  return lstrcmpiA(info.class_name.c_str(), "#32768") == 0 ||
         lstrcmpiA(info.class_name.c_str(), "ComboLBox") == 0;
}

constexpr unsigned kButtonMasks[3] = {Button1Mask, Button2Mask, Button3Mask};
constexpr input::Button kButtons[3] = {input::Button::Left, input::Button::Middle, input::Button::Right};

// ---- the back end ----------------------------------------------------------------------------

class X11Backend final : public Backend {
 public:
  X11Backend(Display* dpy);
  ~X11Backend() override;

  const char* Name() const override { return "x11"; }
  SIZE ScreenSize() override;
  RECT WorkArea() override;
  RECT TaskbarRect() override;
  Edge TaskbarEdge() override;

  void WindowCreated(const TopLevelInfo& info) override;
  void WindowDestroyed(HWND hwnd) override;
  void WindowShown(HWND hwnd, bool visible) override;
  void WindowMoved(HWND hwnd, const RECT& r) override;
  void WindowRestacked(HWND hwnd, HWND above, bool topmost) override;
  void WindowTextChanged(HWND hwnd, const std::string& text) override;
  void WindowActivated(HWND hwnd) override;
  void Present(HWND hwnd, const SurfaceView& surface, const RECT& dirty) override;
  void CaptureChanged(HWND hwnd) override;
  bool BeginMoveDrag(HWND hwnd, POINT screen) override;
  void Beep() override;
  bool WatchDesktopKeys(bool on) override { return desktop_->WatchKeys(on); }
  bool WatchDesktopMouse(bool on) override { return desktop_->WatchMouse(on); }
  bool PlayKey(BYTE vk, bool down) override { return desktop_->PlayKey(vk, down); }
  void ReleasePlayedKeys() override { desktop_->ReleasePlayedKeys(); }
  void ProcessEnding() override { desktop_->ProcessEnding(); }
  HotKeyClaim ClaimHotKey(UINT modifiers, BYTE vk, bool on) override;
  std::shared_ptr<const KeyboardLayout> Layout() override {
    std::lock_guard<std::mutex> hold(layout_lock_);
    return layout_;
  }
  bool TrayIcon(HWND owner, UINT id, const SurfaceView* picture) override;
  void TrayMenuChanged(HWND owner, UINT id) override;

 private:
  struct Win {
    HWND hwnd = nullptr;
    Window xwin = 0;
    Window parent = 0;            // the root until a window manager reparents the window
    bool popup = false;           // override-redirect
    bool tool = false;
    bool topmost = false;
    bool visible = false;         // what the core wants
    bool mapped = false;          // what the server says
    bool focus_on_map = false;
    RECT core{};                  // the rectangle the core gave
    RECT x{};                     // X geometry as last asked for or reported
    std::vector<RECT> pending;    // geometry asked for and not yet confirmed
    // The last picture: the put source for presents and exposes.
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shm_attached = false;
  };
  using Actions = std::vector<std::function<void()>>;

  // Holds the connection for a request from a core thread; on release it flushes and wakes
  // the event thread when a reply wait queued events that the socket will not announce. A
  // connection whose server has gone is marked dead before any request meets it, even when
  // the event thread has not looked yet.
  class Guard {
   public:
    explicit Guard(X11Backend* b) : b_(b), hold_(b->lock_) {
      if (!b_->dead_ && x11::ConnectionLost(ConnectionNumber(b_->dpy_))) b_->dead_ = true;
    }
    ~Guard() {
      if (b_->dead_) return;
      XFlush(b_->dpy_);
      if (XQLength(b_->dpy_) > 0) b_->Wake();
    }

   private:
    X11Backend* b_;
    std::unique_lock<std::mutex> hold_;
  };

  // Xlib met the broken connection inside a request (the server died while it was under way).
  static void OnIOExit(Display*, void* self) {
    auto* b = static_cast<X11Backend*>(self);
    b->xlib_failed_ = true;
    b->dead_ = true;
  }

  void Wake();
  void EventLoop();
  void Handle(XEvent& ev, Actions& out, bool* check_focus);
  void HandleConfigure(Win& w, const XConfigureEvent& ev, Actions& out);
  void ReconcileButtons(unsigned state, int except, POINT root, Actions& out);

  Win* ByHwnd(HWND hwnd);
  Win* ByXwin(Window xwin);
  bool WmSupports(Atom what);  // a window manager is running and announces `what`
  void SetNetState(Win& w);
  void SendNetState(Win& w, Atom state, bool on);
  void UpdateMapping(Win& w);
  void FocusNow(Win& w);
  void NoteActivation();
  bool OlderThanActivation(const XEvent& ev) const;
  void ExpectFocus(Window xwin);
  bool FocusPending();
  void Put(Win& w, int x, int y, int width, int height);
  bool EnsureImage(Win& w, int width, int height);
  void FreeImage(Win& w);
  void SetTitle(Win& w, const std::string& text);
  bool ReadLongs(Window w, Atom prop, Atom type, std::vector<long>* out);
  RECT WorkAreaLocked(SIZE screen);
  void TaskbarLocked(RECT* rect, Edge* edge);

  Display* const dpy_;
  const int screen_;
  const Window root_;
  Visual* const visual_;
  const int depth_;
  Atom atoms_[kAtomCount]{};
  GC gc_ = nullptr;
  bool shm_ = false;              // MIT-SHM usable for puts
  bool direct_pixels_ = false;    // 0x00RRGGBB matches the visual's 32-bit pixels
  unsigned numlock_mask_ = 0;

  std::mutex lock_;               // the connection and everything below
  std::map<HWND, Win> wins_;
  std::map<Window, HWND> by_xwin_;
  HWND active_ = nullptr;         // the core's active window, as last told
  // The serial of the request sent when the core last named its active window (and of a
  // focus request deferred to the map). A focus event carries the serial of the last
  // request of ours the server had processed when it made the event, so one below this is older
  // than the core's latest activation (the echo of an earlier focus request, say) and is not
  // reported, however late the event thread reads it.
  unsigned long focus_serial_ = 0;
  // With a window manager the focus comes later, from its own connection: the window our
  // latest activation request names, until it has the focus or a second has passed (a manager
  // may refuse). Focus changes seen meanwhile are the manager's answers to earlier requests.
  Window focus_pending_ = 0;
  std::chrono::steady_clock::time_point focus_pending_until_{};
  bool grabbed_ = false;          // pointer grabbed for a capture
  Time last_key_time_ = 0;        // of the last key or button pressed in our windows
  unsigned buttons_down_ = 0;     // buttons reported down to the core (bit per kButtons)

  // The keyboard hook, the mouse hook, claimed combinations and key playback, on connections
  // of their own.
  std::unique_ptr<x11::DesktopInput> desktop_;
  // The keyboard layout: keys of our own windows, and the characters for the core.
  x11::KeyMap keymap_;             // lock_
  int xkb_event_ = -1;
  std::mutex layout_lock_;
  std::shared_ptr<const KeyboardLayout> layout_;  // layout_lock_: the active group's
  // Under a Wayland session: the claimed combinations, bound through the desktop's portal.
  std::mutex portal_lock_;
  bool portal_tried_ = false;
  std::unique_ptr<x11::PortalShortcuts> portal_;
  std::vector<std::pair<UINT, BYTE>> portal_combinations_;
  void UpdateLayout();             // lock_ held
  // The notification-area icons, made at the first icon (tray_lock_, not lock_).
  std::mutex tray_lock_;
  std::unique_ptr<x11::TrayIcons> tray_;
  bool tray_made_ = false;

  std::atomic<bool> dead_{false};        // the server is gone: no request starts
  std::atomic<bool> xlib_failed_{false};  // and Xlib's error path ran on the connection
  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};
  std::thread events_;
};

X11Backend::X11Backend(Display* dpy)
    : dpy_(dpy),
      screen_(DefaultScreen(dpy)),
      root_(RootWindow(dpy, DefaultScreen(dpy))),
      visual_(DefaultVisual(dpy, DefaultScreen(dpy))),
      depth_(DefaultDepth(dpy, DefaultScreen(dpy))) {
  XSetIOErrorExitHandler(dpy_, &X11Backend::OnIOExit, this);
  XInternAtoms(dpy_, const_cast<char**>(kAtomNames), kAtomCount, False, atoms_);
  gc_ = XCreateGC(dpy_, root_, 0, nullptr);
  // Pictures are 0x00RRGGBB; most servers take that as it stands.
  XVisualInfo tmpl{};
  tmpl.visualid = XVisualIDFromVisual(visual_);
  int n = 0;
  if (XVisualInfo* vi = XGetVisualInfo(dpy_, VisualIDMask, &tmpl, &n)) {
    direct_pixels_ = vi->c_class == TrueColor && vi->red_mask == 0xFF0000 && vi->green_mask == 0xFF00 &&
                     vi->blue_mask == 0xFF && (depth_ == 24 || depth_ == 32);
    XFree(vi);
  }
  int pixmap_formats = 0;
  if (XPixmapFormatValues* pf = XListPixmapFormats(dpy_, &pixmap_formats)) {
    for (int i = 0; i < pixmap_formats; ++i)
      if (pf[i].depth == depth_ && pf[i].bits_per_pixel != 32) direct_pixels_ = false;
    XFree(pf);
  }
  const bool little_endian = [] {
    std::uint16_t probe = 1;
    return *reinterpret_cast<unsigned char*>(&probe) == 1;
  }();
  shm_ = XShmQueryExtension(dpy_) && (ImageByteOrder(dpy_) == LSBFirst) == little_endian;
  // Keys held down repeat as presses only, as they do on Windows.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(dpy_, True, &detectable);
  if (XModifierKeymap* map = XGetModifierMapping(dpy_)) {
    KeyCode numlock = XKeysymToKeycode(dpy_, XK_Num_Lock);
    for (int m = 0; m < 8 && numlock; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == numlock) numlock_mask_ = 1u << m;
    XFreeModifiermap(map);
  }
  // The layout: a new keyboard or a group change make the core's characters again.
  int xkb_opcode = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  if (XkbQueryExtension(dpy_, &xkb_opcode, &xkb_event_, &xkb_error, &xkb_major, &xkb_minor)) {
    XkbSelectEventDetails(dpy_, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask, XkbGroupStateMask);
    XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  } else {
    xkb_event_ = -1;
  }
  keymap_.Load(dpy_);
  UpdateLayout();
  // Root: the work area and the window manager's announcements.
  XSelectInput(dpy_, root_, PropertyChangeMask | StructureNotifyMask);
  XFlush(dpy_);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  desktop_ = std::make_unique<x11::DesktopInput>(
      DisplayString(dpy_),
      [this](Window w) {
        std::lock_guard<std::mutex> hold(lock_);
        if (by_xwin_.count(w)) return true;
        for (const auto& [h, win] : wins_)
          if (win.parent == w && win.parent != root_) return true;  // a window manager's frame of ours
        return false;
      },
      [this] {
        std::lock_guard<std::mutex> hold(lock_);
        return grabbed_;
      });
  events_ = std::thread([this] { EventLoop(); });
}

X11Backend::~X11Backend() {
  {
    std::lock_guard<std::mutex> hold(portal_lock_);
    portal_.reset();
  }
  desktop_.reset();
  {
    std::lock_guard<std::mutex> hold(tray_lock_);
    tray_.reset();
  }
  stop_ = true;
  Wake();
  if (events_.joinable()) events_.join();
  if (!dead_ && x11::ConnectionLost(ConnectionNumber(dpy_))) dead_ = true;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& [h, w] : wins_) FreeImage(w);
    wins_.clear();
  }
  if (xlib_failed_) {
    x11::AbandonDisplay(dpy_, gc_);
  } else {
    // The GC's free is only queued: every request was flushed when it was made.
    XFreeGC(dpy_, gc_);
    if (dead_)
      x11::CloseLostDisplay(dpy_);
    else
      XCloseDisplay(dpy_);
  }
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

void X11Backend::Wake() {
  if (wake_[1] < 0) return;
  char c = 1;
  ssize_t n = write(wake_[1], &c, 1);  // a full pipe already wakes the thread
  (void)n;
}

X11Backend::Win* X11Backend::ByHwnd(HWND hwnd) {
  auto it = wins_.find(hwnd);
  return it == wins_.end() ? nullptr : &it->second;
}

X11Backend::Win* X11Backend::ByXwin(Window xwin) {
  auto it = by_xwin_.find(xwin);
  return it == by_xwin_.end() ? nullptr : ByHwnd(it->second);
}

bool X11Backend::ReadLongs(Window w, Atom prop, Atom type, std::vector<long>* out) {
  out->clear();
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, w, prop, 0, 4096, False, type, &actual, &format, &count, &after, &data) !=
      Success)
    return false;
  bool ok = data && actual == type && format == 32;
  if (ok) out->assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return ok;
}

bool X11Backend::WmSupports(Atom what) {
  // A running window manager names its check window on the root and on the window itself.
  std::vector<long> check;
  if (!ReadLongs(root_, atoms_[kNetSupportingWmCheck], XA_WINDOW, &check) || check.empty()) return false;
  Window wm = static_cast<Window>(check[0]);
  std::vector<long> self;
  g_trap_display = dpy_;
  g_trap_code = 0;
  bool alive = ReadLongs(wm, atoms_[kNetSupportingWmCheck], XA_WINDOW, &self) && !self.empty() &&
               static_cast<Window>(self[0]) == wm;
  XSync(dpy_, False);
  alive = alive && g_trap_code == 0;
  g_trap_display = nullptr;
  if (!alive) return false;
  std::vector<long> supported;
  if (!ReadLongs(root_, atoms_[kNetSupported], XA_ATOM, &supported)) return false;
  return std::find(supported.begin(), supported.end(), static_cast<long>(what)) != supported.end();
}

// ---- screen ----------------------------------------------------------------------------------

SIZE X11Backend::ScreenSize() {
  Guard g(this);
  if (dead_) return SIZE{1024, 768};
  Window r;
  int x, y;
  unsigned w = 0, h = 0, border, depth;
  if (!XGetGeometry(dpy_, root_, &r, &x, &y, &w, &h, &border, &depth)) return SIZE{1024, 768};
  return SIZE{static_cast<LONG>(w), static_cast<LONG>(h)};
}

RECT X11Backend::WorkAreaLocked(SIZE screen) {
  RECT whole{0, 0, screen.cx, screen.cy};
  std::vector<long> area, desktop;
  if (!ReadLongs(root_, atoms_[kNetWorkarea], XA_CARDINAL, &area) || area.size() < 4) return whole;
  size_t index = 0;
  if (ReadLongs(root_, atoms_[kNetCurrentDesktop], XA_CARDINAL, &desktop) && !desktop.empty() &&
      desktop[0] >= 0 && static_cast<size_t>(desktop[0]) < area.size() / 4)
    index = static_cast<size_t>(desktop[0]);
  const long* a = &area[index * 4];
  // A work area outside the screen, or of no size, is not believed.
  RECT r{static_cast<LONG>(std::clamp<long>(a[0], 0, screen.cx)),
         static_cast<LONG>(std::clamp<long>(a[1], 0, screen.cy)),
         static_cast<LONG>(std::clamp<long>(a[0] + a[2], 0, screen.cx)),
         static_cast<LONG>(std::clamp<long>(a[1] + a[3], 0, screen.cy))};
  if (a[2] <= 0 || a[3] <= 0 || EmptySize(r)) return whole;
  return r;
}

RECT X11Backend::WorkArea() {
  SIZE screen = ScreenSize();
  Guard g(this);
  if (dead_) return RECT{0, 0, screen.cx, screen.cy};
  return WorkAreaLocked(screen);
}

// The task bar is where the work area leaves the widest strip of the screen; with nothing
// reserved it is an empty strip along the bottom.
void X11Backend::TaskbarLocked(RECT* rect, Edge* edge) {
  Window r;
  int x, y;
  unsigned w = 1024, h = 768, border, depth;
  XGetGeometry(dpy_, root_, &r, &x, &y, &w, &h, &border, &depth);
  SIZE screen{static_cast<LONG>(w), static_cast<LONG>(h)};
  RECT wa = WorkAreaLocked(screen);
  struct Gap {
    Edge edge;
    LONG size;
    RECT strip;
  };
  const Gap gaps[] = {
      {Edge::Bottom, screen.cy - wa.bottom, RECT{0, wa.bottom, screen.cx, screen.cy}},
      {Edge::Top, wa.top, RECT{0, 0, screen.cx, wa.top}},
      {Edge::Left, wa.left, RECT{0, 0, wa.left, screen.cy}},
      {Edge::Right, screen.cx - wa.right, RECT{wa.right, 0, screen.cx, screen.cy}},
  };
  const Gap* best = &gaps[0];
  for (const Gap& gap : gaps)
    if (gap.size > best->size) best = &gap;
  *rect = best->strip;
  *edge = best->edge;
}

RECT X11Backend::TaskbarRect() {
  Guard g(this);
  if (dead_) return RECT{};
  RECT r;
  Edge e;
  TaskbarLocked(&r, &e);
  return r;
}

Edge X11Backend::TaskbarEdge() {
  Guard g(this);
  if (dead_) return Edge::Bottom;
  RECT r;
  Edge e;
  TaskbarLocked(&r, &e);
  return e;
}

// ---- windows ---------------------------------------------------------------------------------

void X11Backend::SetTitle(Win& w, const std::string& text) {
  XStoreName(dpy_, w.xwin, text.c_str());  // STRING is Latin-1
  std::string utf8 = Latin1ToUtf8(text);
  XChangeProperty(dpy_, w.xwin, atoms_[kNetWmName], atoms_[kUtf8String], 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

void X11Backend::SetNetState(Win& w) {
  std::vector<Atom> states;
  if (w.tool) {
    states.push_back(atoms_[kStateSkipTaskbar]);
    states.push_back(atoms_[kStateSkipPager]);
  }
  if (w.topmost) states.push_back(atoms_[kStateAbove]);
  XChangeProperty(dpy_, w.xwin, atoms_[kNetWmState], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

// A managed window's state is changed by asking the window manager.
void X11Backend::SendNetState(Win& w, Atom state, bool on) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w.xwin;
  e.xclient.message_type = atoms_[kNetWmState];
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
  e.xclient.data.l[1] = static_cast<long>(state);
  e.xclient.data.l[3] = 1;           // a normal application
  XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void X11Backend::WindowCreated(const TopLevelInfo& info) {
  Guard g(this);
  if (dead_ || wins_.count(info.hwnd)) return;
  Win w;
  w.hwnd = info.hwnd;
  w.popup = IsTransientPopup(info);
  // No task bar button for tool windows, nor for owned windows (dialogs, message boxes), as
  // on Windows, unless they ask for one.
  w.tool = (info.ex_style & WS_EX_TOOLWINDOW) != 0 || (info.owner && !(info.ex_style & WS_EX_APPWINDOW));
  w.topmost = (info.ex_style & WS_EX_TOPMOST) != 0;
  w.core = info.rect;
  w.x = XGeometryOf(info.rect);
  w.parent = root_;

  XSetWindowAttributes a{};
  a.background_pixmap = None;  // exposes are filled from the last picture, without flicker
  a.border_pixel = 0;
  a.bit_gravity = NorthWestGravity;
  a.override_redirect = w.popup ? True : False;
  a.colormap = DefaultColormap(dpy_, screen_);
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                 KeyReleaseMask | FocusChangeMask | StructureNotifyMask | EnterWindowMask | LeaveWindowMask;
  w.xwin = XCreateWindow(dpy_, root_, w.x.left, w.x.top, static_cast<unsigned>(w.x.right - w.x.left),
                         static_cast<unsigned>(w.x.bottom - w.x.top), 0, depth_, InputOutput, visual_,
                         CWBackPixmap | CWBorderPixel | CWBitGravity | CWOverrideRedirect | CWColormap | CWEventMask,
                         &a);
  if (!w.xwin) return;

  XClassHint cls{};
  std::string res_name = "corvane", res_class = info.class_name.empty() ? "Corvane" : info.class_name;
  cls.res_name = res_name.data();
  cls.res_class = res_class.data();
  XSetClassHint(dpy_, w.xwin, &cls);
  SetTitle(w, info.title);

  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = (info.ex_style & WS_EX_NOACTIVATE) || w.popup ? False : True;
  hints.initial_state = NormalState;
  XSetWMHints(dpy_, w.xwin, &hints);
  // Our windows are placed by the program, not by the window manager.
  XSizeHints size{};
  size.flags = USPosition | PPosition | USSize | PSize | PWinGravity;
  size.x = w.x.left;
  size.y = w.x.top;
  size.width = w.x.right - w.x.left;
  size.height = w.x.bottom - w.x.top;
  size.win_gravity = StaticGravity;
  XSetWMNormalHints(dpy_, w.xwin, &size);
  Atom protocols[] = {atoms_[kWmDeleteWindow], atoms_[kNetWmPing]};
  XSetWMProtocols(dpy_, w.xwin, protocols, 2);
  long pid = static_cast<long>(getpid());
  XChangeProperty(dpy_, w.xwin, atoms_[kNetWmPid], XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // No frame: the core draws captions and borders itself.
  long motif[5] = {2 /* MWM_HINTS_DECORATIONS */, 0, 0, 0, 0};
  XChangeProperty(dpy_, w.xwin, atoms_[kMotifWmHints], atoms_[kMotifWmHints], 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  Win* owner = info.owner ? ByHwnd(info.owner) : nullptr;
  Atom type = w.popup ? atoms_[lstrcmpiA(info.class_name.c_str(), "#32768") == 0 ? kTypePopupMenu
                                                                                 : kTypeDropdownMenu]
                      : atoms_[owner ? kTypeDialog : kTypeNormal];
  XChangeProperty(dpy_, w.xwin, atoms_[kNetWmWindowType], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  if (owner) XSetTransientForHint(dpy_, w.xwin, owner->xwin);
  SetNetState(w);  // before the first map, where a window manager reads it

  by_xwin_[w.xwin] = w.hwnd;
  wins_[w.hwnd] = std::move(w);
}

void X11Backend::WindowDestroyed(HWND hwnd) {
  Guard g(this);
  Win* w = ByHwnd(hwnd);
  if (!w) return;
  FreeImage(*w);
  if (!dead_) XDestroyWindow(dpy_, w->xwin);
  by_xwin_.erase(w->xwin);
  wins_.erase(hwnd);
  if (active_ == hwnd) active_ = nullptr;
}

// Mapped while the core shows the window and it has a size.
void X11Backend::UpdateMapping(Win& w) {
  bool want = w.visible && !EmptySize(w.core);
  if (want) {
    XMapWindow(dpy_, w.xwin);  // the stacking is the core's (WindowRestacked)
  } else {
    // A managed window is withdrawn, which also tells the window manager.
    XWithdrawWindow(dpy_, w.xwin, screen_);
    w.focus_on_map = false;
  }
}

void X11Backend::WindowShown(HWND hwnd, bool visible) {
  Guard g(this);
  Win* w = ByHwnd(hwnd);
  if (dead_ || !w || w->visible == visible) return;
  w->visible = visible;
  if (visible) SetNetState(*w);
  UpdateMapping(*w);
}

void X11Backend::WindowMoved(HWND hwnd, const RECT& r) {
  Guard g(this);
  Win* w = ByHwnd(hwnd);
  if (dead_ || !w) return;
  bool was_empty = EmptySize(w->core);
  w->core = r;
  RECT want = XGeometryOf(r);
  if (!SameRect(want, w->x)) {
    XSizeHints size{};
    size.flags = USPosition | PPosition | USSize | PSize | PWinGravity;
    size.x = want.left;
    size.y = want.top;
    size.width = want.right - want.left;
    size.height = want.bottom - want.top;
    size.win_gravity = StaticGravity;
    XSetWMNormalHints(dpy_, w->xwin, &size);
    XMoveResizeWindow(dpy_, w->xwin, want.left, want.top, static_cast<unsigned>(size.width),
                      static_cast<unsigned>(size.height));
    w->pending.push_back(want);
    w->x = want;
  }
  if (was_empty != EmptySize(r) && w->visible) UpdateMapping(*w);
}

void X11Backend::WindowRestacked(HWND hwnd, HWND above, bool topmost) {
  Guard g(this);
  Win* w = ByHwnd(hwnd);
  if (dead_ || !w) return;
  if (w->topmost != topmost) {
    w->topmost = topmost;
    SetNetState(*w);
    if (w->mapped && !w->popup) SendNetState(*w, atoms_[kStateAbove], topmost);
  }
  Win* over = above ? ByHwnd(above) : nullptr;
  if (!over) {
    XRaiseWindow(dpy_, w->xwin);
  } else {
    // Below the window that the core has above it; through the window manager when the two
    // are framed (no longer siblings).
    XWindowChanges c{};
    c.sibling = over->xwin;
    c.stack_mode = Below;
    XReconfigureWMWindow(dpy_, w->xwin, screen_, CWSibling | CWStackMode, &c);
  }
}

void X11Backend::WindowTextChanged(HWND hwnd, const std::string& text) {
  Guard g(this);
  Win* w = ByHwnd(hwnd);
  if (dead_ || !w) return;
  SetTitle(*w, text);
}

void X11Backend::NoteActivation() { focus_serial_ = NextRequest(dpy_); }

bool X11Backend::OlderThanActivation(const XEvent& ev) const {
  return static_cast<long>(ev.xany.serial - focus_serial_) < 0;  // serials wrap on 32-bit
}

void X11Backend::ExpectFocus(Window xwin) {
  focus_pending_ = xwin;
  focus_pending_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

bool X11Backend::FocusPending() {
  if (focus_pending_ && std::chrono::steady_clock::now() > focus_pending_until_) focus_pending_ = 0;
  return focus_pending_ != 0;
}

void X11Backend::FocusNow(Win& w) {
  w.focus_on_map = false;
  NoteActivation();
  XSetInputFocus(dpy_, w.xwin, RevertToParent, CurrentTime);
}

void X11Backend::WindowActivated(HWND hwnd) {
  Guard g(this);
  active_ = hwnd;
  if (dead_) return;
  // Focus changes the server made before now are older than this activation, also when no
  // focus request goes out now (none for a pop-up; a window not yet mapped asks on its map):
  // a no-op request marks the point, since events carry the serial of a request processed.
  NoteActivation();
  XNoOp(dpy_);
  Win* w = hwnd ? ByHwnd(hwnd) : nullptr;
  if (!w || w->popup) return;
  if (WmSupports(atoms_[kNetActiveWindow])) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w->xwin;
    e.xclient.message_type = atoms_[kNetActiveWindow];
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // a normal application
    // The time of the user's action that led here (the shortcut's key, a click): window
    // managers refuse activations without one to prevent focus stealing.
    Time t = std::max<Time>(desktop_->LastInputTime(), last_key_time_);
    e.xclient.data.l[1] = static_cast<long>(t ? t : CurrentTime);
    ExpectFocus(w->xwin);
    XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    return;
  }
  // Without a window manager the focus is ours to set, once the window is viewable.
  if (w->mapped)
    FocusNow(*w);
  else
    w->focus_on_map = true;
}

// ---- pictures --------------------------------------------------------------------------------

void X11Backend::FreeImage(Win& w) {
  if (!w.image) return;
  if (w.shm_attached) {
    if (!dead_) {
      XShmDetach(dpy_, &w.shm);
      XSync(dpy_, False);
    }
    w.image->data = nullptr;
    XDestroyImage(w.image);
    shmdt(w.shm.shmaddr);
    w.shm_attached = false;
  } else {
    XDestroyImage(w.image);  // frees the pixel buffer too
  }
  w.image = nullptr;
}

bool X11Backend::EnsureImage(Win& w, int width, int height) {
  if (w.image && w.image->width == width && w.image->height == height) return true;
  FreeImage(w);
  if (shm_) {
    XImage* img = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &w.shm,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (img) {
      size_t bytes = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(height);
      w.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      void* addr = w.shm.shmid >= 0 ? shmat(w.shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      bool attached = false;
      if (addr != reinterpret_cast<void*>(-1)) {
        w.shm.shmaddr = img->data = static_cast<char*>(addr);
        w.shm.readOnly = False;
        // The server may be unable to attach (another machine, another IPC namespace).
        g_trap_display = dpy_;
        g_trap_code = 0;
        attached = XShmAttach(dpy_, &w.shm);
        XSync(dpy_, False);
        attached = attached && g_trap_code == 0;
        g_trap_display = nullptr;
      }
      if (w.shm.shmid >= 0) shmctl(w.shm.shmid, IPC_RMID, nullptr);  // gone once both detach
      if (attached) {
        w.image = img;
        w.shm_attached = true;
        std::memset(img->data, 0, bytes);
        return true;
      }
      if (addr != reinterpret_cast<void*>(-1)) shmdt(addr);
      img->data = nullptr;
      XDestroyImage(img);
      shm_ = false;  // not for any window, then
    }
  }
  XImage* img = XCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (!img) return false;
  size_t bytes = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(height);
  img->data = static_cast<char*>(std::calloc(bytes, 1));
  if (!img->data) {
    XDestroyImage(img);
    return false;
  }
  w.image = img;
  return true;
}

void X11Backend::Put(Win& w, int x, int y, int width, int height) {
  if (!w.image) return;
  // Clip to the picture.
  int right = std::min(x + width, w.image->width), bottom = std::min(y + height, w.image->height);
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (right <= x || bottom <= y) return;
  if (w.shm_attached) {
    XShmPutImage(dpy_, w.xwin, gc_, w.image, x, y, x, y, static_cast<unsigned>(right - x),
                 static_cast<unsigned>(bottom - y), False);
    XSync(dpy_, False);  // the server has read the segment before the next picture is written
  } else {
    XPutImage(dpy_, w.xwin, gc_, w.image, x, y, x, y, static_cast<unsigned>(right - x),
              static_cast<unsigned>(bottom - y));
  }
}

void X11Backend::Present(HWND hwnd, const SurfaceView& s, const RECT& dirty) {
  if (!s.pixels || s.width <= 0 || s.height <= 0 || s.width > 32767 || s.height > 32767 || s.stride < s.width)
    return;
  Guard g(this);
  Win* w = ByHwnd(hwnd);
  if (dead_ || !w) return;
  bool fresh = !w->image || w->image->width != s.width || w->image->height != s.height;
  if (!EnsureImage(*w, s.width, s.height)) return;
  // A new picture buffer is copied whole; otherwise only the dirty part changed.
  RECT r = fresh ? RECT{0, 0, s.width, s.height} : dirty;
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, s.width);
  r.bottom = std::min<LONG>(r.bottom, s.height);
  if (EmptySize(r)) return;
  XImage* img = w->image;
  for (LONG y = r.top; y < r.bottom; ++y) {
    const std::uint32_t* src = s.pixels + static_cast<size_t>(y) * static_cast<size_t>(s.stride);
    if (direct_pixels_) {
      auto* dst = reinterpret_cast<std::uint32_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
      std::memcpy(dst + r.left, src + r.left, static_cast<size_t>(r.right - r.left) * 4);
    } else {
      for (LONG x = r.left; x < r.right; ++x) {
        std::uint32_t p = src[x];
        auto scale = [](std::uint32_t v, unsigned long mask) {
          if (!mask) return 0ul;
          int shift = 0;
          while (!((mask >> shift) & 1)) ++shift;
          unsigned long max = mask >> shift;
          return ((v * max + 127) / 255) << shift;
        };
        unsigned long pixel = scale((p >> 16) & 0xFF, img->red_mask) | scale((p >> 8) & 0xFF, img->green_mask) |
                              scale(p & 0xFF, img->blue_mask);
        XPutPixel(img, x, y, pixel);
      }
    }
  }
  if (w->visible) Put(*w, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// ---- input -----------------------------------------------------------------------------------

void X11Backend::CaptureChanged(HWND hwnd) {
  HWND root = hwnd ? GetAncestor(hwnd, GA_ROOT) : nullptr;
  Guard g(this);
  if (dead_) return;
  Win* w = root ? ByHwnd(root) : nullptr;
  if (w && w->mapped) {
    // The whole desktop's pointer goes to the capture, in root coordinates.
    grabbed_ = XGrabPointer(dpy_, w->xwin, False,
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                                LeaveWindowMask,
                            GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
  } else if (grabbed_) {
    XUngrabPointer(dpy_, CurrentTime);
    grabbed_ = false;
  }
}

bool X11Backend::BeginMoveDrag(HWND hwnd, POINT screen) {
  Guard g(this);
  Win* w = ByHwnd(hwnd);
  if (dead_ || !w || !w->mapped || !WmSupports(atoms_[kNetWmMoveresize])) return false;
  // The window manager needs the pointer: ours (implicit or for a capture) goes first. It
  // also takes the button release; ReconcileButtons tells the core when the button is up.
  XUngrabPointer(dpy_, CurrentTime);
  grabbed_ = false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w->xwin;
  e.xclient.message_type = atoms_[kNetWmMoveresize];
  e.xclient.format = 32;
  e.xclient.data.l[0] = screen.x;
  e.xclient.data.l[1] = screen.y;
  e.xclient.data.l[2] = kMoveResizeMove;
  e.xclient.data.l[3] = Button1;
  e.xclient.data.l[4] = 1;  // a normal application
  XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  return true;
}

bool X11Backend::TrayIcon(HWND owner, UINT id, const SurfaceView* picture) {
  // The owner's title names the icon (read before the lock: on the owner's thread it asks the
  // window).
  char title[256] = {};
  if (picture) GetWindowTextA(owner, title, sizeof title);
  std::lock_guard<std::mutex> hold(tray_lock_);
  if (!tray_made_) {
    if (!picture) return true;
    tray_made_ = true;
    tray_ = x11::MakeTrayIcons(DisplayString(dpy_));  // says itself when no tray shows the icon
  }
  return tray_ && tray_->Set(owner, id, picture, title);
}

void X11Backend::TrayMenuChanged(HWND owner, UINT id) {
  std::lock_guard<std::mutex> hold(tray_lock_);
  if (tray_) tray_->MenuChanged(owner, id);
}

void X11Backend::Beep() {
  Guard g(this);
  if (!dead_) XBell(dpy_, 0);
}

// Buttons the core holds down that the server no longer does (a window manager or another
// client took the release during a grab) are released at the pointer's place.
void X11Backend::ReconcileButtons(unsigned state, int except, POINT root, Actions& out) {
  for (int b = 0; b < 3; ++b) {
    if (b == except || !(buttons_down_ & (1u << b)) || (state & kButtonMasks[b])) continue;
    buttons_down_ &= ~(1u << b);
    input::Button button = kButtons[b];
    out.push_back([button, root] { input::MouseButton(button, false, root); });
  }
}

void X11Backend::HandleConfigure(Win& w, const XConfigureEvent& ev, Actions& out) {
  int x = ev.x, y = ev.y;
  if (!ev.send_event && w.parent != root_) {
    // Relative to a window manager's frame: the size is the window's own, the place is the
    // frame's. A manager carrying out a request of ours may resize the window before it moves
    // the frame; the place asked now would be the old one, and the mix no request of ours nor
    // any move of the user's. The manager tells the new place itself (a synthetic notify in
    // root coordinates), so a size we asked for waits for that.
    const int width = ev.width, height = ev.height;
    if (std::any_of(w.pending.begin(), w.pending.end(), [&](const RECT& r) {
          return r.right - r.left == width && r.bottom - r.top == height;
        }))
      return;
    Window child;
    if (!XTranslateCoordinates(dpy_, w.xwin, root_, 0, 0, &x, &y, &child)) return;
  }
  RECT actual{x, y, x + ev.width, y + ev.height};
  auto it = std::find_if(w.pending.begin(), w.pending.end(), [&](const RECT& r) { return SameRect(r, actual); });
  if (it != w.pending.end()) {
    w.pending.erase(w.pending.begin(), it + 1);  // our own request came through
    return;
  }
  w.pending.clear();  // the window manager moved the window, or changed what we asked for
  if (SameRect(actual, w.x)) return;
  w.x = actual;
  if (SameRect(actual, XGeometryOf(w.core))) return;
  w.core = actual;
  HWND hwnd = w.hwnd;
  out.push_back([hwnd, actual] { input::WindowMovedByUser(hwnd, actual); });
}

void X11Backend::UpdateLayout() {
  auto layout = keymap_.Layout(x11::KeyMap::ActiveGroup(dpy_));
  std::lock_guard<std::mutex> hold(layout_lock_);
  layout_ = std::move(layout);
}

HotKeyClaim X11Backend::ClaimHotKey(UINT modifiers, BYTE vk, bool on) {
  HotKeyClaim claim = desktop_->Claim(modifiers, vk, on);
  // Under a Wayland session the X server (Xwayland) sees the keyboard only while one of its
  // windows has the focus: the combinations go to the desktop's GlobalShortcuts portal too, or,
  // without one, that is said once.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland || claim == HotKeyClaim::Taken) return claim;
  bool bound = false;
  {
    std::lock_guard<std::mutex> hold(portal_lock_);
    if (!portal_tried_) {
      portal_tried_ = true;
      portal_ = x11::PortalShortcuts::Open([](UINT mods, BYTE key) {
        // The desktop saw the combination: it is typed as the hooks and hot keys expect it.
        const BYTE modifier_keys[] = {VK_CONTROL, VK_MENU, VK_SHIFT, VK_LWIN};
        const UINT modifier_flags[] = {MOD_CONTROL, MOD_ALT, MOD_SHIFT, MOD_WIN};
        for (int i = 0; i < 4; ++i)
          if (mods & modifier_flags[i]) input::DesktopKey(modifier_keys[i], true);
        input::DesktopKey(key, true);
        input::DesktopKey(key, false);
        for (int i = 3; i >= 0; --i)
          if (mods & modifier_flags[i]) input::DesktopKey(modifier_keys[i], false);
      });
    }
    auto combination = std::make_pair(modifiers, vk);
    auto it = std::find(portal_combinations_.begin(), portal_combinations_.end(), combination);
    if (on && it == portal_combinations_.end()) portal_combinations_.push_back(combination);
    if (!on && it != portal_combinations_.end()) portal_combinations_.erase(it);
    bound = portal_ && portal_->Bind(portal_combinations_);
  }
  if (on && !bound) {
    static std::once_flag told;
    std::call_once(told, [&] {
      std::fprintf(stderr, "This is a Wayland session: the key combination %s works only while an X11 window has the "
                           "focus.\n",
                   x11::CombinationName(modifiers, vk).c_str());
    });
  }
  return claim;
}

void X11Backend::Handle(XEvent& ev, Actions& out, bool* check_focus) {
  if (ev.type == MappingNotify) {
    XRefreshKeyboardMapping(&ev.xmapping);
    if (ev.xmapping.request != MappingPointer) {
      keymap_.Load(dpy_);
      UpdateLayout();
    }
    return;
  }
  if (xkb_event_ >= 0 && ev.type == xkb_event_) {
    if (reinterpret_cast<const XkbAnyEvent*>(&ev)->xkb_type != XkbStateNotify) keymap_.Load(dpy_);
    UpdateLayout();
    return;
  }
  Win* w = ByXwin(ev.xany.window);
  if (!w) return;
  HWND hwnd = w->hwnd;
  switch (ev.type) {
    case Expose:
      Put(*w, ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height);
      break;
    case ConfigureNotify:
      HandleConfigure(*w, ev.xconfigure, out);
      break;
    case ReparentNotify:
      w->parent = ev.xreparent.parent;
      break;
    case MapNotify:
      w->mapped = true;
      if (w->focus_on_map && active_ == hwnd) FocusNow(*w);
      break;
    case UnmapNotify:
      w->mapped = false;
      break;
    case MotionNotify: {
      POINT p{ev.xmotion.x_root, ev.xmotion.y_root};
      ReconcileButtons(ev.xmotion.state, -1, p, out);
      out.push_back([p] { input::MouseMove(p); });
      break;
    }
    case EnterNotify:
    case LeaveNotify: {
      POINT p{ev.xcrossing.x_root, ev.xcrossing.y_root};
      ReconcileButtons(ev.xcrossing.state, -1, p, out);
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      unsigned b = ev.xbutton.button;
      if ((b == Button4 || b == Button5) && ev.type == ButtonPress) {
        // One wheel notch: buttons 4 (away from the user) and 5 (towards), press only.
        int delta = b == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
        POINT p{ev.xbutton.x_root, ev.xbutton.y_root};
        out.push_back([delta, p] { input::MouseWheel(delta, p); });
        break;
      }
      if (b < Button1 || b > Button3) break;  // wheel releases, sideways wheel, extra buttons
      int index = b == Button1 ? 0 : b == Button2 ? 1 : 2;
      POINT p{ev.xbutton.x_root, ev.xbutton.y_root};
      ReconcileButtons(ev.xbutton.state, index, p, out);
      bool down = ev.type == ButtonPress;
      if (down)
        buttons_down_ |= 1u << index;
      else
        buttons_down_ &= ~(1u << index);
      if (down) last_key_time_ = ev.xbutton.time;
      input::Button button = kButtons[index];
      out.push_back([button, down, p] { input::MouseButton(button, down, p); });
      break;
    }
    case KeyPress:
    case KeyRelease: {
      // The key in the event's group, as the layout names it.
      x11::VirtualKey key = keymap_.KeyOf(static_cast<int>(ev.xkey.keycode), XkbGroupForCoreState(ev.xkey.state),
                                          (ev.xkey.state & numlock_mask_) != 0);
      if (!key.vk) break;
      bool down = ev.type == KeyPress;
      if (down) last_key_time_ = ev.xkey.time;
      out.push_back([key, down] { input::Key(key.vk, down, key.scan, key.extended); });
      break;
    }
    case FocusIn:
    case FocusOut:
      // A keyboard grab (ours for the keyboard hook, or another client's) moves the focus
      // only for its duration: not an activation change.
      if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab) break;
      if (ev.xfocus.detail == NotifyInferior || ev.xfocus.detail == NotifyPointer) break;
      if (OlderThanActivation(ev)) break;
      if (FocusPending()) {
        if (ev.type == FocusIn && ev.xfocus.window == focus_pending_) focus_pending_ = 0;  // arrived
        break;
      }
      if (ev.type == FocusOut)
        *check_focus = true;
      else if (hwnd != active_)
        out.push_back([hwnd] { input::WindowActivatedByUser(hwnd); });
      break;
    case ClientMessage:
      if (ev.xclient.message_type != atoms_[kWmProtocols]) break;
      if (static_cast<Atom>(ev.xclient.data.l[0]) == atoms_[kWmDeleteWindow]) {
        out.push_back([hwnd] { PostMessageA(hwnd, WM_CLOSE, 0, 0); });
      } else if (static_cast<Atom>(ev.xclient.data.l[0]) == atoms_[kNetWmPing]) {
        XEvent reply = ev;
        reply.xclient.window = root_;
        XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &reply);
      }
      break;
    default:
      break;
  }
}

void X11Backend::EventLoop() {
  const int fd = ConnectionNumber(dpy_);
  while (!stop_ && !dead_) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 100);
    if (n < 0) continue;
    if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    if (stop_) break;
    if (x11::ConnectionLost(fd, fds[0].revents)) {
      // The server went away: what it sent last matters no more, and Xlib is not asked to
      // read the socket (x11_connection.h). No request starts after this.
      std::lock_guard<std::mutex> hold(lock_);
      dead_ = true;
      break;
    }
    Actions actions;
    bool check_focus = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (dead_) break;  // a core thread found the connection lost
      // Each event may lead to requests: the socket is looked at before each one.
      while (!dead_) {
        if (x11::ConnectionLost(fd)) {
          dead_ = true;
          break;
        }
        if (XPending(dpy_) <= 0) break;
        XEvent ev;
        XNextEvent(dpy_, &ev);
        Handle(ev, actions, &check_focus);
      }
      if (check_focus && !dead_ && !FocusPending()) {
        // The focus left one of our windows; it only left us when it went to no window of ours.
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        bool ours = false;
        for (Window f = focus; f && f != root_ && f != PointerRoot && !ours;) {
          if (by_xwin_.count(f)) {
            ours = true;
            break;
          }
          Window r, parent, *children = nullptr;
          unsigned count = 0;
          if (!XQueryTree(dpy_, f, &r, &parent, &children, &count)) break;
          if (children) XFree(children);
          f = parent;
        }
        if (!ours) actions.push_back([] { input::ActivationLost(); });
      }
      if (!dead_) XFlush(dpy_);
    }
    for (auto& a : actions) a();
  }
  x11::WaitForStop(wake_[0], stop_);  // after the loss: the back end's end joins the thread
}

}  // namespace

std::unique_ptr<Backend> MakeX11Backend(const char* display) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&OnXError);
    XSetIOErrorHandler(&OnIOError);
  });
  Display* dpy = XOpenDisplay(display);
  if (!dpy) return nullptr;
  return std::make_unique<X11Backend>(dpy);
}

void RegisterX11Backend() {
  RegisterBackendFactory("x11", [] { return MakeX11Backend(nullptr); });
}

}  // namespace ui
