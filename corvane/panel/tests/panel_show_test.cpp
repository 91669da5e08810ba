// Bringing the panel up: the strip first, the port checked with message 116 and its Retry and
// Cancel, the page afterwards; and what a panel already on screen does.
#include <atomic>
#include <thread>

#include "panel_fixture.h"
#include "win32/testing.h"

namespace paneltest {
namespace {

constexpr const char* kCommError =
    "A communication error occurred.\nPlease check the following items :\n- Is the projector powered  on?\n"
    "- Is the cable connected correctly?\n- Does this application support the projector?";

struct Box {
  std::string text, caption;
  bool retry = false, cancel = false, exclamation = false;
  CRect panel;
  bool ready = true;
};

class PanelShow : public PanelTest {
 protected:
  // Answers the next message box with `button` after `before` ran, noting what it showed.
  void Answer(int button, std::function<void()> before = nullptr) {
    ui::testing::WhenModalIdle([this, button, before](HWND box) {
      char text[512] = {}, caption[64] = {};
      ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      ::GetWindowTextA(box, caption, sizeof caption);
      Box b{text, caption, ::GetDlgItem(box, IDRETRY) != nullptr, ::GetDlgItem(box, IDCANCEL) != nullptr,
            ::GetDlgItem(box, 20) != nullptr, WindowRect(), panel->ready != 0};
      boxes.push_back(b);
      if (before) before();
      ui::testing::ClickWindow(::GetDlgItem(box, button));
      return true;
    });
  }
  // What a second start of the program does to the running panel.
  void SecondStart() {
    ::ShowWindow(hwnd, SW_SHOW);
    ::SetForegroundWindow(hwnd);
    ::PostMessageA(hwnd, WM_TRAYNOTIFY, 0, WM_LBUTTONDBLCLK);
    ASSERT_TRUE(ui::testing::PumpUntil([&] { return panel->ready && ::GetLastActivePopup(hwnd) == hwnd; }, 10000));
    ui::testing::PumpMessages();
  }
  std::vector<Box> boxes;
};

TEST_F(PanelShow, UnpluggedProjectorGives116AndCancelLeavesTheStrip) {
  Settings("WindowPosX=2000\nWindowPosY=-50\nStyle=2");
  Create();
  Answer(IDCANCEL);
  SecondStart();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kCommError);
  EXPECT_EQ(boxes[0].caption, "Corvane");
  EXPECT_TRUE(boxes[0].retry && boxes[0].cancel && boxes[0].exclamation);
  EXPECT_FALSE(boxes[0].ready) << "an operation is running while the box is up";
  EXPECT_EQ(boxes[0].panel.Size(), CSize(199, 32)) << "the strip alone during the check";

  EXPECT_TRUE(::IsWindowVisible(hwnd));
  EXPECT_EQ(panel->page, nullptr);
  EXPECT_EQ(panel->ready, 1);
  EXPECT_EQ(WindowRect(), CRect(825, 0, 1024, 32)) << "the stored place is clamped into the work area";
  EXPECT_EQ(panel->posX, 825);
  EXPECT_FALSE(App().comm.IsOpen());
  ui::Image strip = Capture();
  EXPECT_EQ(strip.pixels, Render(IDB_STRIP).pixels);
}

TEST_F(PanelShow, RetryAfterPluggingInConnectsAndChecksThePower) {
  Settings("Style=2");
  Create();
  std::unique_ptr<PtyProjector> com1;
  const std::vector<std::string> answers = {"PWR=01\r:",  "BRIGHT=32\r:",    "CONTRAST=32\r:",  "VOL=0A\r:",
                                            "SHARP=08\r:", "HKEYSTONE=1E\r:", "VKEYSTONE=1E\r:"};
  Answer(IDRETRY, [&] { com1 = std::make_unique<PtyProjector>(dir_ + "/dosdevices", 1, answers); });
  Answer(IDCANCEL);  // a second box would be a fault
  SecondStart();
  EXPECT_EQ(boxes.size(), 1u);
  ASSERT_TRUE(com1);
  // The adjustment page comes back through OnAdjust, which asks the projector again.
  EXPECT_EQ(com1->Lines(), (std::vector<std::string>{"PWR?", "BRIGHT?", "CONTRAST?", "VOL?", "SHARP?", "HKEYSTONE?",
                                                     "VKEYSTONE?"}));
  EXPECT_TRUE(App().comm.IsOpen());
  EXPECT_EQ(panel->ready, 1);
  EXPECT_EQ(panel->page, &panel->adjustPage);
  EXPECT_EQ(WindowRect().Size(), CSize(199, 129));
}

TEST_F(PanelShow, SilentProjectorGives116AfterTwoSecondsAndCancelKeepsThePortOpen) {
  auto com1 = Port(1, "");
  std::atomic<bool> answered{false};
  std::thread clock([&] {  // the answer times, the start-up search's too, pass on the ticks
    while (!answered) {
      win32::testing::AdvanceTicks(500);
      Sleep(20);
    }
  });
  Create();
  Answer(IDCANCEL, [&] { answered = true; });
  SecondStart();
  answered = true;
  clock.join();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kCommError);
  EXPECT_TRUE(App().comm.IsOpen()) << "Cancel after the question leaves the port open";
  EXPECT_EQ(panel->ready, 1);
}

TEST_F(PanelShow, PanelOnScreenComesBackWithoutTraffic) {
  auto com1 = Port(1, "PWR=01\r:");
  Create();
  com1.reset();
  com1 = Port(1, "PWR=01\r:");  // a fresh peer: the start-up search is not counted
  SecondStart();
  ASSERT_EQ(com1->Lines().size(), 1u);
  panel->SelectPage(&panel->imagePage);
  panel->ApplyPlacement();

  // Still focused since it came up (the shortcut): the channel is connected already, so the
  // port is not checked again; the page comes back through its operation, which asks again.
  panel->ShowPanel();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(com1->Lines(), (std::vector<std::string>{"PWR?", "IMAGE?"}));
  EXPECT_EQ(panel->page, &panel->imagePage);
  EXPECT_EQ(panel->ready, 1);

  // Another window took the focus since: the page comes back as it was.
  panel->SelectPage(&panel->imagePage);
  panel->ApplyPlacement();
  HWND other = ::CreateWindowExA(0, "STATIC", "other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
  ::SetForegroundWindow(other);
  ui::testing::PumpMessages();
  EXPECT_EQ(panel->justShown, 0);
  panel->ShowPanel();
  EXPECT_EQ(panel->page, &panel->imagePage);
  EXPECT_EQ(WindowRect().Size(), CSize(199, 129));
  EXPECT_EQ(com1->Lines().size(), 2u) << "no traffic";
  EXPECT_EQ(::GetForegroundWindow(), hwnd);
  ::DestroyWindow(other);
}

}  // namespace
}  // namespace paneltest
