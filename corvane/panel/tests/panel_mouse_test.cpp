// The panel under the mouse and keys: where it can be dragged, the pressed look, what a release
// does, the repeat timer, and the keys a dialog would close on.
#include <thread>

#include "panel_fixture.h"
#include "win32/testing.h"

namespace paneltest {
namespace {

using ui::testing::MouseDown;
using ui::testing::MouseMove;
using ui::testing::MouseUp;

class PanelMouse : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    Settings("WindowPosX=400\nWindowPosY=300");
    Create();
    ShowQuietly();
  }
  LRESULT HitTest(int x, int y) {
    POINT s = Screen(x, y);
    return ::SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(s.x, s.y));
  }
  void Down(POINT client) {
    POINT s = Screen(client.x, client.y);
    MouseMove(s.x, s.y);
    MouseDown(s.x, s.y);
    ui::testing::PumpMessages();
  }
  void Up(POINT client) {
    POINT s = Screen(client.x, client.y);
    MouseUp(s.x, s.y);
    ui::testing::PumpMessages();
  }
  // A drag by the left button from a client point, fed from another thread while the press's
  // move loop runs on this one.
  void Drag(POINT client, int dx, int dy) {
    POINT s = Screen(client.x, client.y);
    std::thread user([&] {
      for (int i = 0; i < 500 && ::GetCapture() != hwnd; ++i) Sleep(10);
      MouseMove(s.x + dx / 2, s.y + dy / 2);
      MouseMove(s.x + dx, s.y + dy);
      MouseUp(s.x + dx, s.y + dy);
    });
    MouseMove(s.x, s.y);
    MouseDown(s.x, s.y);
    ui::testing::PumpUntil([&] { return ::GetCapture() == nullptr && !(::GetAsyncKeyState(VK_LBUTTON) & 0x8000); },
                           5000);
    user.join();
    ui::testing::PumpMessages();
  }
};

TEST_F(PanelMouse, ButtonsAreClientAndTheRestOfTheStripIsADragArea) {
  for (const RECT* r : {&kSettingsButton, &kAdjustButton, &kImageButton, &kComputerButton, &kVideoButton, &kMuteButton,
                        &kPowerButton, &kHideButton}) {
    EXPECT_EQ(HitTest(r->left, r->top), HTCLIENT) << r->left;
    EXPECT_EQ(HitTest(r->right - 1, r->bottom - 1), HTCLIENT) << r->left;
  }
  const POINT drag[] = {{0, 0}, {72, 16}, {180, 24}, {165, 20}, {198, 31}, {27, 16}, {160, 16}};
  for (POINT p : drag) EXPECT_EQ(HitTest(p.x, p.y), HTCAPTION) << p.x << "," << p.y;

  // Below the strip: nothing without a page, a drag area where a page has no active button.
  panel->adjustSupported[kSharpness] = 0;  // greyed: the projector did not acknowledge it
  panel->SelectPage(&panel->adjustPage);
  panel->ApplyPlacement();
  POINT control = Centre(kAdjustItems[kSharpness].increase);
  EXPECT_EQ(HitTest(control.x, control.y), HTCAPTION);
  control = Centre(kAdjustItems[kBrightness].increase);
  EXPECT_EQ(HitTest(control.x, control.y), HTCLIENT);
  EXPECT_EQ(HitTest(5, 120), HTCAPTION);
  panel->SelectPage(nullptr);
  panel->ApplyPlacement();
  panel->MoveWindow(400, 300, 199, 129);  // taller than the strip: the part below is no one's
  EXPECT_EQ(HitTest(5, 60), HTNOWHERE);
}

TEST_F(PanelMouse, PressedLookIsAShiftedCopyInAFrameAndLeavingTheButtonTakesItAway) {
  ui::Image up = Capture();
  const RECT& r = kMuteButton;
  Down(Centre(r));
  ui::Image down = Capture();
  SavePicture(down, "panel-pressed-mute");
  for (LONG x = r.left; x < r.right - 1; ++x) EXPECT_EQ(down.At(x, r.top), 0x808080u) << x;
  for (LONG y = r.top; y < r.bottom - 1; ++y) EXPECT_EQ(down.At(r.left, y), 0x808080u) << y;
  for (LONG x = r.left; x < r.right; ++x) EXPECT_EQ(down.At(x, r.bottom - 1), 0xFFFFFFu) << x;
  for (LONG y = r.top; y < r.bottom; ++y) EXPECT_EQ(down.At(r.right - 1, y), 0xFFFFFFu) << y;
  int shifted = 0;
  for (LONG y = r.top + 2; y < r.bottom - 1; ++y)
    for (LONG x = r.left + 2; x < r.right - 1; ++x) shifted += down.At(x, y) == up.At(x - 1, y - 1);
  EXPECT_EQ(shifted, (r.right - r.left - 3) * (r.bottom - r.top - 3));
  EXPECT_EQ(panel->pressed, &kMuteButton);
  EXPECT_EQ(::GetCapture(), hwnd);

  MouseMove(Screen(72, 16).x, Screen(72, 16).y);  // off the button, still held
  ui::testing::PumpMessages();
  EXPECT_EQ(panel->pressed, nullptr);
  EXPECT_EQ(::GetCapture(), nullptr);
  EXPECT_EQ(Capture().pixels, up.pixels);
  Up(POINT{72, 16});
  EXPECT_TRUE(::IsWindowVisible(hwnd));
}

