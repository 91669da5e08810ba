// The panel's projector operations against the simulated projector, clicked with the mouse:
// the command lines the projector receives, the messages the user sees and answers, and what
// the panel keeps (source, support flags, page). Exact time-outs against a silent peer by
// moving the tick clock; the adjustment page's controls pressed, held and released.
#include <atomic>
#include <functional>
#include <thread>

#include "SourceTable.h"
#include "panel_fixture.h"
#include "sim_projector.h"
#include "win32/testing.h"

namespace paneltest {
namespace {

using simtest::SimProjector;
using Lines = std::vector<std::string>;

constexpr const char* kCommError =
    "A communication error occurred.\nPlease check the following items :\n- Is the projector powered  on?\n"
    "- Is the cable connected correctly?\n- Does this application support the projector?";
constexpr const char* kNotSupported = "Please check if this function is supported on the projector.";

// What a modal window that came up was: "116", "144", "power-off", or its text; with a fault
// noted when its buttons or icon are not the ones it must have.
std::string Identify(HWND modal) {
  if (::GetDlgItem(modal, IDC_POWER_ICON)) return "power-off";
  char text[512] = {};
  ::GetDlgItemTextA(modal, 0xFFFF, text, sizeof text);
  char caption[64] = {};
  ::GetWindowTextA(modal, caption, sizeof caption);
  const HICON icon = reinterpret_cast<HICON>(::SendDlgItemMessageA(modal, 20, STM_GETICON, 0, 0));
  const bool retryCancel = ::GetDlgItem(modal, IDRETRY) && ::GetDlgItem(modal, IDCANCEL) && !::GetDlgItem(modal, IDOK);
  const bool okOnly = ::GetDlgItem(modal, IDOK) && !::GetDlgItem(modal, IDCANCEL);
  if (std::string(caption) != "Corvane") return std::string("bad caption: ") + caption;
  if (text == std::string(kCommError))
    return retryCancel && icon == ::LoadIconA(nullptr, IDI_EXCLAMATION) ? "116" : "116 with wrong buttons or icon";
  if (text == std::string(kNotSupported))
    return okOnly && icon == ::LoadIconA(nullptr, IDI_HAND) ? "144" : "144 with wrong buttons or icon";
  return text;
}

class PanelOps : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    Settings("WindowPosX=400\nWindowPosY=300");
  }
  void TearDown() override {
    PanelTest::TearDown();
    sim.reset();
  }

  // The panel on screen with the simulated projector on COM1 (the start-up search finds it).
  void StartWithSimulator() {
    sim = std::make_unique<SimProjector>(1);
    ASSERT_TRUE(sim->Start(simtest::OnProjector()));
    Create();
    ShowQuietly();
  }
  // A fresh projector with this scenario and a fresh transcript, the channel connected to it.
  void Serve(const std::string& scenario) {
    projsim::Config config;
    std::string error;
    ASSERT_TRUE(projsim::ParseConfigJson(scenario, &config, &error)) << error;
    ASSERT_TRUE(sim->Start(config));
    // The reader notices the stop after its one-byte read's time-out: moved on the tick clock.
    std::thread nudge([] {
      Sleep(20);
      win32::testing::AdvanceTicks(1200);
    });
    App().comm.Disconnect();
    nudge.join();
    ASSERT_EQ(App().comm.Connect(1), 0);
  }
  Lines Received() { return sim->Texts("line"); }
  // The transcript is written just after the answer leaves: give its last lines a moment.
  Lines ReceivedAtLeast(size_t n) {
    ui::testing::PumpUntil([&] { return Received().size() >= n; }, 2000);
    return Received();
  }

