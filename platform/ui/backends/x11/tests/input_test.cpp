// Input from the X server: clicks with client coordinates, double clicks, caption drags, keys,
// and the focus changes that do and do not change the active window.
#include <thread>

#include <X11/keysym.h>

#include "../x11_keys.h"
#include "x11_fixture.h"

namespace x11test {
namespace {

using Input = X11Test;

// Top 20 rows are a caption, except a client button at x < 30 in them.
bool CaptionHitTest(HWND h, UINT m, WPARAM, LPARAM l, LRESULT* r) {
  if (m != WM_NCHITTEST) return false;
  POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  // The lparam of WM_NCHITTEST is in screen coordinates, so it is made client-relative first. For
  // a window at (100,100), a press at screen (150,110) becomes client (50,10): y < 20 and x >= 30
  // gives HTCAPTION. Screen (110,150) becomes (10,50) and stays HTCLIENT.
  ScreenToClient(h, &p);
  *r = (p.y < 20 && p.x >= 30) ? HTCAPTION : HTCLIENT;
  return true;
}

TEST_F(Input, ClickReachesTheWindowInClientCoordinates) {
  HWND hwnd = Popup(200, 150, 100, 80);
  ShowAndWait(hwnd);
  Recorder::Get().Clear();
  // The client origin is at screen (200,150), so this click is expected at client (30,20) in both
  // button messages, while the cursor stays at the screen point.
  Click(230, 170);
  ASSERT_TRUE(PumpUntil([] { return !Recorder::Get().Only(WM_LBUTTONUP).empty(); }));
  auto downs = Recorder::Get().Only(WM_LBUTTONDOWN);
  auto ups = Recorder::Get().Only(WM_LBUTTONUP);
  ASSERT_EQ(downs.size(), 1u);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(downs[0].hwnd, hwnd);
  EXPECT_EQ(GET_X_LPARAM(downs[0].lparam), 30);
  EXPECT_EQ(GET_Y_LPARAM(downs[0].lparam), 20);
  EXPECT_EQ(GET_X_LPARAM(ups[0].lparam), 30);
  EXPECT_EQ(GET_Y_LPARAM(ups[0].lparam), 20);
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 230);
  EXPECT_EQ(cursor.y, 170);

