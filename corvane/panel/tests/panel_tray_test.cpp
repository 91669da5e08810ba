// The tray icon in the headless notification area: a double click brings the panel up, the
// right click opens the menu (or brings a running dialog forward), and "E&xit" ends the program;
// the same menu as a desktop that draws it itself shows it, and a choice made there.
#include "panel_fixture.h"
#include "win32/testing.h"

namespace paneltest {
namespace {

class PanelTray : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    com1 = Port(1, "PWR=01\r:");
  }
  void TearDown() override {
    PanelTest::TearDown();
    com1.reset();
  }
  // The menu window while the tray menu runs, and its owner.
  static HWND Menu() { return ::FindWindowA("#32768", nullptr); }
  // A click on the first or the last entry of the open menu.
  static void ChooseEntry(HWND menu, bool first) {
    RECT r;
    ::GetWindowRect(menu, &r);
    int y = first ? r.top + 3 + 8 : r.bottom - 3 - 8;
    ui::testing::Click(r.left + 30, y);
  }
  // Right click on the icon; `inside` runs while the menu is open.
  void RightClick(std::function<void(HWND menu)> inside) {
    ui::testing::WhenModalIdle([inside](HWND modal) {
      inside(modal);
      return true;
    });
    ASSERT_TRUE(ui::testing::TrayClick(hwnd, kTrayIconId, ui::input::Button::Right));
    ui::testing::PumpMessages();
  }
  std::unique_ptr<PtyProjector> com1;
};

TEST_F(PanelTray, IconIsInTheNotificationAreaAndADoubleClickBringsThePanelUp) {
  Create();
  RECT icon;
  ASSERT_TRUE(ui::testing::TrayIconRect(hwnd, kTrayIconId, &icon));
  EXPECT_GE(icon.top, 738) << "in the task bar";
  ui::Image screen;
  ASSERT_TRUE(ui::CaptureScreen(&screen));
  ui::WritePng(screen, OutputPath("tray-notification-area.png"));
  EXPECT_GT(ui::testing::CountNot(screen, icon, ui::Rgb(192, 192, 192)), 100) << "the icon is drawn";

  // Single clicks of either button other than the right one do nothing.
  ASSERT_TRUE(ui::testing::TrayClick(hwnd, kTrayIconId));
  win32::testing::AdvanceTicks(1000);  // no double click with the next one
  ASSERT_TRUE(ui::testing::TrayClick(hwnd, kTrayIconId, ui::input::Button::Middle));
  ui::testing::PumpMessages();
  EXPECT_FALSE(::IsWindowVisible(hwnd));

  const size_t searched = com1->Lines().size();
  ASSERT_TRUE(ui::testing::TrayDoubleClick(hwnd, kTrayIconId));
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return ::IsWindowVisible(hwnd) && panel->ready; }, 10000));
  EXPECT_EQ(com1->Lines().size(), searched + 1) << "the port check of a panel that comes up";
  EXPECT_EQ(::GetForegroundWindow(), hwnd);
}

TEST_F(PanelTray, MenuOwnedByAnInvisibleWindowDisplaysThePanelOrGoesAwayUnused) {
  Create();
  struct Seen {
    std::vector<std::string> entries;
    HWND owner = nullptr;
    bool ownerVisible = true;
    std::string ownerTitle = "?";
    UINT ownerStyles = 0;
    HWND foreground = nullptr;
  } seen;
  // A click outside the menu closes it with no command.
  RightClick([&](HWND menu) {
    EXPECT_EQ(menu, Menu());
    HMENU loaded = ::LoadMenuA(nullptr, MAKEINTRESOURCEA(IDR_TRAY_MENU));
    for (int i = 0; i < ::GetMenuItemCount(::GetSubMenu(loaded, 0)); ++i) {
      char text[64] = {};
      ::GetMenuStringA(::GetSubMenu(loaded, 0), static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      seen.entries.push_back(text);
    }
    ::DestroyMenu(loaded);
    seen.owner = ::GetWindow(menu, GW_OWNER);
    seen.ownerVisible = ::IsWindowVisible(seen.owner);
    char title[16] = "x";
    ::GetWindowTextA(seen.owner, title, sizeof title);
    seen.ownerTitle = title;
    seen.ownerStyles = static_cast<UINT>(::GetClassLongA(seen.owner, GCL_STYLE));
    seen.foreground = ::GetForegroundWindow();
    ui::Image screen;
    ui::CaptureScreen(&screen);
    ui::WritePng(screen, OutputPath("tray-menu.png"));
    ui::testing::Click(300, 300);
  });
  EXPECT_EQ(seen.entries, (std::vector<std::string>{"&Display Tessaro", "E&xit"}));
  ASSERT_NE(seen.owner, nullptr);
  EXPECT_NE(seen.owner, hwnd);
  EXPECT_FALSE(seen.ownerVisible);
  EXPECT_EQ(seen.ownerTitle, "");
  EXPECT_EQ(seen.ownerStyles, UINT{CS_NOCLOSE | CS_PARENTDC | CS_BYTEALIGNWINDOW});
  EXPECT_EQ(seen.foreground, seen.owner);
  EXPECT_FALSE(::IsWindow(seen.owner)) << "the owner goes with the menu";
  EXPECT_EQ(Menu(), nullptr);
  EXPECT_FALSE(::IsWindowVisible(hwnd));

  RightClick([&](HWND menu) { ChooseEntry(menu, true); });
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return ::IsWindowVisible(hwnd) && panel->ready; }, 10000));
  EXPECT_EQ(com1->Lines().back(), "PWR?");
  EXPECT_TRUE(::IsWindow(hwnd));
}