  // Answers the next modal windows with these buttons, noting what each one was; any further
  // one is noted and closed.
  void Expect(const std::vector<int>& buttons) {
    for (int button : buttons)
      ui::testing::WhenModalIdle([this, button](HWND modal) {
        modals.push_back(Identify(modal));
        if (modals.back() == "power-off") ui::SaveScreenshot(OutputPath("power-off-over-panel.png"));
        ui::testing::ClickWindow(::GetDlgItem(modal, button));
        return true;
      });
    for (int extra = 0; extra < 4; ++extra)
      ui::testing::WhenModalIdle([this](HWND modal) {
        modals.push_back("unexpected " + Identify(modal));
        HWND close = ::GetDlgItem(modal, IDCANCEL);
        ui::testing::ClickWindow(close ? close : ::GetDlgItem(modal, IDOK));
        return true;
      });
  }
  // A click with the mouse on a client point of the panel: its operation runs to its end.
  void Click(POINT client) {
    POINT s = Screen(client.x, client.y);
    ui::testing::MouseMove(s.x, s.y);
    ui::testing::MouseDown(s.x, s.y);
    ui::testing::MouseUp(s.x, s.y);
    ui::testing::PumpMessages();
  }
  void OpenAdjustPageQuietly() {
    panel->SelectPage(&panel->adjustPage);
    ShowQuietly();
  }
  std::vector<int> Flags() const { return {panel->adjustSupported, panel->adjustSupported + kAdjustItemCount}; }

  std::unique_ptr<SimProjector> sim;
  std::vector<std::string> modals;
};

struct OpCase {
  const char* name;
  const char* scenario;             // the simulated projector (model and rules)
  const RECT* button;               // what the user clicks
  std::vector<std::pair<std::string, int>> modals;  // what comes up, and what the user answers
  Lines lines;                      // what the projector receives
  std::function<void(CCorvaneDlg&)> before;
  std::function<void(CCorvaneDlg&, SimProjector&)> after;
  bool silences = false;            // an answer never comes: the tick clock moves while idle
};

