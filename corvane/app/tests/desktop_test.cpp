// The program on a desktop: Xvfb with IceWM (a window manager with a task bar), the panel
// brought up by a second start in the corner of the manager's work area, dragged by its strip
// with real pointer events, and its new place in the settings file after the session ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "IniFile.h"
#include "child_process.h"
#include "pty_projector.h"
#include "ui/screenshot.h"
#include "xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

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

    wm_ = fork();
    if (wm_ == 0) {
      setenv("DISPLAY", xvfb_->display().c_str(), 1);
      setenv("HOME", (dir_ + "/home").c_str(), 1);  // the manager's own defaults, not the user's
      execl(icewm.c_str(), "icewm", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(WaitFor([&] { return WorkArea(&work_) && work_.bottom < 768; }, 20000))
        << "the window manager announces a work area above its task bar";
  }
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
      setenv("DISPLAY", xvfb_->display().c_str(), 1);
      unsetenv("CORVANE_BACKEND");
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      setenv("CORVANE_DOSDEVICES", (dir_ + "/dosdevices").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
      setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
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
    ui::WritePng(out, std::string(CORVANE_TEST_OUTPUT) + "/" + name);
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
  bool FindTrayIcon(Window w, Window parent, RECT* where) {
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
      return true;
    }
    Window r, p, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, w, &r, &p, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) found = FindTrayIcon(children[i], w, where);
    if (children) XFree(children);
    return found;
  }
  bool TrayIcon(RECT* where) {
    XSync(dpy_, False);
    return FindTrayIcon(root_, 0, where);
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
  pid_t StartWm() {
    pid_t pid = fork();
    if (pid == 0) {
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
};

TEST_F(Desktop, PanelComesUpInTheWorkAreasCornerAndADragIsSaved) {
  PtyProjector com1(dir_ + "/dosdevices", 1,
                    {"PWR=01\r:", "PWR=01\r:", "BRIGHT=32\r:", "CONTRAST=32\r:", "VOL=0A\r:", "SHARP=08\r:",
                     "HKEYSTONE=1E\r:", "VKEYSTONE=1E\r:"},
                    "PWR=01\r:");
  // A stored page: the hidden panel is lifted for it at start, comes up as the strip in the
  // stored place, and opens the page again lifted into the work area (the window manager's
  // answers to the program's own moves are not drags).
  fs::create_directories(dir_ + "/config/corvane");
  std::ofstream(dir_ + "/config/corvane/corvane.ini") << "[Corvane]\nStyle=2\n";
  corvane_ = Start();
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() == 1; }, 30000)) << "the start-up search";
  RECT where{};
  EXPECT_FALSE(Panel(&where)) << "the panel starts hidden";

  EXPECT_EQ(Reap(Start(), 30000), 0) << "the second start ends";
  ASSERT_TRUE(WaitFor([&] { return Panel(&where); }, 30000)) << "the panel comes up";
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() >= 2; }, 30000)) << "and checks the projector";
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() == 8; }, 30000)) << "and asks for the page's items";
  // The second start shows the hidden window as it stands (lifted for its page) before the
  // panel collapses it to the strip and opens the page again; wait for the panel's placement.
  WaitFor([&] { return Panel(&where) && where.bottom - where.top == 129 && where.bottom == work_.bottom; }, 10000);
  EXPECT_EQ(where.left, work_.right - 199);
  EXPECT_EQ(where.bottom, work_.bottom);
  EXPECT_EQ(where.bottom - where.top, 129);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Screenshot("desktop-icewm-corner.png");

  // Drag by the grip between the page buttons and the source buttons.
  const int fromX = where.left + 72, fromY = where.top + 16;
  const int dx = -300, dy = -200;
  Pointer(fromX, fromY);
  Button(true);
  for (int step = 1; step <= 10; ++step) Pointer(fromX + dx * step / 10, fromY + dy * step / 10);
  Button(false);
  RECT moved{};
  ASSERT_TRUE(WaitFor([&] { return Panel(&moved) && moved.left != where.left; }, 20000)) << "the panel moved";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(Panel(&moved));
  EXPECT_NEAR(moved.left, where.left + dx, 8);
  EXPECT_NEAR(moved.top, where.top + dy, 8);
  Screenshot("desktop-icewm-dragged.png");

  kill(corvane_, SIGTERM);
  EXPECT_EQ(Reap(corvane_, 20000), 0);
  corvane_ = -1;
  CIniFile settings((dir_ + "/config/corvane/corvane.ini").c_str());
  EXPECT_EQ(settings.GetInt("Corvane", "WindowPosX"), moved.left);
  EXPECT_EQ(settings.GetInt("Corvane", "WindowPosY"), moved.top);
}

