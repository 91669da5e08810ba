// The panel's start: what it reads from the settings, where it comes up, the port search.
#include "panel_fixture.h"

namespace paneltest {
namespace {

using PanelStart = PanelTest;

TEST_F(PanelStart, FirstStartWithoutSettingsProbesFromCom1AndComesUpHiddenInTheCorner) {
  auto com1 = Port(1, "ERR\r:");   // answers, but refuses: not a projector that answers "PWR?"
  auto com3 = Port(3, "PWR=00\r:");
  Create();
  EXPECT_EQ(com1->Lines(), std::vector<std::string>{"PWR?"});
  EXPECT_EQ(com3->Lines(), std::vector<std::string>{"PWR?"});
  EXPECT_EQ(Stored("CommPort"), 3);
  EXPECT_FALSE(App().comm.IsOpen()) << "the search leaves the port closed";

  EXPECT_FALSE(::IsWindowVisible(hwnd));
  char title[32];
  ::GetWindowTextA(hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Corvane");
  EXPECT_EQ(::FindWindowA("#32770", "Corvane"), hwnd);
  EXPECT_TRUE(panel->GetExStyle() & WS_EX_TOOLWINDOW);
  EXPECT_EQ(panel->page, nullptr);
  EXPECT_EQ(panel->shortcut, 0);
  EXPECT_EQ(HookTarget(), nullptr);
  EXPECT_EQ(WindowRect(), CRect(1024 - 199, 738 - 32, 1024, 738));
  EXPECT_EQ(panel->posX, 1024 - 199);
  EXPECT_EQ(panel->posY, 738 - 32);
}

TEST_F(PanelStart, StoredSettingsAndTheirOutOfRangeValues) {
  const struct {
    const char* settings;
    int x, y;
    int style;  // the page: 1 none, 2 adjustment, 3 image
    int shortcut;
  } cases[] = {
      {"WindowPosX=-1\nWindowPosY=300", 825, 706, 1, 0},  // one coordinate missing: the corner
      {"WindowPosX=100\nWindowPosY=200\nShortCut=7\nStyle=0", 100, 200, 1, 0},
      {"WindowPosX=100\nWindowPosY=200\nShortCut=2\nStyle=2", 100, 200, 2, 2},
      {"WindowPosX=40\nWindowPosY=50\nShortCut=-3\nStyle=3", 40, 50, 3, 0},
      {"WindowPosX=40\nWindowPosY=50\nShortCut=5\nStyle=4", 40, 50, 1, 5},
      {"WindowPosX=40\nWindowPosY=50\nShortCut=6", 40, 50, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Settings(c.settings);
    Create();
    EXPECT_EQ(panel->posX, c.x);
    EXPECT_EQ(panel->posY, c.y);
    CPanelPage* expected = c.style == 2 ? static_cast<CPanelPage*>(&panel->adjustPage)
                           : c.style == 3 ? &panel->imagePage
                                          : nullptr;
    EXPECT_EQ(panel->page, expected);
    int height = expected ? 129 : 32;
    EXPECT_EQ(WindowRect(), CRect(c.x, c.y, c.x + 199, c.y + height));
    EXPECT_EQ(panel->shortcut, c.shortcut);
    EXPECT_EQ(HookTarget(), c.shortcut ? hwnd : nullptr);
    Destroy();
    EXPECT_EQ(Stored("Style"), c.style) << "the page is stored again at the end";
    EXPECT_EQ(HookTarget(), nullptr);
  }
}

// Default corners for each edge of the task bar.
class DefaultCorner : public PanelTest, public ::testing::WithParamInterface<std::pair<ui::Edge, POINT>> {
 protected:
  void UseScreen() override { ui::testing::UseHeadless(1024, 768, GetParam().first, 30); }
};

TEST_P(DefaultCorner, FollowsTheTaskBar) {
  Create();
  EXPECT_EQ(panel->posX, GetParam().second.x);
  EXPECT_EQ(panel->posY, GetParam().second.y);
}

INSTANTIATE_TEST_SUITE_P(TaskBar, DefaultCorner,
                         ::testing::Values(std::make_pair(ui::Edge::Bottom, POINT{1024 - 199, 738 - 32}),
                                           std::make_pair(ui::Edge::Top, POINT{1024 - 199, 30}),
                                           std::make_pair(ui::Edge::Left, POINT{30, 768 - 32}),
                                           std::make_pair(ui::Edge::Right, POINT{994 - 199, 768 - 32})));

TEST_F(PanelStart, PageStoredNearTheBottomIsLiftedAndCollapsesToTheStoredPlace) {
  Settings("WindowPosX=300\nWindowPosY=700\nStyle=2");
  Create();
  EXPECT_EQ(WindowRect(), CRect(300, 738 - 129, 499, 738)) << "the whole page inside the work area";
  EXPECT_EQ(panel->posY, 700) << "the stored place is kept";
  panel->SelectPage(nullptr);
  panel->ApplyPlacement();
  EXPECT_EQ(WindowRect(), CRect(300, 700, 499, 732));
  Destroy();
  EXPECT_EQ(Stored("WindowPosY"), 700);
  EXPECT_EQ(Stored("Style"), 1);
}

}  // namespace
}  // namespace paneltest
