// The screen window on an X display. X11 headers stay in this file.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

#include "projector_sim/screen.h"

namespace projsim {
namespace {

// Owns the display connection, the window, the colormap and the GC, and frees all of them in the
// destructor. Show keeps one XImage whose data points into data_, and Draw puts that image on the
// window.
class X11Window final : public ScreenWindow {
 public:
  X11Window(Display* d, Window w, Visual* visual, int depth, Colormap colormap, Atom wm_delete)
      : display_(d), window_(w), visual_(visual), depth_(depth), colormap_(colormap),
        wm_delete_(wm_delete) {
    // One GC, made once and used by every XPutImage.
    gc_ = XCreateGC(display_, window_, 0, nullptr);
  }

  // The image and the window resources are freed before the display is closed, because each of
  // those calls needs the connection.
  ~X11Window() override {
    if (ximage_) {
      ximage_->data = nullptr;  // our vector owns the pixels
      XDestroyImage(ximage_);
    }
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XFreeColormap(display_, colormap_);
    XCloseDisplay(display_);
  }

  void Show(const Image& image) override {
    // The XImage is rebuilt only when the size changes. Clearing data first keeps XDestroyImage
    // from freeing memory that belongs to data_.
    if (ximage_ && (ximage_->width != static_cast<int>(image.width) ||
                    ximage_->height != static_cast<int>(image.height))) {
      ximage_->data = nullptr;
      XDestroyImage(ximage_);
      ximage_ = nullptr;
    }
    // A 24- or 32-bit TrueColor visual takes 0x00RRGGBB words as they are.
    data_.assign(image.pixels.begin(), image.pixels.end());
    if (!ximage_) {
      ximage_ = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                             image.width, image.height, 32, 0);
      // When XCreateImage fails, nothing is drawn, and the next Show tries again.
      if (!ximage_) return;
    }
    // Reset on every Show, because assign may have moved the vector's storage.
    ximage_->data = reinterpret_cast<char*>(data_.data());
    Draw();
  }

  // Reads every queued event without blocking. fd gives the connection's descriptor so a caller
  // can wait on it before calling.
  void Pump() override {
    while (XPending(display_)) {
      XEvent ev;
      XNextEvent(display_, &ev);
      // Redraws once per batch of Expose events, the last one having count 0. The whole image is
      // put each time.
      if (ev.type == Expose && ev.xexpose.count == 0) Draw();
      // The window manager's close request only sets closed_; the window stays until the
      // destructor.
      if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete_)
        closed_ = true;
    }
  }

  int fd() const override { return ConnectionNumber(display_); }
  bool closed() const override { return closed_; }

 private:
  void Draw() {
    // Draws nothing before the first Show or after a close request.
    if (!ximage_ || closed_) return;
    XPutImage(display_, window_, gc_, ximage_, 0, 0, 0, 0, static_cast<unsigned>(ximage_->width),
              static_cast<unsigned>(ximage_->height));
    XFlush(display_);
  }

  Display* display_;
  Window window_;
  Visual* visual_;
  int depth_;
  Colormap colormap_;
  Atom wm_delete_;
  GC gc_;
  XImage* ximage_ = nullptr;
  std::vector<std::uint32_t> data_;
  bool closed_ = false;
};

}  // namespace

// Each failure writes *error and returns nullptr. After the display has opened, the failure path
// closes it again before returning.
std::unique_ptr<ScreenWindow> ScreenWindow::Open(const std::string& title, std::string* error) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    *error = "DISPLAY is not set";
    return nullptr;
  }
  Display* d = XOpenDisplay(name);
  if (!d) {
    *error = std::string("cannot open display ") + name;
    return nullptr;
  }
  const int screen = DefaultScreen(d);
  XVisualInfo vi;
  // The exact masks are required so that Image words in 0x00RRGGBB form can be shown without
  // conversion.
  if (!XMatchVisualInfo(d, screen, 24, TrueColor, &vi) || vi.red_mask != 0xFF0000 ||
      vi.green_mask != 0x00FF00 || vi.blue_mask != 0x0000FF) {
    XCloseDisplay(d);
    *error = "the display has no 24-bit RGB visual";
    return nullptr;
  }
  XSetWindowAttributes attrs;
  std::memset(&attrs, 0, sizeof attrs);
  // A colormap for the chosen visual, which X requires when a window's visual may differ from the
  // root's.
  attrs.colormap = XCreateColormap(d, RootWindow(d, screen), vi.visual, AllocNone);
  attrs.background_pixel = 0;
  attrs.border_pixel = 0;
  attrs.event_mask = ExposureMask | StructureNotifyMask;
  Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, kScreenWidth, kScreenHeight, 0, vi.depth,
                           InputOutput, vi.visual,
                           CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
  XStoreName(d, w, title.c_str());
  XSizeHints hints;
  std::memset(&hints, 0, sizeof hints);
  // Equal minimum and maximum sizes fix the window at the screen size.
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = kScreenWidth;
  hints.min_height = hints.max_height = kScreenHeight;
  XSetWMNormalHints(d, w, &hints);
  // Registering this protocol makes the window manager send a ClientMessage, which Pump turns into
  // closed_, rather than dropping the connection.
  Atom wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &wm_delete, 1);
  XMapWindow(d, w);
  XFlush(d);
  return std::make_unique<X11Window>(d, w, vi.visual, vi.depth, attrs.colormap, wm_delete);
}

}  // namespace projsim