  // The right button too; a click outside every window of ours reaches none.
  Recorder::Get().Clear();
  // Screen (250,200) is client (50,50), and button 3 is the X right button. The click at (600,600)
  // lies outside the window's span of 200..300 by 150..230.
  MoveTo(250, 200);
  Button(3, true);
  Button(3, false);
  Click(600, 600);
  ASSERT_TRUE(PumpUntil([] { return !Recorder::Get().Only(WM_RBUTTONUP).empty(); }));
  // The predicate never holds, so this only pumps for 100 ms. That gives any message from the
  // outside click time to arrive before the check that none did.
  ui::testing::PumpUntil([] { return false; }, 100);
  auto rdowns = Recorder::Get().Only(WM_RBUTTONDOWN);
  ASSERT_EQ(rdowns.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(rdowns[0].lparam), 50);
  EXPECT_EQ(GET_Y_LPARAM(rdowns[0].lparam), 50);
  EXPECT_TRUE(Recorder::Get().Only(WM_LBUTTONDOWN).empty());
}

TEST_F(Input, TwoQuickClicksAreADoubleClick) {
  HWND hwnd = Popup(300, 300, 60, 60, 0, "X11TestDbl");
  ShowAndWait(hwnd);
  Recorder::Get().Clear();
  // The presses are one pixel apart, at client (10,10) and (11,11). The second press is expected
  // as WM_LBUTTONDBLCLK in place of a second WM_LBUTTONDOWN, and it carries x = 11.
  Click(310, 310);
  Click(311, 311);
  ASSERT_TRUE(PumpUntil([] { return Recorder::Get().Only(WM_LBUTTONUP).size() == 2; }));
  std::vector<UINT> buttons;
  for (UINT m : Recorder::Get().Messages())
    if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_LBUTTONDBLCLK) buttons.push_back(m);
  EXPECT_EQ(buttons, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
  auto dbl = Recorder::Get().Only(WM_LBUTTONDBLCLK);
  ASSERT_EQ(dbl.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(dbl[0].lparam), 11);

  // Too far apart for a double click.
  Recorder::Get().Clear();
  ui::testing::PumpUntil([] { return false; }, 600);  // past the double-click time
  Click(310, 310);
  // These are client (10,10) and then (40,40), 30 pixels apart on each axis. No WM_LBUTTONDBLCLK
  // is expected, even though the clicks are close in time.
  Click(340, 340);
  ASSERT_TRUE(PumpUntil([] { return Recorder::Get().Only(WM_LBUTTONUP).size() == 2; }));
  EXPECT_TRUE(Recorder::Get().Only(WM_LBUTTONDBLCLK).empty());
}

TEST_F(Input, DragByTheCaptionMovesTheXWindow) {
  Recorder::Get().handler = CaptionHitTest;
  HWND hwnd = Popup(100, 100, 199, 100, WS_EX_TOOLWINDOW);
  ShowAndWait(hwnd);
  Window xwin = XWindowOf(hwnd);
  Recorder::Get().Clear();
  // A person: press, then moves while the window follows, then release.
  MoveTo(150, 110);
  // The press and moves run on a second thread while this thread keeps pumping messages below. The
  // sleeps space the steps so the window takes the press before the pointer moves on.
  std::thread user([this] {
    Button(1, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    MoveTo(180, 130);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MoveTo(260, 190);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Button(1, false);
  });
  // The move gets up to 5 s to end. The thread is joined before the assertion, because an
  // assertion that returns with the std::thread still joinable would end the process.
  bool ended = PumpUntil([] { return !Recorder::Get().Only(WM_EXITSIZEMOVE).empty(); }, 5000);
  user.join();
  ASSERT_TRUE(ended);
  RECT r;
  GetWindowRect(hwnd, &r);
  // The pointer went from (150,110) to (260,190), a shift of (110,80), so the window's top-left
  // moves from (100,100) to (210,180).
  EXPECT_EQ(r.left, 210);
  EXPECT_EQ(r.top, 180);
  auto moves = Recorder::Get().Only(WM_MOVE);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(GET_X_LPARAM(moves.back().lparam), 210);
  EXPECT_EQ(GET_Y_LPARAM(moves.back().lparam), 180);
  EXPECT_TRUE(Recorder::Get().Only(WM_LBUTTONDOWN).empty());  // a caption press is no click
  EXPECT_EQ(GetCapture(), nullptr);
  // The X window's geometry is read from the server and may lag the core's rectangle, so it is
  // polled until it reports (210,180).
  EXPECT_TRUE(PumpUntil([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, xwin, &a) && a.x == 210 && a.y == 180;
  }));
}

TEST_F(Input, QuickClickOnTheCaptionEndsTheMove) {
  // Press and release are both queued before the window takes the press.
  Recorder::Get().handler = CaptionHitTest;
  HWND hwnd = Popup(100, 100, 199, 100);
  ShowAndWait(hwnd);
  Recorder::Get().Clear();
  // Screen (150,110) is on the caption, so the press starts a move. With the release already
  // queued, the move is expected to end at once, leave the window at (100,100) and drop the
  // capture.
  Click(150, 110);
  ASSERT_TRUE(PumpUntil([] { return !Recorder::Get().Only(WM_EXITSIZEMOVE).empty(); }));
  EXPECT_EQ(GetCapture(), nullptr);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 100);
  // The next click in the client area is a plain click again.
  Recorder::Get().Clear();
  // Screen (110,150) is client (10,50), below the 20-row caption, so the hit test gives HTCLIENT
  // and one WM_LBUTTONDOWN is expected.
  Click(110, 150);
  ASSERT_TRUE(PumpUntil([] { return !Recorder::Get().Only(WM_LBUTTONUP).empty(); }));
  EXPECT_EQ(Recorder::Get().Only(WM_LBUTTONDOWN).size(), 1u);
}

