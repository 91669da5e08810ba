// The settings button's dialog: the ports present and the shortcut table, what OK and Cancel
// store, the hook and the port afterwards, and dragging the dialog by its background.
#include <fstream>
#include <sstream>

#include "panel_fixture.h"

namespace paneltest {
namespace {

struct Lists {
  std::vector<std::string> ports;
  std::vector<int> data;
  int portSelected = -2;
  std::vector<std::string> shortcuts;
  int shortcutSelected = -2;
};

Lists Read(HWND dialog) {
  Lists l;
  HWND ports = ::GetDlgItem(dialog, IDC_PORT_LIST), shortcuts = ::GetDlgItem(dialog, IDC_SHORTCUT_LIST);
  auto text = [](HWND list, int i) {
    char buf[64] = {};
    ::SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    return std::string(buf);
  };
  for (int i = 0; i < ::SendMessageA(ports, CB_GETCOUNT, 0, 0); ++i) {
    l.ports.push_back(text(ports, i));
    l.data.push_back(static_cast<int>(::SendMessageA(ports, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
  }
  l.portSelected = static_cast<int>(::SendMessageA(ports, CB_GETCURSEL, 0, 0));
  for (int i = 0; i < ::SendMessageA(shortcuts, CB_GETCOUNT, 0, 0); ++i) l.shortcuts.push_back(text(shortcuts, i));
  l.shortcutSelected = static_cast<int>(::SendMessageA(shortcuts, CB_GETCURSEL, 0, 0));
  return l;
}

class SettingsDialog : public PanelTest {
 protected:
  // A COM port that is present (a terminal that answers "PWR?").
  void Present(int n) { ports.push_back(Port(n, "PWR=01\r:")); }
  // Opens the dialog through the settings button's operation; `inside` runs once it is up.
  void Open(std::function<void(HWND dialog)> inside) {
    ui::testing::WhenModalIdle([inside](HWND dialog) {
      inside(dialog);
      return true;
    });
    panel->OnSettings();
  }
  static void Press(HWND dialog, int button) { ui::testing::ClickWindow(::GetDlgItem(dialog, button)); }
  static std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The port the panel's channel has open: the one whose terminal hears a command.
  int ConnectedPort() {
    if (!App().comm.IsOpen()) return 0;
    std::vector<size_t> before;
    for (auto& p : ports) before.push_back(p->Lines().size());
    App().comm.SendCommand("PWR?", nullptr, nullptr, 2000);
    for (size_t i = 0; i < ports.size(); ++i)
      if (ports[i]->Lines().size() > before[i]) return numbers[i];
    return -1;
  }
  std::vector<std::unique_ptr<PtyProjector>> ports;
  std::vector<int> numbers;
};

TEST_F(SettingsDialog, ListsThePresentPortsAndTheShortcutsWithTheStoredOnesSelected) {
  const std::vector<std::string> kTexts{"OFF", "F2", "Ctrl+W", "Ctrl+SPACE", "Ctrl+Alt", "Alt+Insert"};
  const struct {
    std::vector<int> present;
    const char* settings;
    std::vector<std::string> ports;
    int portSelected;
    int shortcutSelected;
    int storedOnOk;  // "CommPort" after OK
  } cases[] = {
      {{1, 3}, "CommPort=3\nShortCut=4", {"COM1", "COM3"}, 1, 4, 3},
      {{2, 4}, "CommPort=5\nShortCut=9", {"COM2", "COM4"}, 0, 0, 2},  // 5 absent: the first
      {{1, 9}, "", {"COM1", "COM9"}, 0, 0, 1},                         // nothing stored: port 1
      {{}, "CommPort=2\nShortCut=3", {}, -1, 3, -1},                  // no port: -1 stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    ports.clear();
    for (int n : c.present) Present(n);
    Settings(c.settings);
    Create();
    Lists seen;
    Open([&](HWND dialog) {
      seen = Read(dialog);
      Press(dialog, IDOK);
    });
    EXPECT_EQ(seen.ports, c.ports);
    EXPECT_EQ(seen.data, c.present);
    EXPECT_EQ(seen.portSelected, c.portSelected);
    EXPECT_EQ(seen.shortcuts, kTexts);
    EXPECT_EQ(seen.shortcutSelected, c.shortcutSelected);
    EXPECT_EQ(Stored("CommPort"), c.storedOnOk);
    EXPECT_EQ(Stored("ShortCut"), c.shortcutSelected);
    Destroy();
    App().comm.Disconnect();
  }
}

TEST_F(SettingsDialog, OkAppliesTheShortcutAtOnceAndReconnectsToTheChosenPort) {
  Present(1);
  Present(3);
  numbers = {1, 3};
  Settings("CommPort=1");
  Create();
  ASSERT_EQ(HookTarget(), nullptr);
  ASSERT_EQ(App().comm.Connect(1), 0);
  bool openInside = true;
  int readyInside = 1;
  Open([&](HWND dialog) {
    openInside = App().comm.IsOpen();
    readyInside = panel->ready;
    ::SendDlgItemMessageA(dialog, IDC_SHORTCUT_LIST, CB_SETCURSEL, 1, 0);  // F2
    ::SendDlgItemMessageA(dialog, IDC_PORT_LIST, CB_SETCURSEL, 1, 0);      // COM3
    Press(dialog, IDOK);
  });
  EXPECT_FALSE(openInside) << "the port is let go while the dialog is open";
  EXPECT_EQ(readyInside, 0);
  EXPECT_EQ(panel->ready, 1);
  EXPECT_EQ(Stored("ShortCut"), 1);
  EXPECT_EQ(Stored("CommPort"), 3);
  EXPECT_EQ(HookTarget(), hwnd) << "F2 hooks at once";
  EXPECT_EQ(panel->shortcut, 1);
  EXPECT_EQ(ConnectedPort(), 3);

  Open([&](HWND dialog) {
    ::SendDlgItemMessageA(dialog, IDC_SHORTCUT_LIST, CB_SETCURSEL, 0, 0);  // OFF
    Press(dialog, IDOK);
  });
  EXPECT_EQ(HookTarget(), nullptr) << "OFF unhooks at once";
  EXPECT_EQ(panel->shortcut, 0);
}

TEST_F(SettingsDialog, CancelWritesNothingAndStillReopensThePort) {
  Present(2);
  numbers = {2};
  // Hand-edited: spacing, a comment and a key of someone else, kept byte for byte.
  fs::create_directories(dir_ + "/config/corvane");
  std::ofstream(IniPath()) << "; mine\n[Corvane]\nCommPort = 2\nShortCut=3\nOther=x\n";
  const std::string before = FileBytes(IniPath());
  Create();
  ASSERT_EQ(HookTarget(), hwnd);
  ASSERT_EQ(App().comm.Connect(2), 0);
  bool openInside = true;
  Open([&](HWND dialog) {
    openInside = App().comm.IsOpen();
    ::SendDlgItemMessageA(dialog, IDC_SHORTCUT_LIST, CB_SETCURSEL, 0, 0);
    Press(dialog, IDCANCEL);
  });
  EXPECT_FALSE(openInside);
  EXPECT_EQ(FileBytes(IniPath()), before);
  EXPECT_EQ(HookTarget(), hwnd) << "the shortcut stays";
  EXPECT_EQ(ConnectedPort(), 2);
}

TEST_F(SettingsDialog, DraggedByItsBackground) {
  Create();
  ShowQuietly();
  CRect start, moved, onButton;
  LRESULT background = 0;
  Open([&](HWND dialog) {
    ::GetWindowRect(dialog, &start);
    ui::Image picture;
    if (ui::CaptureWindow(dialog, &picture)) SavePicture(picture, "settings-dialog");
    ui::Image screen;
    if (ui::CaptureScreen(&screen)) ui::WritePng(screen, OutputPath("settings-dialog-screen.png"));
    POINT grab{start.left + 6, start.top + 6};  // left of the "COM :" label
    background = ::SendMessageA(dialog, WM_NCHITTEST, 0, MAKELPARAM(grab.x, grab.y));
    ui::testing::MouseMove(grab.x, grab.y);
    ui::testing::MouseDown(grab.x, grab.y);
    // Queued at once, each aimed where the dialog stood: a short drag down the left margin, so
    // that every step lands on the dialog's background, not on a control.
    for (int step = 1; step <= 4; ++step) ui::testing::MouseMove(grab.x + 2 * step, grab.y + 8 * step);
    ui::testing::MouseUp(grab.x + 8, grab.y + 32);
    ui::testing::WhenModalIdle([&](HWND same) {
      ::GetWindowRect(same, &moved);
      Press(same, IDCANCEL);
      return true;
    });
  });
  // The panel sits in the work area's corner: the dialog placed over it stays on the screen.
  RECT work;
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_TRUE(start.left >= work.left && start.top >= work.top && start.right <= work.right &&
              start.bottom <= work.bottom)
      << start.left << "," << start.top << " " << start.right << "," << start.bottom;
  EXPECT_EQ(background, HTCAPTION);
  EXPECT_EQ(moved.left, start.left + 8);
  EXPECT_EQ(moved.top, start.top + 32);
}

}  // namespace
}  // namespace paneltest
