// The program on a desktop: Xvfb with IceWM (a window manager with a task bar and a system
// tray), the program started as a user's session starts it, and what a person's pointer and
// keys give, through XTEST. Screenshots of the whole screen land in the build folder.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "child_process.h"
#include "ui/screenshot.h"
#include "ui/testing.h"
#include "win32/types.h"
#include "xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace desktop {

namespace fs = std::filesystem;

std::string FindProgram(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string icewm = FindProgram("icewm");
    ASSERT_FALSE(icewm.empty()) << "icewm is installed by tools/setup-deps.sh";
    std::string why;
    xvfb_ = x11test::Xvfb::Start(1024, 768, &why);
    if (!xvfb_) GTEST_SKIP() << "no X server: " << why;
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* sub : {"/dosdevices", "/config", "/tmp", "/home"}) fs::create_directories(dir_ + sub);
    fs::permissions(dir_ + "/tmp", fs::perms::owner_all, fs::perm_options::replace);
    dpy_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(dpy_, nullptr);
    // Windows of the manager and the program come and go while the test walks the tree; a
    // property asked of one just destroyed is a miss, not a reason for Xlib to exit the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    root_ = DefaultRootWindow(dpy_);

    wm_ = StartWm();
    ASSERT_TRUE(WaitFor([&] { return WorkArea(&work_) && Ready(work_); }, ReadyWithinMs()))
        << "the window manager announces a work area beside its panel";
  }
  // The desktop is up once its work area leaves room for its panel: IceWM's task bar is at the
  // bottom.
  virtual bool Ready(const RECT& work) { return work.bottom < 768; }
  virtual int ReadyWithinMs() { return 20000; }
  void TearDown() override {
    for (pid_t pid : {corvane_, wm_})
      if (pid > 0) {
        kill(pid, SIGTERM);
        if (Reap(pid, 10000) < 0) {
          kill(pid, SIGKILL);
          Reap(pid, 5000);
        }
      }
    if (dpy_) XCloseDisplay(dpy_);
    xvfb_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  bool WorkArea(RECT* out) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    Atom atom = XInternAtom(dpy_, "_NET_WORKAREA", False);
    if (XGetWindowProperty(dpy_, root_, atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success ||
        count < 4) {
      if (data) XFree(data);
      return false;
    }
    auto* v = reinterpret_cast<long*>(data);
    *out = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                static_cast<LONG>(v[1] + v[3])};
    XFree(data);
    return true;
  }

  pid_t Start() {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // nothing outlives a test killed at its time-out
      setenv("DISPLAY", xvfb_->display().c_str(), 1);
      unsetenv("CORVANE_BACKEND");
      if (session_bus_.empty()) unsetenv("DBUS_SESSION_BUS_ADDRESS");
      else setenv("DBUS_SESSION_BUS_ADDRESS", session_bus_.c_str(), 1);
      setenv("CORVANE_DOSDEVICES", (dir_ + "/dosdevices").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
      setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
      setenv("HOME", (dir_ + "/home").c_str(), 1);  // the file dialog starts in its Pictures
      execl(CORVANE_PROGRAM, "corvane", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  // The panel's X window (titled "Corvane", 199 pixels wide) and its place on the screen.
  bool FindPanel(Window w, RECT* where) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(dpy_, w, &name) && name) {
      bool title = std::string(name) == "Corvane";
      XFree(name);
      if (title && XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable && a.width == 199) {
        int x, y;
        Window child;
        XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
        *where = RECT{x, y, x + a.width, y + a.height};
        return true;
      }
    }
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, w, &r, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) found = FindPanel(children[i], where);
    if (children) XFree(children);
    return found;
  }
  bool Panel(RECT* where) {
    XSync(dpy_, False);
    return FindPanel(root_, where);
  }

  void Screenshot(const std::string& name) {
    XImage* image = XGetImage(dpy_, root_, 0, 0, 1024, 768, AllPlanes, ZPixmap);
    if (!image) return;
    ui::Image out;
    out.width = 1024;
    out.height = 768;
    for (int y = 0; y < 768; ++y)
      for (int x = 0; x < 1024; ++x) out.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    ui::WritePng(out, ui::testing::OutputPath(CORVANE_TEST_OUTPUT, name.c_str()));
  }

  void Pointer(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XFlush(dpy_);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  void Button(bool down, unsigned button = 1) {
    XTestFakeButtonEvent(dpy_, button, down, CurrentTime);
    XFlush(dpy_);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  // A window of ours carrying _XEMBED_INFO that a tray has embedded (not on the root), viewable:
  // the program's tray icon, and its place on the screen.
  bool FindTrayIcon(Window w, Window parent, RECT* where, Window* found_window) {
    Atom info = XInternAtom(dpy_, "_XEMBED_INFO", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool embedded = XGetWindowProperty(dpy_, w, info, 0, 2, False, AnyPropertyType, &type, &format, &count, &after,
                                       &data) == Success &&
                    count == 2 && parent != root_;
    if (data) XFree(data);
    XWindowAttributes a;
    if (embedded && XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable) {
      int x, y;
      Window child;
      XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
      *where = RECT{x, y, x + a.width, y + a.height};
      *found_window = w;
      return true;
    }
    Window r, p, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, w, &r, &p, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) found = FindTrayIcon(children[i], w, where, found_window);
    if (children) XFree(children);
    return found;
  }
  bool TrayIcon(RECT* where, Window* window = nullptr) {
    XSync(dpy_, False);
    Window w = 0;
    bool found = FindTrayIcon(root_, 0, where, &w);
    if (window) *window = w;
    return found;
  }
  // The tray icon once the tray has laid it out: the same window at the same place for half a
  // second (a tray that has just embedded it may still move it, or the window be replaced).
  bool SettledTrayIcon(RECT* where, int ms) {
    RECT last{};
    Window last_window = 0;
    int same = 0;
    return WaitFor(
        [&] {
          RECT now{};
          Window w = 0;
          if (!TrayIcon(&now, &w)) {
            same = 0;
            return false;
          }
          same = w == last_window && now.left == last.left && now.top == last.top && now.right == last.right &&
                         now.bottom == last.bottom
                     ? same + 1
                     : 0;
          last = now;
          last_window = w;
          if (same < 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
          }
          *where = now;
          return true;
        },
        ms);
  }
  // The open pop-up menu (override-redirect, class "#32768").
  bool Menu(RECT* where) {
    XSync(dpy_, False);
    Window r, p, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, root_, &r, &p, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) {
      XClassHint cls{};
      XWindowAttributes a;
      if (!XGetClassHint(dpy_, children[i], &cls)) continue;
      found = cls.res_class && std::string(cls.res_class) == "#32768" && XGetWindowAttributes(dpy_, children[i], &a) &&
              a.map_state == IsViewable;
      if (found) {
        int x, y;
        Window child;
        XTranslateCoordinates(dpy_, children[i], root_, 0, 0, &x, &y, &child);
        *where = RECT{x, y, x + a.width, y + a.height};
      }
      if (cls.res_name) XFree(cls.res_name);
      if (cls.res_class) XFree(cls.res_class);
    }
    if (children) XFree(children);
    return found;
  }
  // The desktop's window manager (and whatever else makes the desktop): IceWM, with its task
  // bar and XEmbed tray.
  virtual pid_t StartWm() {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // nothing outlives a test killed at its time-out
      setenv("DISPLAY", xvfb_->display().c_str(), 1);
      setenv("HOME", (dir_ + "/home").c_str(), 1);
      execl(FindProgram("icewm").c_str(), "icewm", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  void Key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, sym), down, CurrentTime);
    XFlush(dpy_);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }

  std::unique_ptr<x11test::Xvfb> xvfb_;
  std::string dir_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  pid_t wm_ = -1, corvane_ = -1;
  RECT work_{};
  std::string session_bus_;  // the program's D-Bus session bus; none when empty
};

}  // namespace desktop
