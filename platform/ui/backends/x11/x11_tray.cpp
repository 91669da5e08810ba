// The freedesktop system tray protocol: each icon is a small window of ours that the tray
// manager of the screen (the owner of the selection _NET_SYSTEM_TRAY_S<screen>) embeds. The
// manager is watched: when it goes, the icons wait; when one appears (MANAGER on the root),
// they dock again. Below it, the tray the back end uses, which moves the icons between
// StatusNotifierItems and this as the desktop's hosts come and go.
#include "x11_tray.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/user32.h"
#include "x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ui::x11 {
namespace {

constexpr long kRequestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kXEmbedMapped = 1;
constexpr int kMinSize = 16;      // smaller than this the icon says nothing
constexpr int kBaseSize = 22;     // what most trays give

// A channel value scaled into a visual's mask, and back.
unsigned long ToMask(std::uint32_t v, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  unsigned long max = mask >> shift;
  return ((v * max + 127) / 255) << shift;
}
std::uint32_t FromMask(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  unsigned long max = mask >> shift;
  return static_cast<std::uint32_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

class XEmbedTray final : public TrayIcons {
 public:
  explicit XEmbedTray(Display* dpy);
  ~XEmbedTray() override;
  bool Set(HWND owner, UINT id, const SurfaceView* picture, const std::string& title) override;

 private:
  struct Icon {
    std::string title;
    std::vector<std::uint32_t> pixels;
    int pw = 0, ph = 0;
    Window win = 0;
    int width = kBaseSize, height = kBaseSize;
    bool argb = false;   // a 32-bit visual with alpha (the tray composites)
    Colormap colormap = 0;
    Window docked_to = 0;  // the manager the window was offered to
  };
  using Key = std::pair<HWND, UINT>;
  using Actions = std::vector<std::function<void()>>;

  void Wake();
  void Loop();
  void FindManager();
  void Dock(const Key& key, Icon& icon);
  void Undock(Icon& icon);
  void Paint(Icon& icon);
  Icon* ByWindow(Window w, Key* key);

  Display* const dpy_;
  const int screen_;
  const Window root_;
  Atom selection_, opcode_, manager_atom_, xembed_info_, tray_visual_;

  std::mutex lock_;  // the connection and everything below
  Window manager_ = 0;
  std::map<Key, Icon> icons_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> dead_{false};  // the server went away: no more requests
  std::thread thread_;
};

XEmbedTray::XEmbedTray(Display* dpy)
    : dpy_(dpy), screen_(DefaultScreen(dpy)), root_(RootWindow(dpy, DefaultScreen(dpy))) {
  XSetIOErrorExitHandler(
      dpy_, [](Display*, void* self) { static_cast<XEmbedTray*>(self)->dead_ = true; }, this);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
  selection_ = XInternAtom(dpy_, name.c_str(), False);
  opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
  manager_atom_ = XInternAtom(dpy_, "MANAGER", False);
  xembed_info_ = XInternAtom(dpy_, "_XEMBED_INFO", False);
  tray_visual_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_VISUAL", False);
  XSelectInput(dpy_, root_, StructureNotifyMask);  // MANAGER arrives on the root
  FindManager();
  XFlush(dpy_);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Loop(); });
}

XEmbedTray::~XEmbedTray() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  if (!dead_) {
    for (auto& [key, icon] : icons_) Undock(icon);
    XCloseDisplay(dpy_);
  }
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

void XEmbedTray::Wake() {
  if (wake_[1] < 0) return;
  char c = 1;
  ssize_t n = write(wake_[1], &c, 1);
  (void)n;
}

// The manager is looked up with the server grabbed, so that it cannot go between the lookup
// and the request to hear of its end.
void XEmbedTray::FindManager() {
  XGrabServer(dpy_);
  manager_ = XGetSelectionOwner(dpy_, selection_);
  if (manager_) XSelectInput(dpy_, manager_, StructureNotifyMask);
  XUngrabServer(dpy_);
  XSync(dpy_, False);
}

