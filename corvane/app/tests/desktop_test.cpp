// The program on a desktop: Xvfb with IceWM (a window manager with a task bar), the panel
// brought up by a second start in the corner of the manager's work area, dragged by its strip
// with real pointer events, and its new place in the settings file after the session ends.
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>
#include <thread>

#include "IniFile.h"
#include "desktop_fixture.h"
#include "pty_projector.h"

namespace {

using desktop::Desktop;
namespace fs = std::filesystem;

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
  ASSERT_TRUE(SettledTrayIcon(&icon, 30000)) << "the icon docks again";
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

  // The keys are given apart, as a person types them (Ctrl is down before Space comes).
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

// With "F2" chosen the program holds F2 and nothing else: typing into another client sends it no
// focus change, a client started later grabs Ctrl+Shift+K, a stopped program delays no key, and
// F2 brings the panel up without reaching the client.
TEST_F(Desktop, F2ShortcutLeavesTheRestOfTheKeyboardAlone) {
  PtyProjector com1(dir_ + "/dosdevices", 1, "PWR=01\r:");
  fs::create_directories(dir_ + "/config/corvane");
  std::ofstream(dir_ + "/config/corvane/corvane.ini") << "[Corvane]\nShortCut=1\nCommPort=1\n";
  Window client = XCreateSimpleWindow(dpy_, root_, 100, 100, 300, 200, 0, 0, 0xFFFFFF);
  XSelectInput(dpy_, client, KeyPressMask | KeyReleaseMask | FocusChangeMask);
  XMapRaised(dpy_, client);
  XSync(dpy_, False);
  corvane_ = Start();
  RECT icon{};
  ASSERT_TRUE(WaitFor([&] { return com1.Lines().size() == 1 && TrayIcon(&icon); }, 30000)) << "the program is up";
  std::vector<XEvent> seen;
  auto drain = [&] {
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      seen.push_back(e);
    }
  };
  auto count = [&](int type, KeySym sym) {
    drain();
    return std::count_if(seen.begin(), seen.end(), [&](const XEvent& e) {
      return e.type == type && (sym == NoSymbol || e.xkey.keycode == XKeysymToKeycode(dpy_, sym));
    });
  };
  bool typed = false;
  for (int attempt = 0; attempt < 10 && !typed; ++attempt) {
    XSetInputFocus(dpy_, client, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    Key(XK_a, true);
    Key(XK_a, false);
    typed = WaitFor([&] { return count(KeyPress, XK_a) >= 1; }, 2000);
  }
  ASSERT_TRUE(typed) << "an ordinary key reaches the client";

  drain();
  seen.clear();
  for (KeySym k : {XK_b, XK_Shift_L, XK_c}) Key(k, true);
  for (KeySym k : {XK_c, XK_Shift_L, XK_b}) Key(k, false);
  EXPECT_TRUE(WaitFor([&] { return count(KeyRelease, XK_b) == 1; }, 5000));
  EXPECT_EQ(count(FocusOut, NoSymbol) + count(FocusIn, NoSymbol), 0) << "no focus change for the typing";

  Display* other = XOpenDisplay(DisplayString(dpy_));
  ASSERT_NE(other, nullptr);
  static int error = 0;
  auto old = XSetErrorHandler([](Display*, XErrorEvent* e) {
    error = e->error_code;
    return 0;
  });
  XGrabKey(other, XKeysymToKeycode(other, XK_k), ControlMask | ShiftMask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XSetErrorHandler(old);
  EXPECT_EQ(error, 0) << "a later client grabs Ctrl+Shift+K";
  XCloseDisplay(other);

  ASSERT_EQ(kill(corvane_, SIGSTOP), 0);
  seen.clear();
  Key(XK_d, true);
  Key(XK_d, false);
  bool arrived = WaitFor([&] { return count(KeyRelease, XK_d) == 1; }, 3000);
  kill(corvane_, SIGCONT);
  EXPECT_TRUE(arrived) << "keys reach the client while the program is stopped";

  seen.clear();
  Key(XK_F2, true);
  Key(XK_F2, false);
  RECT panel{};
  ASSERT_TRUE(WaitFor([&] { return Panel(&panel); }, 30000)) << "F2 brings the panel up";
  EXPECT_EQ(count(KeyPress, XK_F2), 0) << "the F2 press was swallowed";
  XDestroyWindow(dpy_, client);
  kill(corvane_, SIGTERM);
  EXPECT_EQ(Reap(corvane_, 20000), 0);
  corvane_ = -1;
}

}  // namespace