TEST_F(PanelMouse, OnlyAReleaseOnThePressedButtonActs) {
  ui::Image up = Capture();
  Down(Centre(kHideButton));
  Up(POINT{150, 16});  // released on the power button: no move came in between
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  EXPECT_EQ(panel->pressed, nullptr);
  EXPECT_EQ(Capture().pixels, up.pixels) << "the look is restored";

  auto com1 = Port(1, "PWR=01\r:");
  ASSERT_EQ(App().comm.Connect(1), 0);
  Down(Centre(kHideButton));
  Up(POINT{kHideButton.right - 1, kHideButton.bottom - 1});
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  EXPECT_FALSE(App().comm.IsOpen()) << "hiding disconnects";
  EXPECT_EQ(panel->justShown, 0);
  EXPECT_EQ(panel->ready, 1);
}

TEST_F(PanelMouse, HeldButtonRepeatsOnlyWithTheAdjustmentPageAndOnlyOnRelease) {
  panel->SelectPage(&panel->adjustPage);
  ShowQuietly();
  // A strip button held while the adjustment page is up runs the repeat timer; the action
  // still waits for the release.
  Down(Centre(kHideButton));
  for (int tick = 0; tick < 3; ++tick) {
    win32::testing::AdvanceTicks(kRepeatMs);
    ui::testing::PumpMessages();
    EXPECT_EQ(panel->pressed, &kHideButton) << tick;
    EXPECT_EQ(::GetCapture(), hwnd) << tick;
    EXPECT_TRUE(::IsWindowVisible(hwnd)) << tick;
  }
  Up(Centre(kHideButton));
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  EXPECT_FALSE(::KillTimer(hwnd, kRepeatTimer)) << "the release stops the timer";

  // The mute button's releases below reach a projector that answers them.
  auto com1 = Port(1, "MUTE=OFF\r:");
  ASSERT_EQ(App().comm.Connect(1), 0);

  const struct {
    CPanelPage* page;
    bool doubleClick;
    bool timer;
  } cases[] = {
      {&panel->adjustPage, false, true},
      {&panel->adjustPage, true, false},  // a double click never starts it
      {nullptr, false, false},
      {&panel->imagePage, false, false},
  };
  for (const auto& c : cases) {
    panel->SelectPage(c.page);
    ShowQuietly();
    POINT mute = Centre(kMuteButton);
    win32::testing::AdvanceTicks(::GetDoubleClickTime() + 1);  // no click of the case before counts
    if (c.doubleClick) {
      Down(mute);
      Up(mute);
    }
    Down(mute);
    EXPECT_EQ(::KillTimer(hwnd, kRepeatTimer) != FALSE, c.timer) << c.page << " " << c.doubleClick;
    Up(mute);
  }

  // Leaving the held button ends the repeat.
  panel->SelectPage(&panel->adjustPage);
  Down(Centre(kMuteButton));
  MouseMove(Screen(72, 16).x, Screen(72, 16).y);
  ui::testing::PumpMessages();
  EXPECT_FALSE(::KillTimer(hwnd, kRepeatTimer));
  Up(POINT{72, 16});
}

TEST_F(PanelMouse, DraggingByTheStripOrAPageMovesThePositionSavedAtTheEnd) {
  Drag(POINT{180, 24}, -100, -50);  // the logo under the cross
  EXPECT_EQ(WindowRect().TopLeft(), CPoint(300, 250));
  EXPECT_EQ(panel->posX, 300);
  EXPECT_EQ(panel->posY, 250);

  panel->adjustSupported[kSharpness] = 0;
  panel->SelectPage(&panel->adjustPage);
  panel->ApplyPlacement();
  Drag(Centre(kAdjustItems[kSharpness].increase), 40, 30);  // a greyed control
  EXPECT_EQ(WindowRect().TopLeft(), CPoint(340, 280));
  Destroy();
  EXPECT_EQ(Stored("WindowPosX"), 340);
  EXPECT_EQ(Stored("WindowPosY"), 280);
  EXPECT_EQ(Stored("Style"), 2);
}

TEST_F(PanelMouse, EnterEscAndCloseDoNothing) {
  panel->SetForegroundWindow();
  ASSERT_EQ(::GetFocus(), hwnd);
  for (BYTE key : {VK_RETURN, VK_ESCAPE}) {
    ui::testing::KeyStroke(key);
    MSG m;
    while (::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      // The program's loop: the dialog's keyboard handling comes first.
      if (AfxGetApp()->PreTranslateMessage(&m)) continue;
      ::TranslateMessage(&m);
      ::DispatchMessageA(&m);
    }
  }
  ::SendMessageA(hwnd, WM_COMMAND, IDOK, 0);
  ::SendMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
  ::SendMessageA(hwnd, WM_CLOSE, 0, 0);
  ui::testing::PumpMessages();
  EXPECT_TRUE(::IsWindow(hwnd));
  EXPECT_TRUE(::IsWindowVisible(hwnd));
}

}  // namespace
}  // namespace paneltest