void XEmbedTray::Undock(Icon& icon) {
  if (icon.win) XDestroyWindow(dpy_, icon.win);
  if (icon.colormap) XFreeColormap(dpy_, icon.colormap);
  icon.win = 0;
  icon.colormap = 0;
  icon.docked_to = 0;
}

// A fresh window for each manager: its visual is the one that manager asks for.
void XEmbedTray::Dock(const Key& key, Icon& icon) {
  (void)key;
  Undock(icon);
  if (!manager_) return;
  Visual* visual = DefaultVisual(dpy_, screen_);
  int depth = DefaultDepth(dpy_, screen_);
  icon.argb = false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, manager_, tray_visual_, 0, 1, False, XA_VISUALID, &type, &format, &count, &after,
                         &data) == Success &&
      data && type == XA_VISUALID && format == 32 && count == 1) {
    XVisualInfo tmpl{};
    tmpl.visualid = static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data));
    tmpl.screen = screen_;
    int n = 0;
    if (XVisualInfo* vi = XGetVisualInfo(dpy_, VisualIDMask | VisualScreenMask, &tmpl, &n)) {
      if (vi->depth == 32 && vi->c_class == TrueColor) {
        visual = vi->visual;
        depth = 32;
        icon.argb = true;
      }
      XFree(vi);
    }
  }
  if (data) XFree(data);

  XSetWindowAttributes a{};
  unsigned long mask = CWEventMask | CWBorderPixel;
  a.border_pixel = 0;
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  if (icon.argb) {
    icon.colormap = XCreateColormap(dpy_, root_, visual, AllocNone);
    a.colormap = icon.colormap;
    a.background_pixel = 0;  // fully transparent
    mask |= CWColormap | CWBackPixel;
  } else {
    a.background_pixmap = ParentRelative;  // the tray's own background behind the icon
    mask |= CWBackPixmap;
  }
  icon.width = icon.height = kBaseSize;
  icon.win = XCreateWindow(dpy_, root_, 0, 0, kBaseSize, kBaseSize, 0, depth, InputOutput, visual, mask, &a);
  if (!icon.win) return;
  XSizeHints size{};
  size.flags = PMinSize | PBaseSize;
  size.min_width = size.min_height = kMinSize;
  size.base_width = size.base_height = kBaseSize;
  XSetWMNormalHints(dpy_, icon.win, &size);
  XStoreName(dpy_, icon.win, icon.title.c_str());
  XClassHint cls{};
  std::string res_name = ProgramName(), res_class = icon.title;
  cls.res_name = res_name.data();
  cls.res_class = res_class.data();
  XSetClassHint(dpy_, icon.win, &cls);
  long info[2] = {0, kXEmbedMapped};  // version 0, to be mapped
  XChangeProperty(dpy_, icon.win, xembed_info_, xembed_info_, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(info), 2);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = manager_;
  e.xclient.message_type = opcode_;
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = kRequestDock;
  e.xclient.data.l[2] = static_cast<long>(icon.win);
  XSendEvent(dpy_, manager_, False, NoEventMask, &e);
  icon.docked_to = manager_;
  XFlush(dpy_);
}