const std::vector<OpCase>& Cases() {
  static const std::vector<OpCase> cases = {
      // ---- power
      {"power on, Yes", R"({"model":{"power":"on"}})", &kPowerButton, {{"power-off", IDOK}}, {"PWR?", "PWR OFF"}},
      {"power on, No", R"({"model":{"power":"on"}})", &kPowerButton, {{"power-off", IDCANCEL}}, {"PWR?"}},
      {"standby 00", R"({"model":{"power":"standby","power_on_answer":"immediate"}})", &kPowerButton, {},
       {"PWR?", "PWR ON"}},
      {"standby 04", R"({"model":{"power":"standby","standby_network":true,"power_on_answer":"immediate"}})",
       &kPowerButton, {}, {"PWR?", "PWR ON"}},
      {"warming up 02", R"({"commands":[{"command":"PWR?","value":"02"}]})", &kPowerButton, {}, {"PWR?"}},
      {"cooling down 03", R"({"commands":[{"command":"PWR?","value":"03"}]})", &kPowerButton, {}, {"PWR?"}},
      {"power query refused", R"({"model":{"power":"on"},"commands":[{"command":"PWR?","refuse":true}]})",
       &kPowerButton, {}, {"PWR?", "PWR ON"}},
      // ---- mute
      {"not muted", R"({"model":{"power":"on"}})", &kMuteButton, {}, {"MUTE?", "MUTE ON"}},
      {"muted", R"({"model":{"power":"on"},"commands":[{"command":"MUTE?","value":"ON"}]})", &kMuteButton, {},
       {"MUTE?", "MUTE OFF"}},
      {"mute query refused", R"({"model":{"power":"on"},"commands":[{"command":"MUTE?","refuse":true}]})",
       &kMuteButton, {}, {"MUTE?"}},
      {"mute query with another value", R"({"model":{"power":"on"},"commands":[{"command":"MUTE?","value":"05"}]})",
       &kMuteButton, {}, {"MUTE?"}},
      {"mute refused silently", R"({"model":{"power":"on"},"commands":[{"command":"MUTE ON","refuse":true}]})",
       &kMuteButton, {}, {"MUTE?", "MUTE ON"}},
      {"mute query silent, Retry",
       R"({"model":{"power":"on"},"commands":[{"command":"MUTE?","silent":true,"times":1}]})", &kMuteButton,
       {{"116", IDRETRY}}, {"MUTE?", "MUTE?", "MUTE ON"}, nullptr, nullptr, true},
      {"mute query silent, Cancel", R"({"model":{"power":"on"},"commands":[{"command":"MUTE?","silent":true}]})",
       &kMuteButton, {{"116", IDCANCEL}}, {"MUTE?"}, nullptr, nullptr, true},
      // ---- computer source
      {"F1 accepted", R"({"model":{"power":"on"}})", &kComputerButton, {}, {"SOURCE F1"}, nullptr,
       [](CCorvaneDlg& p, SimProjector& s) {
         EXPECT_EQ(p.source, 1);
         EXPECT_EQ(s.State().source, 0x20);
       }},
      {"F1 refused: the walk from 0x30 refused to its end at index 1",
       R"({"model":{"power":"on","f1":false,"sources":["30"],"source":"30"}})", &kComputerButton, {},
       {"SOURCE F1", "SOURCE?", "SOURCE 50", "SOURCE B0", "SOURCE C0", "SOURCE D0", "SOURCE 10"}, nullptr,
       [](CCorvaneDlg& p, SimProjector&) { EXPECT_EQ(p.source, 1); }},
      {"F1 refused: the walk stops at the first source accepted",
       R"({"model":{"power":"on","f1":false,"sources":["30","C0"],"source":"30"}})", &kComputerButton, {},
       {"SOURCE F1", "SOURCE?", "SOURCE 50", "SOURCE B0", "SOURCE C0"}, nullptr,
       [](CCorvaneDlg& p, SimProjector& s) {
         EXPECT_EQ(p.source, 12);
         EXPECT_EQ(s.State().source, 0xC0);
       }},
      {"F1 refused: SOURCE?=40 leaves the source, the walk starts from it",
       R"({"model":{"power":"on","f1":false,"sources":["40","30"],"source":"40"}})", &kComputerButton, {},
       {"SOURCE F1", "SOURCE?", "SOURCE 30"}, [](CCorvaneDlg& p) { p.source = 3; },
       [](CCorvaneDlg& p, SimProjector&) { EXPECT_EQ(p.source, 3); }},
      {"F1 refused: SOURCE?=120 leaves the source",
       R"({"model":{"power":"on","f1":false,"sources":["30"],"source":"30"},
           "commands":[{"command":"SOURCE?","value":"120"}]})",
       &kComputerButton, {}, {"SOURCE F1", "SOURCE?", "SOURCE 30"}, [](CCorvaneDlg& p) { p.source = 3; },
       [](CCorvaneDlg& p, SimProjector&) { EXPECT_EQ(p.source, 3); }},
      {"F1 refused: every one of the seven sources refused gives 144",
       R"({"model":{"power":"on","f1":false,"sources":["40"],"source":"40"},
           "commands":[{"command":"SOURCE?","value":"10"}]})",
       &kComputerButton, {{"144", IDOK}},
       {"SOURCE F1", "SOURCE?", "SOURCE 20", "SOURCE 30", "SOURCE 50", "SOURCE B0", "SOURCE C0", "SOURCE D0",
        "SOURCE 10"},
       nullptr, [](CCorvaneDlg& p, SimProjector&) { EXPECT_EQ(p.source, 1); }},
      {"F1 refused, source query refused", R"({"model":{"power":"on","f1":false},
           "commands":[{"command":"SOURCE?","refuse":true}]})",
       &kComputerButton, {}, {"SOURCE F1", "SOURCE?"}, [](CCorvaneDlg& p) { p.source = 5; },
       [](CCorvaneDlg& p, SimProjector&) { EXPECT_EQ(p.source, 5); }},
      {"F1 walk: a silent source is retried with the same source",
       R"({"model":{"power":"on","f1":false,"sources":["30","B0"],"source":"30"},
           "commands":[{"command":"SOURCE 50","silent":true,"times":1}]})",
       &kComputerButton, {{"116", IDRETRY}}, {"SOURCE F1", "SOURCE?", "SOURCE 50", "SOURCE 50", "SOURCE B0"},
       nullptr, [](CCorvaneDlg& p, SimProjector&) { EXPECT_EQ(p.source, 11); }, true},
      {"F1 walk: Cancel ends it where it stands",
       R"({"model":{"power":"on","f1":false,"sources":["30","B0"],"source":"30"},
           "commands":[{"command":"SOURCE 50","silent":true}]})",
       &kComputerButton, {{"116", IDCANCEL}}, {"SOURCE F1", "SOURCE?", "SOURCE 50"}, nullptr,
       [](CCorvaneDlg& p, SimProjector&) { EXPECT_EQ(p.source, 5); }, true},
      // ---- video source
      {"F2 accepted", R"({"model":{"power":"on"}})", &kVideoButton, {}, {"SOURCE F2"}},
      {"F2 refused: SOURCE?=20 gives source 2 itself, then 40",
       R"({"model":{"power":"on","f2":false,"sources":["20","40"],"source":"20"}})", &kVideoButton, {},
       {"SOURCE F2", "SOURCE?", "SOURCE 40"}, nullptr,
       [](CCorvaneDlg& p, SimProjector& s) {
         EXPECT_EQ(p.source, 2);
         EXPECT_EQ(s.State().source, 0x40);
       }},
      {"F2 refused, source query refused, 40 refused: 144",
       R"({"model":{"power":"on","f2":false,"sources":["10"]},"commands":[{"command":"SOURCE?","refuse":true}]})",
       &kVideoButton, {{"144", IDOK}}, {"SOURCE F2", "SOURCE?", "SOURCE 40"}, [](CCorvaneDlg& p) { p.source = 5; },
       [](CCorvaneDlg& p, SimProjector&) { EXPECT_EQ(p.source, 5); }},
      // ---- adjustment page
      {"adjust: every item supported", R"({"model":{"power":"on"}})", &kAdjustButton, {},
       {"BRIGHT?", "CONTRAST?", "VOL?", "SHARP?", "HKEYSTONE?", "VKEYSTONE?"},
       [](CCorvaneDlg& p) { p.adjustSupported[kVolume] = 0; },
       [](CCorvaneDlg& p, SimProjector&) {
         EXPECT_EQ(p.page, &p.adjustPage);
         EXPECT_EQ(std::vector<int>(p.adjustSupported, p.adjustSupported + 6), std::vector<int>(6, 1));
       }},
      {"adjust: SHARP? refused three times, 100 ms after each",
       R"({"model":{"power":"on","adjustments":{"SHARP":{"supported":false}}}})", &kAdjustButton, {},
       {"BRIGHT?", "CONTRAST?", "VOL?", "SHARP?", "SHARP?", "SHARP?", "HKEYSTONE?", "VKEYSTONE?"}, nullptr,
       [](CCorvaneDlg& p, SimProjector& s) {
         EXPECT_EQ(p.page, &p.adjustPage);
         EXPECT_EQ(std::vector<int>(p.adjustSupported, p.adjustSupported + 6), (std::vector<int>{1, 1, 1, 0, 1, 1}));
         std::vector<std::uint64_t> t;
         for (const auto& e : s.Events())
           if (e.event == "line" && (e.text == "SHARP?" || e.text == "HKEYSTONE?")) t.push_back(e.t);
         ASSERT_EQ(t.size(), 4u);
         for (int i = 1; i < 4; ++i) EXPECT_GE(t[i] - t[i - 1], 100u) << i;
       }},
      {"adjust: a silent query's Retry is not counted as an attempt",
       R"({"model":{"power":"on"},"commands":[{"command":"SHARP?","refuse":true,"times":2},
           {"command":"SHARP?","silent":true,"times":1},{"command":"SHARP?","refuse":true}]})",
       &kAdjustButton, {{"116", IDRETRY}},
       {"BRIGHT?", "CONTRAST?", "VOL?", "SHARP?", "SHARP?", "SHARP?", "SHARP?", "HKEYSTONE?", "VKEYSTONE?"},
       nullptr,
       [](CCorvaneDlg& p, SimProjector&) {
         EXPECT_EQ(std::vector<int>(p.adjustSupported, p.adjustSupported + 6), (std::vector<int>{1, 1, 1, 0, 1, 1}));
       },
       true},
      {"adjust: Cancel keeps the flags as far as they got and opens nothing",
       R"({"model":{"power":"on"},"commands":[{"command":"CONTRAST?","silent":true}]})", &kAdjustButton,
       {{"116", IDCANCEL}}, {"BRIGHT?", "CONTRAST?"}, nullptr,
       [](CCorvaneDlg& p, SimProjector&) {
         EXPECT_EQ(p.page, nullptr);
         EXPECT_EQ(std::vector<int>(p.adjustSupported, p.adjustSupported + 6), (std::vector<int>{1, 0, 0, 0, 0, 0}));
       },
       true},
      {"adjust: the open page closes without traffic", R"({"model":{"power":"on"}})", &kAdjustButton, {}, {},
       [](CCorvaneDlg& p) {
         p.adjustSupported[kVolume] = 0;
         p.SelectPage(&p.adjustPage);
       },
       [](CCorvaneDlg& p, SimProjector&) {
         EXPECT_EQ(p.page, nullptr);
         EXPECT_EQ(p.adjustSupported[kVolume], 0);
       }},
      // ---- image page
      {"image: supported", R"({"model":{"power":"on"}})", &kImageButton, {}, {"IMAGE?"},
       [](CCorvaneDlg& p) { p.imageSupported = 0; },
       [](CCorvaneDlg& p, SimProjector&) {
         EXPECT_EQ(p.page, &p.imagePage);
         EXPECT_EQ(p.imageSupported, 1);
       }},
      {"image: refused three times, the page still opens", R"({"model":{"power":"on","image":false}})",
       &kImageButton, {}, {"IMAGE?", "IMAGE?", "IMAGE?"}, nullptr,
       [](CCorvaneDlg& p, SimProjector& s) {
         EXPECT_EQ(p.page, &p.imagePage);
         EXPECT_EQ(p.imageSupported, 0);
         auto events = s.Events();
         std::vector<std::uint64_t> t;
         for (const auto& e : events)
           if (e.event == "line") t.push_back(e.t);
         ASSERT_EQ(t.size(), 3u);
         EXPECT_GE(t[2] - t[0], 200u);
       }},
      {"image: Cancel keeps the flag it had and opens nothing",
       R"({"model":{"power":"on"},"commands":[{"command":"IMAGE?","silent":true}]})", &kImageButton,
       {{"116", IDCANCEL}}, {"IMAGE?"}, nullptr,
       [](CCorvaneDlg& p, SimProjector&) {
         EXPECT_EQ(p.page, nullptr);
         EXPECT_EQ(p.imageSupported, 1) << "not cleared before the first answer";
       },
       true},
      {"image: the open page closes without traffic", R"({"model":{"power":"on"}})", &kImageButton, {}, {},
       [](CCorvaneDlg& p) { p.SelectPage(&p.imagePage); },
       [](CCorvaneDlg& p, SimProjector&) { EXPECT_EQ(p.page, nullptr); }},
      // ---- steps on the adjustment page
      {"brightness down", R"({"model":{"power":"on"}})", &kAdjustItems[kBrightness].decrease, {}, {"BRIGHT DEC"},
       [](CCorvaneDlg& p) { p.SelectPage(&p.adjustPage); },
       [](CCorvaneDlg&, SimProjector& s) { EXPECT_EQ(s.State().adjustments[0], 49); }},
      {"vertical keystone up: the left-bottom group", R"({"model":{"power":"on"}})",
       &kAdjustItems[kVKeystone].increase, {}, {"VKEYSTONE INC"}, [](CCorvaneDlg& p) { p.SelectPage(&p.adjustPage); }},
      {"horizontal keystone down: the right-bottom group", R"({"model":{"power":"on"}})",
       &kAdjustItems[kHKeystone].decrease, {}, {"HKEYSTONE DEC"}, [](CCorvaneDlg& p) { p.SelectPage(&p.adjustPage); }},
      {"sharpness up", R"({"model":{"power":"on"}})", &kAdjustItems[kSharpness].increase, {},
       {"SHARP INC"}, [](CCorvaneDlg& p) { p.SelectPage(&p.adjustPage); }},
      {"a refused step shows nothing",
       R"({"model":{"power":"on","refuse_beyond_range":true,"adjustments":{"VOL":{"value":20}}}})",
       &kAdjustItems[kVolume].increase, {}, {"VOL INC"}, [](CCorvaneDlg& p) { p.SelectPage(&p.adjustPage); }},
  };
  return cases;
}