// The tray icon in IceWM's tray: it docks, docks again when the window manager starts anew, a
// double click brings the panel up, a right click opens the menu, and "E&xit" ends the program.
TEST_F(Desktop, TrayIconDoubleClickMenuAndExit) {
  PtyProjector com1(dir_ + "/dosdevices", 1, "PWR=01\r:");
  corvane_ = Start();
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() == 1; }, 30000)) << "the start-up search";
  RECT icon{};
  ASSERT_TRUE(WaitFor([&] { return TrayIcon(&icon); }, 20000)) << "the icon docks in the tray";
  EXPECT_GE(icon.top, work_.bottom) << "in the task bar";

  kill(wm_, SIGTERM);
  EXPECT_GE(Reap(wm_, 10000), 0);
  wm_ = -1;
  EXPECT_TRUE(WaitFor([&] { return !TrayIcon(&icon); }, 10000)) << "the tray went with the window manager";
  wm_ = StartWm();
  ASSERT_TRUE(WaitFor([&] { return TrayIcon(&icon); }, 20000)) << "the icon docks again";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Screenshot("desktop-icewm-tray.png");

  const int x = (icon.left + icon.right) / 2, y = (icon.top + icon.bottom) / 2;
  Pointer(x, y);
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
  }
  XFlush(dpy_);
  RECT panel{};
  ASSERT_TRUE(WaitFor([&] { return Panel(&panel); }, 30000)) << "the double click brings the panel up";
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() == 2; }, 30000)) << "and it checks the projector";

  Pointer(x, y);
  Button(true, 3);
  Button(false, 3);
  RECT menu{};
  ASSERT_TRUE(WaitFor([&] { return Menu(&menu); }, 20000)) << "the right click opens the menu";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Screenshot("desktop-icewm-tray-menu.png");
  Pointer(menu.left + 30, menu.bottom - 3 - 8);  // "E&xit", the last entry
  Button(true);
  Button(false);
  EXPECT_EQ(Reap(corvane_, 30000), 0) << "Exit ends the program";
  corvane_ = -1;
  CIniFile settings((dir_ + "/config/corvane/corvane.ini").c_str());
  EXPECT_EQ(settings.GetInt("Corvane", "WindowPosX"), panel.left) << "the place is stored";
}

// With "Ctrl+SPACE" chosen, Ctrl+Space typed into another client's window brings the panel up
// and the client never sees the Space press; other keys reach it.
TEST_F(Desktop, ShortcutTypedIntoAnotherClientBringsThePanelUp) {
  PtyProjector com1(dir_ + "/dosdevices", 1, "PWR=01\r:");
  fs::create_directories(dir_ + "/config/corvane");
  std::ofstream(dir_ + "/config/corvane/corvane.ini") << "[Corvane]\nShortCut=3\nCommPort=1\n";
  Window client = XCreateSimpleWindow(dpy_, root_, 100, 100, 300, 200, 0, 0, 0xFFFFFF);
  XSelectInput(dpy_, client, KeyPressMask | KeyReleaseMask);
  XMapRaised(dpy_, client);
  XSync(dpy_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XSetInputFocus(dpy_, client, RevertToParent, CurrentTime);
  XSync(dpy_, False);

  corvane_ = Start();
  RECT icon{};
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() == 1 && TrayIcon(&icon); }, 30000)) << "the program is up";
  auto presses = [&](KeySym sym) {
    int n = 0;
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == KeyPress && e.xkey.keycode == XKeysymToKeycode(dpy_, sym)) ++n;
    }
    return n;
  };
  // The client has the keyboard (the window manager may have moved the focus while the
  // program started: it is given again until an ordinary key reaches the client).
  bool typed = false;
  for (int attempt = 0; attempt < 10 && !typed; ++attempt) {
    XSetInputFocus(dpy_, client, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    presses(XK_a);
    Key(XK_a, true);
    Key(XK_a, false);
    typed = WaitFor([&] { return presses(XK_a) == 1; }, 2000);
  }
  ASSERT_TRUE(typed) << "an ordinary key reaches the client";

  // Each key waits for the program's answer (a fraction of a second at most): the keys are
  // given apart, as a person types them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Key(XK_Control_L, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Key(XK_space, true);
  Key(XK_space, false);
  Key(XK_Control_L, false);
  RECT panel{};
  ASSERT_TRUE(WaitFor([&] { return Panel(&panel); }, 30000)) << "the shortcut brings the panel up";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(presses(XK_space), 0) << "the Space press was swallowed";
  Screenshot("desktop-icewm-shortcut.png");

  // The settings button at the strip's left end opens the settings dialog; Escape closes it.
  Pointer(panel.left + 17, panel.top + 16);
  Button(true);
  Button(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Screenshot("desktop-icewm-settings.png");
  Key(XK_Escape, true);
  Key(XK_Escape, false);
  XDestroyWindow(dpy_, client);
  // The program ends before its projector does (the projector waits for its port to close).
  kill(corvane_, SIGTERM);
  EXPECT_EQ(Reap(corvane_, 20000), 0);
  corvane_ = -1;
}

}  // namespace