// The picture scaled to the window; without alpha in the visual it is blended over what the
// tray shows behind the window.
void XEmbedTray::Paint(Icon& icon) {
  if (!icon.win || icon.pixels.empty() || icon.width <= 0 || icon.height <= 0) return;
  // Square, as large as the window's shorter side, centred: a tray that gives a tall or wide
  // slot does not stretch the picture.
  SurfaceView view{icon.pixels.data(), icon.pw, icon.ph, icon.pw};
  const int side = std::min(icon.width, icon.height);
  const int left = (icon.width - side) / 2, top = (icon.height - side) / 2;
  std::vector<std::uint32_t> square = ScaleTrayPicture(view, side, side);
  if (square.empty()) return;
  const unsigned w = static_cast<unsigned>(icon.width), h = static_cast<unsigned>(icon.height);
  XImage* ground = nullptr;
  if (!icon.argb) {
    XClearWindow(dpy_, icon.win);
    ground = XGetImage(dpy_, icon.win, 0, 0, w, h, AllPlanes, ZPixmap);  // null when not viewable
  }
  XWindowAttributes wa;
  if (!XGetWindowAttributes(dpy_, icon.win, &wa)) {
    if (ground) XDestroyImage(ground);
    return;
  }
  XImage* img = XCreateImage(dpy_, wa.visual, static_cast<unsigned>(wa.depth), ZPixmap, 0, nullptr, w, h, 32, 0);
  if (!img) {
    if (ground) XDestroyImage(ground);
    return;
  }
  img->data = static_cast<char*>(std::calloc(static_cast<size_t>(img->bytes_per_line) * h, 1));
  if (!img->data) {
    XDestroyImage(img);
    if (ground) XDestroyImage(ground);
    return;
  }
  const std::uint32_t face = 0xC0C0C0;  // where the tray's ground cannot be read
  for (int y = 0; y < icon.height; ++y)
    for (int x = 0; x < icon.width; ++x) {
      const int sx = x - left, sy = y - top;
      std::uint32_t p = sx < 0 || sy < 0 || sx >= side || sy >= side
                            ? 0
                            : square[static_cast<size_t>(sy) * static_cast<size_t>(side) + static_cast<size_t>(sx)];
      std::uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      unsigned long pixel;
      if (icon.argb) {
        // Premultiplied, as compositing trays take it.
        pixel = (static_cast<unsigned long>(a) << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
      } else {
        std::uint32_t gr = face >> 16, gg = (face >> 8) & 0xFF, gb = face & 0xFF;
        if (ground) {
          unsigned long under = XGetPixel(ground, x, y);
          gr = FromMask(under, ground->red_mask);
          gg = FromMask(under, ground->green_mask);
          gb = FromMask(under, ground->blue_mask);
        }
        r = (r * a + gr * (255 - a) + 127) / 255;
        g = (g * a + gg * (255 - a) + 127) / 255;
        b = (b * a + gb * (255 - a) + 127) / 255;
        pixel = ToMask(r, img->red_mask) | ToMask(g, img->green_mask) | ToMask(b, img->blue_mask);
      }
      XPutPixel(img, x, y, pixel);
    }
  GC gc = XCreateGC(dpy_, icon.win, 0, nullptr);
  XPutImage(dpy_, icon.win, gc, img, 0, 0, 0, 0, w, h);
  XFreeGC(dpy_, gc);
  XDestroyImage(img);
  if (ground) XDestroyImage(ground);
  XFlush(dpy_);
}

XEmbedTray::Icon* XEmbedTray::ByWindow(Window w, Key* key) {
  for (auto& [k, icon] : icons_)
    if (icon.win == w) {
      *key = k;
      return &icon;
    }
  return nullptr;
}

bool XEmbedTray::Set(HWND owner, UINT id, const SurfaceView* picture, const std::string& title) {
  std::lock_guard<std::mutex> hold(lock_);
  if (dead_) return false;
  Key key{owner, id};
  if (!picture) {
    auto it = icons_.find(key);
    if (it != icons_.end()) {
      Undock(it->second);
      icons_.erase(it);
      XFlush(dpy_);
    }
    return true;
  }
  if (!picture->pixels || picture->width <= 0 || picture->height <= 0 || picture->width > 256 ||
      picture->height > 256 || picture->stride < picture->width)
    return false;
  Icon& icon = icons_[key];
  icon.title = title.empty() ? ProgramName() : title;
  icon.pw = picture->width;
  icon.ph = picture->height;
  icon.pixels.resize(static_cast<size_t>(icon.pw) * static_cast<size_t>(icon.ph));
  for (int y = 0; y < icon.ph; ++y)
    std::memcpy(&icon.pixels[static_cast<size_t>(y) * icon.pw], picture->pixels + static_cast<size_t>(y) * picture->stride,
                static_cast<size_t>(icon.pw) * 4);
  if (!icon.win) {
    Dock(key, icon);
  } else {
    Paint(icon);
  }
  Wake();
  return manager_ != 0;
}

void XEmbedTray::Loop() {
  const int fd = ConnectionNumber(dpy_);
  while (!stop_) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 100) < 0) continue;
    if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    if (stop_) break;
    if (ConnectionLost(fd, fds[0].revents)) {
      dead_ = true;  // the server went away
      break;
    }
    Actions actions;
    {
      std::lock_guard<std::mutex> hold(lock_);
      while (!dead_ && XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == ClientMessage && ev.xclient.window == root_ && ev.xclient.message_type == manager_atom_ &&
            static_cast<Atom>(ev.xclient.data.l[1]) == selection_) {
          // A tray manager (new, or restarted) took the selection: dock there. Icons already
          // offered to it stay: a tray that replaced the old one before its end was handled
          // has them from that, and a second window would pull the icon from under a click.
          FindManager();
          for (auto& [key, icon] : icons_)
            if (!icon.win || icon.docked_to != manager_) Dock(key, icon);
          continue;
        }
        if (ev.type == DestroyNotify && manager_ && ev.xdestroywindow.window == manager_) {
          // The tray is gone; its save-set put our windows back on the root: take them off.
          manager_ = 0;
          for (auto& [key, icon] : icons_) Undock(icon);
          FindManager();  // another may have taken over meanwhile
          for (auto& [key, icon] : icons_) Dock(key, icon);
          continue;
        }
        Key key;
        Icon* icon = ByWindow(ev.xany.window, &key);
        if (!icon) continue;
        switch (ev.type) {
          case ConfigureNotify:
            if (ev.xconfigure.width != icon->width || ev.xconfigure.height != icon->height) {
              icon->width = ev.xconfigure.width;
              icon->height = ev.xconfigure.height;
              Paint(*icon);
            }
            break;
          case Expose:
            if (ev.xexpose.count == 0) Paint(*icon);
            break;
          case ReparentNotify:
            // Put back on the root by a tray that ended: not shown until docked again.
            if (ev.xreparent.parent == root_) XUnmapWindow(dpy_, icon->win);
            break;
          case ButtonPress:
          case ButtonRelease: {
            unsigned b = ev.xbutton.button;
            if (b < Button1 || b > Button3) break;
            bool down = ev.type == ButtonPress;
            static constexpr UINT kDown[3] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
            static constexpr UINT kUp[3] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
            UINT msg = down ? kDown[b - Button1] : kUp[b - Button1];
            POINT at{ev.xbutton.x_root, ev.xbutton.y_root};
            actions.push_back([key, msg, at] { input::TrayMouse(key.first, key.second, msg, at); });
            break;
          }
          case MotionNotify: {
            POINT at{ev.xmotion.x_root, ev.xmotion.y_root};
            actions.push_back([key, at] { input::TrayMouse(key.first, key.second, WM_MOUSEMOVE, at); });
            break;
          }
          default:
            break;
        }
      }
      if (!dead_) XFlush(dpy_);
    }
    for (auto& a : actions) a();
  }
  WaitForStop(wake_[0], stop_);  // after the loss: the tray's end joins the thread
}

}  // namespace