TEST_F(PanelOps, EveryOperationAgainstTheSimulatedProjector) {
  StartWithSimulator();
  for (const OpCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Serve(c.scenario);
    panel->source = 1;
    for (int& f : panel->adjustSupported) f = 1;
    panel->imageSupported = 1;
    panel->SelectPage(nullptr);
    if (c.before) c.before(*panel);
    ShowQuietly();
    modals.clear();
    std::vector<int> answers;
    std::vector<std::string> want;
    for (const auto& [what, button] : c.modals) {
      want.push_back(what);
      answers.push_back(button);
    }
    Expect(answers);
    {
      std::unique_ptr<simtest::IdleClock> clock;
      if (c.silences) clock = std::make_unique<simtest::IdleClock>([this] { return sim->Activity(); });
      Click(Centre(*c.button));
    }
    ui::testing::ClearModalIdle();
    EXPECT_EQ(modals, want);
    EXPECT_EQ(ReceivedAtLeast(c.lines.size()), c.lines);
    EXPECT_EQ(panel->ready, 1);
    EXPECT_EQ(panel->pressed, nullptr);
    EXPECT_EQ(WindowRect().Size(), panel->page ? CSize(199, 129) : CSize(199, 32));
    if (c.after) c.after(*panel, *sim);
  }
}