TEST_F(Input, KeysReachTheActiveWindowAsVirtualKeys) {
  HWND hwnd = Popup(400, 100, 80, 60);
  ShowAndWait(hwnd);
  Window xwin = XWindowOf(hwnd);
  // Key events go to the X window that holds the input focus, so the keys are sent only after the
  // server reports the focus on this window.
  ASSERT_TRUE(PumpUntil([&] {
    Window focus;
    int revert;
    XGetInputFocus(dpy_, &focus, &revert);
    return focus == xwin;
  }));
  EXPECT_EQ(GetActiveWindow(), hwnd);
  Recorder::Get().Clear();
  struct Stroke {
    unsigned long keysym;
    BYTE vk;
  };
  const Stroke strokes[] = {{XK_a, 'A'}, {XK_F2, VK_F2}, {XK_Return, VK_RETURN}, {XK_Escape, VK_ESCAPE},
                            {XK_Left, VK_LEFT}, {XK_5, '5'}};
  for (const auto& s : strokes) {
    Key(s.keysym, true);
    Key(s.keysym, false);
  }
  // Each stroke is a press and a release, so one WM_KEYUP per stroke means all six arrived.
  // downs[i] is then matched against strokes[i] in order.
  ASSERT_TRUE(PumpUntil([&] { return Recorder::Get().Only(WM_KEYUP).size() == std::size(strokes); }));
  auto downs = Recorder::Get().Only(WM_KEYDOWN);
  ASSERT_EQ(downs.size(), std::size(strokes));
  for (size_t i = 0; i < std::size(strokes); ++i) {
    EXPECT_EQ(downs[i].wparam, strokes[i].vk) << i;
    EXPECT_EQ(downs[i].hwnd, hwnd);
  }
  // downs[4] is the XK_Left stroke, and bit 24 of a key message's lparam is the extended-key flag.
  EXPECT_TRUE(downs[4].lparam & (1 << 24));  // an arrow key is extended
  auto chars = Recorder::Get().Only(WM_CHAR);
  ASSERT_GE(chars.size(), 1u);
  // The virtual key for XK_a is 'A', but the character it gives without Shift is lowercase 'a'.
  EXPECT_EQ(chars[0].wparam, static_cast<WPARAM>('a'));

  // Shift held: the key is the same, the character is not; Alt makes system keys.
  Recorder::Get().Clear();
  Key(XK_Shift_L, true);
  Key(XK_b, true);
  Key(XK_b, false);
  Key(XK_Shift_L, false);
  Key(XK_Alt_L, true);
  Key(XK_x, true);
  Key(XK_x, false);
  Key(XK_Alt_L, false);
  // Two WM_SYSKEYDOWN are awaited: Alt itself (VK_MENU) and x pressed while Alt is held. The extra
  // 100 ms pump lets any trailing WM_CHAR arrive before counting.
  ASSERT_TRUE(PumpUntil([] { return Recorder::Get().Only(WM_SYSKEYDOWN).size() >= 2; }));
  ui::testing::PumpUntil([] { return false; }, 100);
  auto shifted = Recorder::Get().Only(WM_CHAR);
  // Only Shift+b is expected to yield a character, uppercase 'B'; Alt+x is expected to yield none.
  ASSERT_EQ(shifted.size(), 1u);
  EXPECT_EQ(shifted[0].wparam, static_cast<WPARAM>('B'));
  auto sys = Recorder::Get().Only(WM_SYSKEYDOWN);
  EXPECT_EQ(sys[0].wparam, static_cast<WPARAM>(VK_MENU));
  EXPECT_EQ(sys[1].wparam, static_cast<WPARAM>('X'));
}

