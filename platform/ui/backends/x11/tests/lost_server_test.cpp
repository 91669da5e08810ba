// The X server going away under a running back end (the X session ends, Xvfb is stopped): the
// back end goes quiet, every call still returns at once without asking Xlib to use the broken
// connection, and the back end is freed completely (LeakSanitizer sees a connection left
// open; ThreadSanitizer sees the display unlocked twice when Xlib's error path runs).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "ui/user32.h"
#include "ui/x11.h"
#include "xvfb.h"

namespace x11test {
namespace {

// Xlib's I/O-error path run on the test's own thread: a call after the loss that went on
// into the broken connection.
std::thread::id g_test_thread;
std::atomic<int> g_xlib_errors_here{0};
XIOErrorHandler g_previous = nullptr;
int CountingIOError(Display* dpy) {
  if (std::this_thread::get_id() == g_test_thread) ++g_xlib_errors_here;
  return g_previous(dpy);
}

HWND FakeHwnd(std::uintptr_t n) { return reinterpret_cast<HWND>(0x10000 + n * 16); }

ui::TopLevelInfo Popup(HWND hwnd, RECT r, const char* title) {
  ui::TopLevelInfo info;
  info.hwnd = hwnd;
  info.style = WS_POPUP;
  info.ex_style = WS_EX_TOOLWINDOW;
  info.rect = r;
  info.class_name = "LostServerTest";
  info.title = title;
  return info;
}

// A shown window with a picture put on it, as the window core leaves one.
void ShowWithPicture(ui::Backend& b, HWND hwnd, RECT r, const std::vector<std::uint32_t>& pixels) {
  b.WindowCreated(Popup(hwnd, r, "picture"));
  b.WindowShown(hwnd, true);
  const int w = r.right - r.left, h = r.bottom - r.top;
  b.Present(hwnd, ui::SurfaceView{pixels.data(), w, h, w}, RECT{0, 0, w, h});
}

struct Case {
  const char* name;
  bool calls_after_loss;  // the program goes on using the back end before it is destroyed
};

class LostServer : public ::testing::TestWithParam<Case> {};

TEST_P(LostServer, BackEndGoesQuietAndIsFreedCompletely) {
  std::string why;
  auto server = Xvfb::Start(320, 240, &why);
  if (!server) GTEST_SKIP() << "Xvfb cannot start: " << why;
  auto backend = ui::MakeX11Backend(server->display().c_str());
  ASSERT_TRUE(backend);
  g_test_thread = std::this_thread::get_id();
  g_xlib_errors_here = 0;
  g_previous = XSetIOErrorHandler(&CountingIOError);
  const RECT r{10, 20, 74, 68};
  std::vector<std::uint32_t> pixels(64 * 48, 0x336699);
  ShowWithPicture(*backend, FakeHwnd(1), r, pixels);
  ShowWithPicture(*backend, FakeHwnd(2), RECT{100, 20, 164, 68}, pixels);
  ASSERT_EQ(backend->ScreenSize().cx, 320);  // a round trip: the server has it all

  server.reset();  // returns once the server has exited: its end of the socket is closed

  if (GetParam().calls_after_loss) {
    // Whatever the program still does reaches no server; nothing waits for one.
    SIZE screen = backend->ScreenSize();
    EXPECT_GT(screen.cx, 0);
    EXPECT_GT(screen.cy, 0);
    RECT work = backend->WorkArea();
    EXPECT_LE(work.right, screen.cx);
    backend->WindowMoved(FakeHwnd(1), RECT{30, 30, 94, 78});
    backend->Present(FakeHwnd(1), ui::SurfaceView{pixels.data(), 64, 48, 64}, RECT{0, 0, 64, 48});
    backend->WindowActivated(FakeHwnd(1));
    backend->WindowDestroyed(FakeHwnd(1));  // its picture is freed all the same
    ShowWithPicture(*backend, FakeHwnd(3), r, pixels);
    backend->Beep();
    EXPECT_FALSE(backend->BeginMoveDrag(FakeHwnd(2), POINT{120, 30}));
  }
  backend.reset();  // window 2 (and 3) still up: their pictures go with the back end
  XSetIOErrorHandler(g_previous);
  EXPECT_EQ(g_xlib_errors_here, 0);
}

// The keyboard hook's desktop connection and key playback (connections of their own): keys
// played after the loss are refused and the program goes on, the hooks end without a wait.
TEST(LostServerDesktop, PlayedKeysAndHooksAreRefusedAndTheProgramGoesOn) {
  std::string why;
  auto server = Xvfb::Start(320, 240, &why);
  if (!server) GTEST_SKIP() << "Xvfb cannot start: " << why;
  auto backend = ui::MakeX11Backend(server->display().c_str());
  ASSERT_TRUE(backend);
  g_test_thread = std::this_thread::get_id();
  g_xlib_errors_here = 0;
  g_previous = XSetIOErrorHandler(&CountingIOError);
  ASSERT_TRUE(backend->WatchDesktopKeys(true));
  ASSERT_TRUE(backend->PlayKey(VK_SHIFT, true));
  ASSERT_TRUE(backend->PlayKey(VK_SHIFT, false));

  server.reset();

  EXPECT_FALSE(backend->PlayKey('A', true));
  EXPECT_FALSE(backend->PlayKey('A', false));
  EXPECT_FALSE(backend->WatchDesktopMouse(true));
  EXPECT_FALSE(backend->WatchDesktopKeys(true));
  backend.reset();
  XSetIOErrorHandler(g_previous);
  EXPECT_EQ(g_xlib_errors_here, 0);
}

// The server goes while the program is drawing: a write can meet the closed socket at any
// moment, after every look at the connection. It fails; the process is not ended by SIGPIPE.
TEST(LostServerWhileDrawing, PicturesPutAsTheServerGoesEndNothing) {
  std::string why;
  auto server = Xvfb::Start(320, 240, &why);
  if (!server) GTEST_SKIP() << "Xvfb cannot start: " << why;
  auto backend = ui::MakeX11Backend(server->display().c_str());
  ASSERT_TRUE(backend);
  const RECT r{0, 0, 200, 150};
  std::vector<std::uint32_t> pixels(200 * 150, 0x996633);
  ShowWithPicture(*backend, FakeHwnd(1), r, pixels);
  ASSERT_EQ(backend->ScreenSize().cx, 320);
  std::thread stopper([&] { server.reset(); });
  for (int i = 0; i < 2000; ++i) {
    pixels[static_cast<std::size_t>(i) % pixels.size()] ^= 0xFFFFFF;  // a new picture each time
    backend->Present(FakeHwnd(1), ui::SurfaceView{pixels.data(), 200, 150, 200}, RECT{0, 0, 200, 150});
    backend->WindowMoved(FakeHwnd(1), RECT{i % 50, 0, i % 50 + 200, 150});
  }
  stopper.join();
  backend.reset();
}

INSTANTIATE_TEST_SUITE_P(X11, LostServer,
                         ::testing::Values(Case{"DestroyedAtOnce", false}, Case{"UsedThenDestroyed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace x11test