TEST(SourceTable, ValidIndexesAndTheWalkRoundTheTable) {
  std::vector<int> valid;
  for (int n = -1; n <= 16; ++n)
    if (IsValidSource(n)) valid.push_back(n);
  EXPECT_EQ(valid, (std::vector<int>{1, 2, 3, 5, 11, 12, 13}));
  const std::pair<int, int> next[] = {{1, 2}, {3, 5}, {5, 11}, {4, 5}, {6, 11}, {12, 13}, {13, 1}, {0, 1}};
  for (auto [from, to] : next) EXPECT_EQ(NextSource(from), to) << from;
  EXPECT_STREQ(SourceArgument(11), " B0");
  EXPECT_EQ(SourceArgument(4), nullptr);
}

// A projector that is not there: the power query gives up after 2 s, the power-on command
// after 60 s, and only then does the user hear of it; times moved on the tick clock.
TEST_F(PanelOps, PowerWithoutAProjectorWaits2sThen60sThenAsks) {
  Create();
  ShowQuietly();
  auto com1 = Port(1, "");
  ASSERT_EQ(App().comm.Connect(1), 0);

  std::atomic<bool> asked{false};
  ui::testing::WhenModalIdle([&](HWND modal) {
    modals.push_back(Identify(modal));
    asked = true;
    ui::testing::ClickWindow(::GetDlgItem(modal, IDCANCEL));
    return true;
  });
  // Moves the tick clock to `ms` after `base`.
  auto tickTo = [](DWORD base, DWORD ms) {
    const DWORD now = GetTickCount();
    if (static_cast<int>(base + ms - now) > 0) win32::testing::AdvanceTicks(base + ms - now);
  };
  auto waitLines = [&](size_t n) {
    for (int i = 0; i < 300 && com1->Lines().size() < n; ++i) Sleep(10);
    return GetTickCount();
  };
  std::vector<size_t> seen;
  std::thread clock([&] {
    const DWORD query = waitLines(1);  // at or after the query's send stamp
    tickTo(query, 1500);
    Sleep(100);
    seen.push_back(com1->Lines().size());  // still waiting for the power state
    tickTo(query, 2000);
    const DWORD on = waitLines(2);
    tickTo(on, 59000);
    Sleep(100);
    seen.push_back(asked ? 1 : 0);  // still waiting for the projector to warm up
    tickTo(on, 60000);
  });
  Click(Centre(kPowerButton));
  clock.join();
  EXPECT_EQ(seen, (std::vector<size_t>{1, 0}));
  EXPECT_EQ(com1->Lines(), (Lines{"PWR?", "PWR ON"}));
  EXPECT_EQ(modals, std::vector<std::string>{"116"});
  EXPECT_EQ(panel->ready, 1);
}

