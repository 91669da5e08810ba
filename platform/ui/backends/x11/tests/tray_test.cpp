// The notification-area icon in a real system tray (trayer, from the distribution): it docks,
// shows its picture, reports clicks through the callback message, and docks again in a tray
// that is started anew.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <cstring>

#include <X11/Xatom.h>

#include "tray_fixture.h"
#include "ui/screenshot.h"
#include "ui/testing.h"
#include "ui/shell.h"

namespace x11test {
namespace {

class XEmbedTray : public TrayTest {
 protected:
  void SetUp() override {
    setenv("CORVANE_TRAY", "xembed", 1);
    TrayTest::SetUp();
  }
  void SaveRoot(const RECT& r, const char* name) {
    ui::Image image;
    image.width = r.right - r.left;
    image.height = r.bottom - r.top;
    image.pixels = RootPixels(r);
    ui::WritePng(image, ui::testing::OutputPath(CORVANE_TEST_OUTPUT, name));
  }
};

TEST_F(XEmbedTray, DocksInATrayThatStartsLaterShowsTheIconReportsClicksAndDocksAgainInANewTray) {
  if (access("/usr/bin/trayer", X_OK) != 0) GTEST_SKIP() << "trayer is not installed (tools/setup-deps.sh)";
  // No tray yet: the icon is refused for now, said once on standard error, and kept.
  ASSERT_EQ(Manager(), 0u);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Add());
  NOTIFYICONDATAA again = Record();
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &again));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("No system tray"), std::string::npos) << said;
  EXPECT_EQ(said.find("No system tray"), said.rfind("No system tray")) << "said once: " << said;

  auto tray = StartTrayer();
  ASSERT_TRUE(PumpUntil([&] { return Manager() != 0; }, 10000)) << "trayer took no tray selection";
  RECT icon{};
  ASSERT_TRUE(PumpUntil([&] { return Docked(&icon); }, 10000)) << "the icon was not embedded";
  EXPECT_GE(icon.right - icon.left, 16);
  EXPECT_GE(icon.top, kScreenHeight - 40) << "in the tray at the bottom";
  // The picture: red and blue halves over the tray's ground.
  const int cx = (icon.left + icon.right) / 2, cy = (icon.top + icon.bottom) / 2;
  ASSERT_TRUE(PumpUntil([&] { return RootPixels(RECT{cx - 3, cy, cx - 2, cy + 1})[0] == 0xFF0000; }, 5000));
  EXPECT_EQ(RootPixels(RECT{cx + 2, cy, cx + 3, cy + 1})[0], 0x0000FFu);
  SaveRoot(RECT{kScreenWidth - 200, kScreenHeight - 60, kScreenWidth, kScreenHeight}, "x11_tray_icon.png");

  // A double click, then a right click, as a user gives them.
  MoveTo(cx, cy);
  for (int i = 0; i < 2; ++i) {
    Button(1, true);
    Button(1, false);
  }
  ASSERT_TRUE(PumpUntil([&] { return Seen().size() >= 4; }));
  EXPECT_EQ(Seen(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
  POINT cursor{};
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, cx);
  Clear();
  Button(3, true);
  Button(3, false);
  ASSERT_TRUE(PumpUntil([&] { return Saw(WM_RBUTTONUP); }));

  // The tray ends and another starts: the icon docks there.
  tray->Stop();
  ASSERT_TRUE(PumpUntil([&] { return Manager() == 0; }, 5000));
  RECT gone{};
  EXPECT_TRUE(PumpUntil([&] { return !Docked(&gone); }, 5000));
  tray = StartTrayer();
  ASSERT_TRUE(PumpUntil([&] { return Manager() != 0; }, 10000));
  ASSERT_TRUE(PumpUntil([&] { return Docked(&icon); }, 10000)) << "not docked again";
  Clear();
  Click((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2);
  ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONUP); }));

  ASSERT_TRUE(Remove());
  EXPECT_TRUE(PumpUntil([&] { return IconWindow() == 0; }, 5000));
}

