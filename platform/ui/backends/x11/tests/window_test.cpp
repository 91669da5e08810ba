// Windows on the X server: pictures on screen, what the window manager is told, the work area.
#include <gmock/gmock.h>

#include <X11/Xatom.h>

#include "ui/shell.h"
#include "x11_fixture.h"

namespace x11test {
namespace {

using Windows = X11Test;

// A picture with a different colour in every pixel, so a shifted or cut copy shows.
std::vector<std::uint32_t> Pattern(int w, int h, std::uint32_t seed) {
  // One entry per pixel, row-major with stride w; the size is computed in size_t so the product
  // cannot overflow int.
  std::vector<std::uint32_t> p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = (seed + static_cast<std::uint32_t>(x * 3 + y * 1031)) & 0xFFFFFF;
  return p;
}

void PresentAll(HWND hwnd, const std::vector<std::uint32_t>& p, int w, int h) {
  // Passes the whole picture as the dirty rectangle, with stride equal to width.
  ui::CurrentBackend().Present(hwnd, ui::SurfaceView{p.data(), w, h, w}, RECT{0, 0, w, h});
}

TEST_F(Windows, PresentedPictureIsOnScreenWhereTheWindowIsAndFollowsIt) {
  const int w = 64, h = 48;
  // WS_EX_TOOLWINDOW keeps it off task bars, but the test only checks pixels.
  HWND hwnd = Popup(100, 120, w, h, WS_EX_TOOLWINDOW);
  ShowAndWait(hwnd);
  auto picture = Pattern(w, h, 0x102030);
  PresentAll(hwnd, picture, w, h);
  // RootShows keeps pumping and rereading the root until the pixels match, so a late first paint
  // does not fail the test.
  EXPECT_TRUE(RootShows(RECT{100, 120, 100 + w, 120 + h}, picture));

  // Only the dirty part of a later picture is put.
  auto second = Pattern(w, h, 0x405060);
  // The dirty rectangle covers columns 10 to 29 and rows 5 to 19. Pixels outside it must still
  // show the first picture, not the second.
  ui::CurrentBackend().Present(hwnd, ui::SurfaceView{second.data(), w, h, w}, RECT{10, 5, 30, 20});
  // The expected picture is built with the same half-open bounds as the dirty RECT.
  auto expected = picture;
  for (int y = 5; y < 20; ++y)
    for (int x = 10; x < 30; ++x) expected[static_cast<size_t>(y) * w + x] = second[static_cast<size_t>(y) * w + x];
  EXPECT_TRUE(RootShows(RECT{100, 120, 100 + w, 120 + h}, expected));

  // Only the position changes. The picture must reappear at the new place without another Present.
  SetWindowPos(hwnd, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(RootShows(RECT{300, 200, 300 + w, 200 + h}, expected));

  ShowWindow(hwnd, SW_HIDE);
  // After hiding, the root's own background shows. Xvfb is started with -br, so that background is
  // black (0).
  EXPECT_TRUE(RootShows(RECT{300, 200, 300 + w, 200 + h}, std::vector<std::uint32_t>(w * h, 0)));
}

TEST_F(Windows, UncoveredWindowIsRedrawnFromItsLastPicture) {
  const int w = 40, h = 30;
  HWND hwnd = Popup(200, 200, w, h);
  ShowAndWait(hwnd);
  auto picture = Pattern(w, h, 0x777777);
  PresentAll(hwnd, picture, w, h);
  ASSERT_TRUE(RootShows(RECT{200, 200, 200 + w, 200 + h}, picture));

  // Another client's window covers ours and goes away again.
  XSetWindowAttributes a{};
  // override_redirect lets the cover window map at once, without any window manager's say.
  a.override_redirect = True;
  a.background_pixel = 0xFF0000;
  // The 100x100 window at 190,190 wholly covers our 40x30 window at 200,200.
  Window cover = XCreateWindow(dpy_, root_, 190, 190, 100, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(dpy_, cover);
  XSync(dpy_, False);
  // The cover's background pixel is the only thing painted there, so every pixel of our area reads
  // 0xFF0000.
  EXPECT_TRUE(RootShows(RECT{200, 200, 200 + w, 200 + h}, std::vector<std::uint32_t>(w * h, 0xFF0000)));
  XDestroyWindow(dpy_, cover);
  XSync(dpy_, False);
  // No Present follows the uncovering. The back end has to repaint the exposed area from the last
  // picture it was given.
  EXPECT_TRUE(RootShows(RECT{200, 200, 200 + w, 200 + h}, picture));
}

TEST_F(Windows, StackingFollowsTheCore) {
  HWND a = Popup(400, 400, 60, 60);
  HWND b = Popup(430, 430, 60, 60);
  ShowAndWait(a);
  ShowAndWait(b);
  // The two windows overlap in the 30x30 square from 430,430 to 460,460.
  std::vector<std::uint32_t> red(60 * 60, 0xFF0000), blue(60 * 60, 0x0000FF);
  PresentAll(a, red, 60, 60);
  PresentAll(b, blue, 60, 60);
  const RECT overlap{430, 430, 460, 460};
  const std::vector<std::uint32_t> red_part(30 * 30, 0xFF0000), blue_part(30 * 30, 0x0000FF);
  // b was shown last, so it starts on top.
  EXPECT_TRUE(RootShows(overlap, blue_part));
  SetForegroundWindow(a);  // to the top
  EXPECT_TRUE(RootShows(overlap, red_part));
  // With b as hWndInsertAfter, a is placed directly under b, so b shows again.
  SetWindowPos(a, b, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);  // just below b
  EXPECT_TRUE(RootShows(overlap, blue_part));
}

std::vector<std::string> AtomList(Display* dpy, Window w, const char* property) {
  std::vector<std::string> out;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // Reads up to 64 32-bit items of type ATOM. An absent property or one of another type yields an
  // empty list, which the topmost check relies on.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 64, False, XA_ATOM, &type, &format, &n,
                         &after, &data) == Success &&
      data) {
    // Xlib returns format-32 data as an array of long, which is what Atom is.
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) {
      char* name = XGetAtomName(dpy, atoms[i]);
      out.push_back(name);
      XFree(name);
    }
    XFree(data);
  }
  return out;
}

TEST_F(Windows, WindowManagerHintsFollowTheStyles) {
  HWND tool = Popup(10, 10, 30, 30, WS_EX_TOOLWINDOW);
  HWND topmost = Popup(50, 10, 30, 30, WS_EX_TOPMOST);
  Window xtool = XWindowOf(tool), xtop = XWindowOf(topmost);
  // XWindowOf gives 0 when no X window with the title turns up within its time limit.
  ASSERT_NE(xtool, 0u);
  ASSERT_NE(xtop, 0u);
  // Set before the first map, where a window manager reads them.
  using ::testing::UnorderedElementsAre;
  // Neither window has been shown, so these states must be written at creation time.
  EXPECT_THAT(AtomList(dpy_, xtool, "_NET_WM_STATE"),
              UnorderedElementsAre("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"));
  EXPECT_THAT(AtomList(dpy_, xtop, "_NET_WM_STATE"), UnorderedElementsAre("_NET_WM_STATE_ABOVE"));

  // No frame from the window manager.
  Atom motif = XInternAtom(dpy_, "_MOTIF_WM_HINTS", False), type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // The Motif hints are five longs: flags, functions, decorations, input mode and status. Only the
  // flags and decorations are checked.
  ASSERT_EQ(XGetWindowProperty(dpy_, xtool, motif, 0, 5, False, motif, &type, &format, &n, &after, &data), Success);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(n, 5u);
  auto* hints = reinterpret_cast<long*>(data);
  EXPECT_EQ(hints[0] & 2, 2);  // decorations given
  EXPECT_EQ(hints[2], 0);      // none
  XFree(data);

  // Topmost taken away while shown.
  SetWindowPos(topmost, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The wait's result is not checked; the EXPECT below reports a timeout.
  PumpUntil([&] { return AtomList(dpy_, xtop, "_NET_WM_STATE").empty(); }, 2000);
  EXPECT_TRUE(AtomList(dpy_, xtop, "_NET_WM_STATE").empty());

  // The title, in both encodings.
  SetWindowTextA(tool, "Corvane \xE9");
  PumpUntil([&] {
    char* name = nullptr;
    // WM_NAME must hold the same bytes as given.
    bool same = XFetchName(dpy_, xtool, &name) && name && std::string(name) == "Corvane \xE9";
    if (name) XFree(name);
    return same;
  }, 2000);
  Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
  ASSERT_EQ(XGetWindowProperty(dpy_, xtool, XInternAtom(dpy_, "_NET_WM_NAME", False), 0, 64, False, utf8, &type,
                               &format, &n, &after, &data),
            Success);
  ASSERT_NE(data, nullptr);
  // With format 8, n counts bytes. _NET_WM_NAME must hold the UTF-8 form of that one byte, which
  // is two bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), n), "Corvane \xC3\xA9");
  XFree(data);
}

TEST_F(Windows, MenusAreOverrideRedirect) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  // Windows of this class name are the ones expected to be override-redirect. An ordinary Popup is
  // not.
  wc.lpszClassName = "#32768";
  // A failure because the class already exists is ignored.
  RegisterClassA(&wc);  // may already be there
  HWND menu = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "#32768", "x11test-menu", WS_POPUP, 5, 5, 40, 60,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(menu, nullptr);
  HWND normal = Popup(60, 5, 40, 60);
  XWindowAttributes a;
  // Both windows are checked right after creation, without being shown.
  ASSERT_TRUE(XGetWindowAttributes(dpy_, XWindowOf(menu), &a));
  EXPECT_TRUE(a.override_redirect);
  ASSERT_TRUE(XGetWindowAttributes(dpy_, XWindowOf(normal), &a));
  EXPECT_FALSE(a.override_redirect);
}

struct WorkAreaCase {
  const char* name;
  // Each group of four longs is x, y, width and height for one desktop. The expected `work` is a
  // RECT of left, top, right and bottom. For example, {0, 24, W, H-24} gives {0, 24, W, H}.
  std::vector<long> property;  // _NET_WORKAREA; empty: none
  RECT work;
  UINT edge;
  // The task bar is the strip of screen outside the work area, on `edge`. With no usable work area
  // it is an empty strip along the bottom, {0, H, W, H}.
  RECT taskbar;
};

TEST_F(Windows, WorkAreaAndTaskBarComeFromTheRootWindow) {
  const LONG W = kScreenWidth, H = kScreenHeight;
  const WorkAreaCase cases[] = {
      {"no window manager", {}, {0, 0, W, H}, ABE_BOTTOM, {0, H, W, H}},
      {"panel at the bottom", {0, 0, W, H - 30}, {0, 0, W, H - 30}, ABE_BOTTOM, {0, H - 30, W, H}},
      {"panel at the top", {0, 24, W, H - 24}, {0, 24, W, H}, ABE_TOP, {0, 0, W, 24}},
      {"panel on the left", {48, 0, W - 48, H}, {48, 0, W, H}, ABE_LEFT, {0, 0, 48, H}},
      {"panel on the right", {0, 0, W - 60, H}, {0, 0, W - 60, H}, ABE_RIGHT, {W - 60, 0, W, H}},
      {"second desktop is current", {0, 0, W, H - 30, 0, 40, W, H - 40}, {0, 40, W, H}, ABE_TOP, {0, 0, W, 40}},
      {"nonsense", {5000, 5000, 10, 10}, {0, 0, W, H}, ABE_BOTTOM, {0, H, W, H}},
  };
  Atom workarea = XInternAtom(dpy_, "_NET_WORKAREA", False);
  Atom desktop = XInternAtom(dpy_, "_NET_CURRENT_DESKTOP", False);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.property.empty()) {
      XDeleteProperty(dpy_, root_, workarea);
    } else {
      // Format 32 takes an array of long, which is why the cases hold std::vector<long>.
      XChangeProperty(dpy_, root_, workarea, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(c.property.data()), static_cast<int>(c.property.size()));
    }
    // With more than one desktop given, desktop 1 is made current, so its area ({0, 40, W, H-40})
    // is the one read.
    long current = c.property.size() > 4 ? 1 : 0;
    XChangeProperty(dpy_, root_, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&current), 1);
    // The properties reach the server before the back end is asked.
    XSync(dpy_, False);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.left, c.work.left);
    EXPECT_EQ(work.top, c.work.top);
    EXPECT_EQ(work.right, c.work.right);
    EXPECT_EQ(work.bottom, c.work.bottom);
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &bar));
    EXPECT_EQ(bar.uEdge, c.edge);
    EXPECT_EQ(bar.rc.left, c.taskbar.left);
    EXPECT_EQ(bar.rc.top, c.taskbar.top);
    EXPECT_EQ(bar.rc.right, c.taskbar.right);
    EXPECT_EQ(bar.rc.bottom, c.taskbar.bottom);
  }
  // Removes the properties so later tests see no window manager's area.
  XDeleteProperty(dpy_, root_, workarea);
  XDeleteProperty(dpy_, root_, desktop);
  XSync(dpy_, False);
  // The screen size itself stays put whatever the work area says.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), W);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), H);
}

}  // namespace
}  // namespace x11test