std::unique_ptr<TrayIcons> MakeXEmbedTray(const char* display) {
  Display* dpy = XOpenDisplay(display);
  if (!dpy) return nullptr;
  return std::make_unique<XEmbedTray>(dpy);
}

namespace {

// The icons where the desktop shows them: on a StatusNotifierItem host while one is there, else
// in the XEmbed tray. Each icon's picture is kept here so that it can move.
class DesktopTray final : public TrayIcons {
 public:
  DesktopTray(std::unique_ptr<StatusNotifierIcons> sni, std::unique_ptr<TrayIcons> xembed)
      : sni_(std::move(sni)), xembed_(std::move(xembed)) {
    if (!sni_) return;
    on_sni_ = sni_->HostPresent() || !xembed_;
    sni_->OnHostChange([this](bool present) { HostChanged(present); });
  }
  ~DesktopTray() override {
    // Taken out under the lock, so that a HostChanged running meanwhile sees none; the items'
    // thread, which calls it, ends first.
    std::unique_ptr<StatusNotifierIcons> sni;
    std::unique_ptr<TrayIcons> xembed;
    {
      std::lock_guard<std::mutex> hold(lock_);
      sni = std::move(sni_);
      xembed = std::move(xembed_);
    }
    sni.reset();
    xembed.reset();
  }

