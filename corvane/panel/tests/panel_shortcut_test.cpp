// The shortcut: keys typed into other applications reach the panel through the keyboard hook;
// the chosen one is swallowed and brings the panel up, everything else goes on.
#include <atomic>
#include <thread>

#include "panel_fixture.h"
#include "win32/testing.h"

namespace paneltest {
namespace {

class PanelShortcut : public PanelTest {
 protected:
  // One key transition typed into another application: the hook's verdict (true: swallowed),
  // given on the desktop's thread while this thread runs the panel.
  bool Type(BYTE vk, bool down) {
    std::atomic<int> verdict{-1};
    std::thread desk([&] { verdict = ui::input::DesktopKey(vk, down) ? 1 : 0; });
    bool answered = ui::testing::PumpUntil([&] { return verdict >= 0; }, 10000);
    desk.join();
    EXPECT_TRUE(answered);
    ui::testing::PumpMessages();
    return verdict == 1;
  }
};

TEST_F(PanelShortcut, EachShortcutMatchesItsKeysOnly) {
  PtyProjector com1(dir_ + "/dosdevices", 1, "PWR=01\r:");
  struct Key {
    BYTE vk;
    bool down;
    bool swallowed;
  };
  const struct {
    int shortcut;
    std::vector<Key> keys;
    bool shown;
  } cases[] = {
      {1, {{VK_F2, true, true}, {VK_F2, true, true}, {VK_F2, false, false}}, true},  // with auto-repeat
      {1, {{VK_SHIFT, true, false}, {VK_F2, true, true}, {VK_F2, false, false}, {VK_SHIFT, false, false}}, true},
      {1, {{VK_F3, true, false}, {VK_F3, false, false}}, false},
      {2, {{'W', true, false}, {'W', false, false}}, false},
      {2, {{VK_CONTROL, true, false}, {'W', true, true}, {'W', false, false}, {VK_CONTROL, false, false}}, true},
      {3, {{VK_CONTROL, true, false}, {VK_SPACE, true, true}, {VK_SPACE, false, false}}, true},
      {3, {{VK_CONTROL, true, false}, {VK_CONTROL, false, false}, {VK_SPACE, true, false}}, false},
      {4, {{VK_MENU, true, false}, {VK_CONTROL, true, false}, {VK_CONTROL, false, false}, {VK_MENU, false, false}},
       false},  // Alt first, then Ctrl: nothing
      {4, {{VK_CONTROL, true, false}, {VK_MENU, true, true}, {VK_MENU, false, false}, {VK_CONTROL, false, false}},
       true},
      {5, {{VK_INSERT, true, false}, {VK_MENU, true, false}, {VK_INSERT, true, true}, {VK_MENU, false, false}}, true},
      {0, {{VK_F2, true, false}, {VK_F2, false, false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("shortcut " + std::to_string(c.shortcut) + ", keys from " + std::to_string(c.keys[0].vk));
    Settings("ShortCut=" + std::to_string(c.shortcut));
    Create();
    EXPECT_EQ(HookTarget(), c.shortcut ? hwnd : nullptr);
    for (const Key& k : c.keys) EXPECT_EQ(Type(k.vk, k.down), k.swallowed) << int{k.vk} << (k.down ? " down" : " up");
    EXPECT_EQ(::IsWindowVisible(hwnd) != FALSE, c.shown);
    if (c.shown) {
      EXPECT_TRUE(panel->ready);
      EXPECT_EQ(::GetForegroundWindow(), hwnd);
      EXPECT_FALSE(::GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) << "raised, not left topmost";
    }
    Destroy();
  }
}

// The chosen entry's combinations are claimed on the desktop beside the hook (another program
// cannot have them meanwhile) and given back with it, also at the panel's end.
TEST_F(PanelShortcut, ShortcutClaimsItsCombinationsWhileOn) {
  PtyProjector com1(dir_ + "/dosdevices", 1, "PWR=01\r:");
  const struct {
    int shortcut;
    UINT modifiers;
    UINT vk;
  } cases[] = {{1, 0, VK_F2},           {1, MOD_CONTROL | MOD_SHIFT, VK_F2}, {2, MOD_CONTROL, 'W'},
               {3, MOD_CONTROL, VK_SPACE}, {4, MOD_CONTROL, VK_MENU},          {5, MOD_ALT, VK_INSERT}};
  for (const auto& c : cases) {
    SCOPED_TRACE("shortcut " + std::to_string(c.shortcut));
    Settings("ShortCut=" + std::to_string(c.shortcut));
    Create();
    EXPECT_FALSE(::RegisterHotKey(nullptr, 99, c.modifiers, c.vk));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_HOTKEY_ALREADY_REGISTERED});
    panel->ApplyShortcut(0);
    EXPECT_TRUE(::RegisterHotKey(nullptr, 99, c.modifiers, c.vk));
    EXPECT_TRUE(::UnregisterHotKey(nullptr, 99));
    panel->ApplyShortcut(c.shortcut);
    Destroy();
    EXPECT_TRUE(::RegisterHotKey(nullptr, 99, c.modifiers, c.vk)) << "given back at the end";
    EXPECT_TRUE(::UnregisterHotKey(nullptr, 99));
  }
}

// The hook gets its answer before the panel checks the projector, however long that takes: the
// check of a silent projector ends only after its answer time, which the desk moves on only
// once it has its verdict, so a late answer would still be missing when message 116 comes up.
// A shortcut that comes while that box waits for the user is answered at once too.
TEST_F(PanelShortcut, AnswerComesBeforeASlowPortCheck) {
  PtyProjector com1(dir_ + "/dosdevices", 1, {"PWR=01\r:"}, "");  // answers the start-up search only
  Settings("ShortCut=1\nCommPort=1");
  Create();
  std::atomic<int> verdict{-1};
  int verdictAtBox = -1, repeatVerdict = -1;
  ui::testing::WhenModalIdle([&](HWND box) {
    verdictAtBox = verdict;
    repeatVerdict = Type(VK_F2, true) ? 1 : 0;
    ::PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
    return true;
  });
  std::thread desk([&] {
    verdict = ui::input::DesktopKey(VK_F2, true) ? 1 : 0;
    win32::testing::AdvanceTicks(2500);
  });
  ASSERT_TRUE(ui::testing::PumpUntil([&] { return verdict >= 0 && repeatVerdict >= 0 && panel->ready; }, 20000));
  desk.join();
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(verdictAtBox, 1) << "answered while the panel still checked the projector";
  EXPECT_EQ(repeatVerdict, 1);
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  EXPECT_EQ(com1.Lines().size(), 2u) << "the search's and the check's PWR?, none for the repeat";
}

}  // namespace
}  // namespace paneltest