// The page's controls answer only where their item is supported, vertical keystone in the left
// bottom group and horizontal keystone in the right one; the greyed groups are drawn over a
// fresh copy of the page, so a later draw with everything supported shows no grey.
TEST_F(PanelOps, AdjustmentPageHitTestAndGreyedItems) {
  StartWithSimulator();
  CAdjustPage& page = panel->adjustPage;
  for (int item = 0; item < kAdjustItemCount; ++item) {
    const AdjustItemLayout& l = kAdjustItems[item];
    EXPECT_EQ(page.HitTest(l.decrease.left, l.decrease.top), &l.decrease) << item;
    EXPECT_EQ(page.HitTest(l.increase.right - 1, l.increase.bottom - 1), &l.increase) << item;
    EXPECT_EQ(page.HitTest(l.group.left, l.group.top), nullptr) << "the item's picture " << item;
  }
  EXPECT_EQ(page.HitTest(40, 100), nullptr);
  EXPECT_EQ(page.HitTest(kAdjustItems[kVKeystone].increase.left, 100), &kAdjustItems[kVKeystone].increase);
  EXPECT_EQ(page.HitTest(kAdjustItems[kHKeystone].decrease.left, 100), &kAdjustItems[kHKeystone].decrease);
  EXPECT_EQ(page.OnClick(&kMuteButton, nullptr), 1) << "not its own: nothing, and go on";

  // A projector without sharpness and vertical keystone.
  Serve(R"({"model":{"power":"on","adjustments":{"SHARP":{"supported":false},"VKEYSTONE":{"supported":false}}}})");
  Click(Centre(kAdjustButton));
  ASSERT_EQ(panel->page, &page);
  EXPECT_EQ(Flags(), (std::vector<int>{1, 1, 1, 0, 1, 0}));
  EXPECT_EQ(page.HitTest(Centre(kAdjustItems[kSharpness].increase).x, Centre(kAdjustItems[kSharpness].increase).y),
            nullptr);
  EXPECT_EQ(page.HitTest(kAdjustItems[kVKeystone].decrease.left, 100), nullptr);
  ui::Image greyed = Capture();
  SavePicture(greyed, "adjust-page-greyed");
  const ui::Image fresh = Render(IDB_ADJUST_PAGE);
  for (int item = 0; item < kAdjustItemCount; ++item) {
    const RECT& g = kAdjustItems[item].group;
    const bool grey = item == kSharpness || item == kVKeystone;
    const ui::Image want = grey ? Render(kAdjustItems[item].greyed) : fresh;
    const int ox = grey ? g.left : 0, oy = grey ? g.top : 0;
    int differ = 0;
    for (LONG y = g.top; y < g.bottom; ++y)
      for (LONG x = g.left; x < g.right; ++x) differ += greyed.At(x, y) != want.At(x - ox, y - oy);
    EXPECT_EQ(differ, 0) << "item " << item;
  }

  // The greyed control is part of the drag area: a click there neither presses nor sends.
  const size_t before = Received().size();
  const POINT sharpUp = Centre(kAdjustItems[kSharpness].increase);
  const POINT s = Screen(sharpUp.x, sharpUp.y);
  EXPECT_EQ(::SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(s.x, s.y)), HTCAPTION);
  Click(sharpUp);
  EXPECT_EQ(panel->pressed, nullptr);
  EXPECT_EQ(Capture().pixels, greyed.pixels);
  EXPECT_EQ(Received().size(), before);

  // Closed and opened again against a projector with everything: no grey is left.
  Serve(R"({"model":{"power":"on"}})");
  Click(Centre(kAdjustButton));
  ASSERT_EQ(panel->page, nullptr);
  Click(Centre(kAdjustButton));
  ASSERT_EQ(panel->page, &page);
  EXPECT_EQ(Capture().pixels, fresh.pixels);
}