  bool Set(HWND owner, UINT id, const SurfaceView* picture, const std::string& title) override {
    std::lock_guard<std::mutex> hold(lock_);
    const Key key{owner, id};
    if (!picture) {
      icons_.erase(key);
      if (sni_) sni_->Set(owner, id, nullptr, title);
      if (xembed_) xembed_->Set(owner, id, nullptr, title);
      return true;
    }
    if (!picture->pixels || picture->width <= 0 || picture->height <= 0 || picture->stride < picture->width)
      return false;
    Kept& kept = icons_[key];
    kept.title = title;
    kept.width = picture->width;
    kept.height = picture->height;
    kept.pixels.resize(static_cast<size_t>(kept.width) * static_cast<size_t>(kept.height));
    for (int y = 0; y < kept.height; ++y)
      std::memcpy(&kept.pixels[static_cast<size_t>(y) * kept.width],
                  picture->pixels + static_cast<size_t>(y) * picture->stride, static_cast<size_t>(kept.width) * 4);
    TrayIcons* where = on_sni_ ? static_cast<TrayIcons*>(sni_.get()) : xembed_.get();
    const bool shown = where && where->Set(owner, id, picture, title);
    if (shown) told_ = false;
    else Tell();
    return shown;
  }

  void MenuChanged(HWND owner, UINT id) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (sni_) sni_->MenuChanged(owner, id);
  }

 private:
  using Key = std::pair<HWND, UINT>;
  struct Kept {
    std::string title;
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
  };

  // On the StatusNotifierItems' thread: a host appeared (the icons move to it) or went (they go
  // back to the XEmbed tray, when one is allowed).
  void HostChanged(bool present) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!sni_ || present == on_sni_ || (!present && !xembed_)) return;  // no items: the tray ends
    TrayIcons* from = on_sni_ ? static_cast<TrayIcons*>(sni_.get()) : xembed_.get();
    TrayIcons* to = on_sni_ ? xembed_.get() : static_cast<TrayIcons*>(sni_.get());
    on_sni_ = present;
    bool all_shown = true;
    for (auto& [key, kept] : icons_) {
      if (from) from->Set(key.first, key.second, nullptr, kept.title);
      SurfaceView view{kept.pixels.data(), kept.width, kept.height, kept.width};
      all_shown = to && to->Set(key.first, key.second, &view, kept.title) && all_shown;
    }
    if (all_shown) told_ = false;
    else Tell();
  }

  // Said once each time the icon is left without a tray: the program runs on without it, and
  // it shows when a tray starts.
  void Tell() {
    if (told_) return;
    told_ = true;
    std::fprintf(stderr, "%s\n",
                 "No system tray was found on this desktop (neither a StatusNotifierItem host nor an XEmbed "
                 "tray); running without the tray icon until one starts.");
  }

  std::unique_ptr<StatusNotifierIcons> sni_;
  std::unique_ptr<TrayIcons> xembed_;
  std::mutex lock_;
  std::map<Key, Kept> icons_;
  bool on_sni_ = false;
  bool told_ = false;
};

}  // namespace

std::string ProgramName() {
  const char* name = program_invocation_short_name;
  return name && *name ? name : "corvane";
}

std::unique_ptr<TrayIcons> MakeTrayIcons(const char* display) {
  const char* kind = std::getenv("CORVANE_TRAY");
  const std::string forced = kind ? kind : "";
  std::unique_ptr<StatusNotifierIcons> sni = forced == "xembed" ? nullptr : MakeStatusNotifierIcons();
  std::unique_ptr<TrayIcons> xembed = forced == "sni" ? nullptr : MakeXEmbedTray(display);
  return std::make_unique<DesktopTray>(std::move(sni), std::move(xembed));
}

}  // namespace ui::x11