TEST_F(Input, KeyboardGrabsDoNotDeactivateButAFocusElsewhereDoes) {
  HWND hwnd = Popup(500, 300, 80, 60);
  ShowAndWait(hwnd);
  Window xwin = XWindowOf(hwnd);
  ASSERT_TRUE(PumpUntil([&] {
    Window focus;
    int revert;
    XGetInputFocus(dpy_, &focus, &revert);
    return focus == xwin;
  }));
  Recorder::Get().Clear();

  // Another client grabs the keyboard for a moment (as a hot-key grab does).
  ASSERT_EQ(XGrabKeyboard(dpy_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
  XSync(dpy_, False);
  ui::testing::PumpUntil([] { return false; }, 200);
  XUngrabKeyboard(dpy_, CurrentTime);
  XSync(dpy_, False);
  ui::testing::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(GetActiveWindow(), hwnd);
  EXPECT_TRUE(Recorder::Get().Only(WM_ACTIVATE).empty());

  // The user turns to another application's window.
  XSetWindowAttributes a{};
  // override_redirect keeps any window manager from intercepting the map. The XSync after mapping
  // makes the window viewable before XSetInputFocus, which the server rejects for an unviewable
  // window.
  a.override_redirect = True;
  Window other = XCreateWindow(dpy_, root_, 0, 0, 50, 50, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect, &a);
  XMapRaised(dpy_, other);
  XSync(dpy_, False);
  XSetInputFocus(dpy_, other, RevertToParent, CurrentTime);
  XSync(dpy_, False);
  // When a window outside the core takes the focus, no window is left active and a WM_ACTIVATE
  // with WA_INACTIVE is sent.
  EXPECT_TRUE(PumpUntil([] { return GetActiveWindow() == nullptr; }));
  auto deactivations = Recorder::Get().Only(WM_ACTIVATE);
  ASSERT_FALSE(deactivations.empty());
  EXPECT_EQ(LOWORD(deactivations.back().wparam), WA_INACTIVE);

  // And back to ours through the server: the core follows.
  XSetInputFocus(dpy_, xwin, RevertToParent, CurrentTime);
  XSync(dpy_, False);
  EXPECT_TRUE(PumpUntil([&] { return GetActiveWindow() == hwnd; }));
  XDestroyWindow(dpy_, other);
  XSync(dpy_, False);
}

TEST_F(Input, FocusEventsOfAnEarlierActivationDoNotUndoALaterOne) {
  HWND a = Popup(100, 400, 60, 60);
  HWND b = Popup(200, 400, 60, 60);
  ShowAndWait(a);
  ShowAndWait(b);
  Window xb = XWindowOf(b);
  // Five rounds of alternating activations queue focus changes whose server events arrive after
  // the calls return; b is activated last.
  for (int round = 0; round < 5; ++round) {
    SetForegroundWindow(a);
    SetForegroundWindow(b);
  }
  ASSERT_TRUE(PumpUntil([&] {
    Window focus;
    int revert;
    XGetInputFocus(dpy_, &focus, &revert);
    return focus == xb;
  }));
  Recorder::Get().Clear();
  // Messages are cleared first, then the late FocusIn and FocusOut events of the earlier rounds
  // are let in. None of them may activate a again, so no WM_ACTIVATE at all is expected.
  ui::testing::PumpUntil([] { return false; }, 300);  // let the server's focus events arrive
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_TRUE(Recorder::Get().Only(WM_ACTIVATE).empty());
}

TEST(KeyMap, KeysymsGiveTheLayoutsVirtualKeysAndBack) {
  struct Case {
    unsigned long keysym;
    BYTE vk;
    UINT scan;
    bool extended;
    bool round_trip;  // KeysymOf(vk) gives the keysym back
  };
  // round_trip is false where several keysyms share one virtual key and KeysymOf gives another of
  // them back. XK_A and 'A' is one such case, since XK_a comes back; XK_Control_R and VK_CONTROL
  // is another, since XK_Control_L comes back. XK_eacute has no virtual key and gives 0.
  const Case cases[] = {
      {XK_a, 'A', 0, false, true},          {XK_A, 'A', 0, false, false},
      {XK_7, '7', 0, false, true},          {XK_F2, VK_F2, 0, false, true},
      {XK_F15, VK_F15, 0, false, true},     {XK_space, VK_SPACE, 0, false, true},
      {XK_Insert, VK_INSERT, 0, false, true}, {XK_KP_Insert, VK_INSERT, 82, false, false},
      {XK_KP_7, VK_NUMPAD0 + 7, 71, false, true}, {XK_KP_Enter, VK_RETURN, 28, true, false},
      {XK_Control_L, VK_CONTROL, 29, false, true}, {XK_Control_R, VK_CONTROL, 29, true, false},
      {XK_Alt_L, VK_MENU, 56, false, true},  {XK_ISO_Level3_Shift, VK_MENU, 56, true, false},
      {XK_Shift_R, VK_SHIFT, 54, false, false}, {XK_minus, VK_OEM_MINUS, 0, false, true},
      {XK_apostrophe, VK_OEM_7, 0, false, true}, {XK_eacute, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    ui::x11::VirtualKey k = ui::x11::VirtualKeyOf(c.keysym);
    EXPECT_EQ(k.vk, c.vk) << std::hex << c.keysym;
    EXPECT_EQ(k.scan, c.scan) << std::hex << c.keysym;
    EXPECT_EQ(k.extended, c.extended) << std::hex << c.keysym;
    if (c.round_trip) {
      EXPECT_EQ(ui::x11::KeysymOf(c.vk), c.keysym) << std::hex << c.keysym;
    }
  }
  // VK_RCONTROL maps back to XK_Control_R, although XK_Control_R itself gives VK_CONTROL. A
  // virtual key with no keysym, here 0xFF, gives 0.
  EXPECT_EQ(ui::x11::KeysymOf(VK_RCONTROL), static_cast<unsigned long>(XK_Control_R));
  EXPECT_EQ(ui::x11::KeysymOf(0xFF), 0u);
}

}  // namespace
}  // namespace x11test