// While an operation waits for the user (here the settings dialog), a right click brings that
// dialog to the front instead of opening the menu.
TEST_F(PanelTray, RightClickWhileADialogIsOpenBringsTheDialogForward) {
  Create();
  ShowQuietly();
  HWND other = ::CreateWindowExA(0, "STATIC", "other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
  HWND dialog = nullptr, before = nullptr, after = nullptr;
  bool menuShown = true;
  int readyThen = 1;
  ui::testing::WhenModalIdle([&](HWND modal) {
    dialog = modal;
    readyThen = panel->ready;
    ::ShowWindow(hwnd, SW_HIDE);  // the panel too comes back
    ::SetForegroundWindow(other);
    before = ::GetForegroundWindow();
    ui::testing::TrayClick(hwnd, kTrayIconId, ui::input::Button::Right);
    ui::testing::PumpMessages();
    after = ::GetForegroundWindow();
    menuShown = Menu() != nullptr;
    ::PostMessageA(modal, WM_COMMAND, IDCANCEL, 0);
    return true;
  });
  panel->OnSettings();
  EXPECT_EQ(readyThen, 0);
  EXPECT_EQ(before, other);
  EXPECT_EQ(after, dialog);
  EXPECT_FALSE(menuShown);
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  ::DestroyWindow(other);
}

TEST_F(PanelTray, ExitSavesPlaceAndPageRemovesHookAndIconAndQuits) {
  Settings("ShortCut=1");
  Create();
  ASSERT_EQ(HookTarget(), hwnd);
  panel->SelectPage(&panel->adjustPage);
  panel->posX = 123;
  panel->posY = 45;
  RightClick([&](HWND menu) { ChooseEntry(menu, false); });
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(Stored("Style"), 2);
  EXPECT_EQ(Stored("WindowPosX"), 123);
  EXPECT_EQ(Stored("WindowPosY"), 45);
  EXPECT_EQ(HookTarget(), nullptr);
  EXPECT_FALSE(ui::testing::TrayIconRect(hwnd, kTrayIconId, nullptr));
  MSG quit;
  ASSERT_TRUE(::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(quit.wParam, 0u);
}

// Desktops that draw the icon's menu themselves get the tray menu's own entries; a choice there
// runs the panel's menu code without showing our menu: "E&xit" ends the program, and while a
// dialog runs the dialog comes forward instead.
TEST_F(PanelTray, MenuDrawnByTheDesktopHasTheTrayMenusEntriesAndItsChoiceRunsTheMenuCode) {
  Create();
  const auto items = ui::TrayMenuItems(hwnd, kTrayIconId);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "&Display Tessaro");
  EXPECT_EQ(items[0].command, static_cast<UINT>(ID_TRAY_DISPLAY));
  EXPECT_EQ(items[1].text, "E&xit");
  EXPECT_EQ(items[1].command, static_cast<UINT>(ID_TRAY_EXIT));

  ShowQuietly();
  bool menuShown = true, alive = false;
  ui::testing::WhenModalIdle([&](HWND modal) {
    ui::input::TrayMenuChoice(hwnd, kTrayIconId, ID_TRAY_EXIT);
    ui::testing::PumpMessages();
    menuShown = Menu() != nullptr;
    alive = ::IsWindow(hwnd) != FALSE;
    ::PostMessageA(modal, WM_COMMAND, IDCANCEL, 0);
    return true;
  });
  panel->OnSettings();
  EXPECT_FALSE(menuShown);
  EXPECT_TRUE(alive) << "busy: the dialog came forward instead";

  ui::input::TrayMenuChoice(hwnd, kTrayIconId, ID_TRAY_EXIT);
  ui::testing::PumpMessages();
  EXPECT_FALSE(::IsWindow(hwnd)) << "Exit ends the panel";
  MSG quit;
  ASSERT_TRUE(::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
}  // namespace paneltest