// Held: one step per 750 ms tick, one more on release over the control, going on silently
// through refusals (the top of the range); moving off ends the press without a step.
TEST_F(PanelOps, HeldControlStepsEveryTickAndOnceOnRelease) {
  StartWithSimulator();
  Serve(R"({"model":{"power":"on","refuse_beyond_range":true,"adjustments":{"VOL":{"value":18}}}})");
  Expect({});
  OpenAdjustPageQuietly();
  const POINT volUp = Centre(kAdjustItems[kVolume].increase);
  const POINT s = Screen(volUp.x, volUp.y);
  ui::testing::MouseMove(s.x, s.y);
  ui::testing::MouseDown(s.x, s.y);
  ui::testing::PumpMessages();
  EXPECT_EQ(panel->pressed, &kAdjustItems[kVolume].increase);
  EXPECT_TRUE(Received().empty()) << "a press alone steps nothing";
  for (size_t step = 1; step <= 3; ++step) {
    win32::testing::AdvanceTicks(500);
    ui::testing::PumpMessages();
    EXPECT_EQ(Received().size(), step - 1) << "not before the tick";
    win32::testing::AdvanceTicks(250);
    ui::testing::PumpUntil([&] { return Received().size() == step; }, 5000);  // the step's exchange ran
    EXPECT_EQ(Received().size(), step);
    EXPECT_EQ(panel->pressed, &kAdjustItems[kVolume].increase);
  }
  ui::testing::MouseUp(s.x, s.y);
  ui::testing::PumpMessages();
  EXPECT_EQ(ReceivedAtLeast(4), Lines(4, "VOL INC"));
  EXPECT_EQ(sim->State().adjustments[2], 20) << "two accepted, two refused";
  EXPECT_TRUE(modals.empty());
  EXPECT_EQ(panel->ready, 1);

  // Pressed, moved off while held, released off: nothing.
  ui::testing::MouseMove(s.x, s.y);
  ui::testing::MouseDown(s.x, s.y);
  ui::testing::PumpMessages();
  ui::testing::MouseMove(Screen(5, 120).x, Screen(5, 120).y);
  ui::testing::PumpMessages();
  win32::testing::AdvanceTicks(3000);
  ui::testing::PumpMessages();
  ui::testing::MouseUp(Screen(5, 120).x, Screen(5, 120).y);
  ui::testing::PumpMessages();
  EXPECT_EQ(Received().size(), 4u);
}