// A tray manager of the test's own that comes and goes quickly: it takes the selection and
// announces itself, and gives it up by destroying its window; the dock requests it gets are kept.
class FlickeringTray {
 public:
  explicit FlickeringTray(const char* display) : dpy_(XOpenDisplay(display)) {
    selection_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False);
    opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
  }
  ~FlickeringTray() {
    Down();
    XCloseDisplay(dpy_);
  }
  void Up() {
    Announce();
    XSync(dpy_, False);
  }
  void Down() {
    if (!win_) return;
    XDestroyWindow(dpy_, win_);
    XSync(dpy_, False);
    win_ = 0;
  }
  // Ends this tray's window and announces a new one in one go, as a tray restarted at once.
  void Replace() {
    if (win_) XDestroyWindow(dpy_, win_);
    Announce();
    XSync(dpy_, False);
  }
  // The windows that asked to dock since the last call.
  std::vector<Window> Requests() {
    std::vector<Window> out;
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == opcode_ && e.xclient.data.l[1] == 0)
        out.push_back(static_cast<Window>(e.xclient.data.l[2]));
    }
    return out;
  }
  Display* dpy() { return dpy_; }

 private:
  void Announce() {
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, selection_, win_, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = DefaultRootWindow(dpy_);
    e.xclient.message_type = XInternAtom(dpy_, "MANAGER", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = static_cast<long>(selection_);
    e.xclient.data.l[2] = static_cast<long>(win_);
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, StructureNotifyMask, &e);
  }

  Display* dpy_;
  Atom selection_, opcode_;
  Window win_ = 0;
};

// Trays that come and go while the program adds, changes and removes its icon: nothing is lost
// or touched after it is gone, and the last tray gets the icon that is there at the end.
TEST_F(XEmbedTray, IconsAddedAndRemovedWhileTraysComeAndGo) {
  ASSERT_EQ(Manager(), 0u);
  FlickeringTray tray(getenv("DISPLAY"));
  std::atomic<bool> stop{false};
  std::thread flicker([&] {
    while (!stop) {
      tray.Up();
      tray.Requests();
      tray.Down();
    }
  });
  for (int i = 0; i < 30; ++i) {
    Add();
    NOTIFYICONDATAA n = Record();
    Shell_NotifyIconA(NIM_MODIFY, &n);
    if (i % 3 != 2) Remove();
    PumpUntil([] { return false; }, 2);
  }
  stop = true;
  flicker.join();
  Remove();
  tray.Requests();
  EXPECT_FALSE(Add()) << "no tray at this moment";
  tray.Up();
  std::vector<Window> asked;
  ASSERT_TRUE(PumpUntil([&] {
    for (Window w : tray.Requests()) asked.push_back(w);
    return !asked.empty();
  }, 5000)) << "the icon asks the tray that stayed";
  XWindowAttributes a;
  EXPECT_TRUE(XGetWindowAttributes(tray.dpy(), asked.back(), &a)) << "the window it names exists";
  ASSERT_TRUE(Remove());
  tray.Down();
}

// A tray replaced by another before the icon has heard of the first one's end (a window
// manager restarted under load): the new tray is offered the icon once, and the window it is
// offered stays; a second offer would pull the icon from under a click that aims at it.
TEST_F(XEmbedTray, ATrayReplacedAtOnceGetsTheIconOnce) {
  ASSERT_EQ(Manager(), 0u);
  FlickeringTray tray(getenv("DISPLAY"));
  tray.Up();
  EXPECT_TRUE(Add());
  std::vector<Window> asked;
  ASSERT_TRUE(PumpUntil([&] {
    for (Window w : tray.Requests()) asked.push_back(w);
    return !asked.empty();
  }, 5000));
  for (int round = 0; round < 5; ++round) {
    // The old tray's end and the new one's announcement reach the icon together: it usually
    // finds the new tray while it handles the old one's end, then hears it announce itself.
    tray.Replace();
    // The offer comes when the icon has heard of the new tray (late on a loaded machine); a
    // second one would follow within the handling of the same events.
    std::vector<Window> now;
    ASSERT_TRUE(PumpUntil([&] {
      for (Window w : tray.Requests()) now.push_back(w);
      return !now.empty();
    }, 10000)) << "round " << round;
    PumpUntil([] { return false; }, 500);
    for (Window w : tray.Requests()) now.push_back(w);
    ASSERT_EQ(now.size(), 1u) << "round " << round;
    XWindowAttributes a;
    EXPECT_TRUE(XGetWindowAttributes(tray.dpy(), now[0], &a)) << "the window offered stays, round " << round;
  }
  ASSERT_TRUE(Remove());
}

}  // namespace
}  // namespace x11test