// Cancel in the communication error message of a held step ends the repeat and the press: no
// further step for that press, neither on the ticks nor on the release.
TEST_F(PanelOps, CancelDuringAHeldStepStopsTheRepeat) {
  StartWithSimulator();
  Serve(R"({"model":{"power":"on"},"commands":[{"command":"VOL INC","times":1},
            {"command":"VOL INC","silent":true}]})");
  OpenAdjustPageQuietly();
  Expect({IDCANCEL});
  const POINT volUp = Centre(kAdjustItems[kVolume].increase);
  const POINT s = Screen(volUp.x, volUp.y);
  ui::testing::MouseMove(s.x, s.y);
  ui::testing::MouseDown(s.x, s.y);
  ui::testing::PumpMessages();
  {
    simtest::IdleClock clock([this] { return sim->Activity(); });  // ticks, and the 10 s answer time
    ui::testing::PumpUntil([&] { return !modals.empty(); }, 20000);
    ui::testing::PumpMessages();
  }
  EXPECT_EQ(modals, std::vector<std::string>{"116"});
  EXPECT_EQ(panel->pressed, nullptr);
  EXPECT_EQ(::GetCapture(), nullptr);
  EXPECT_FALSE(::KillTimer(hwnd, kRepeatTimer));
  win32::testing::AdvanceTicks(3000);
  ui::testing::PumpMessages();
  ui::testing::MouseUp(s.x, s.y);
  ui::testing::PumpMessages();
  ui::testing::ClearModalIdle();
  EXPECT_EQ(modals.size(), 1u);
  EXPECT_EQ(ReceivedAtLeast(2), Lines(2, "VOL INC"));
  EXPECT_EQ(panel->ready, 1);
}

}  // namespace
}  // namespace paneltest
