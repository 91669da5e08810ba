// panel-tour OUTDIR: the panel on a headless screen, brought up as a second start does, each
// strip button clicked in turn (and every control of the adjustment page once it is open), and
// a picture of the panel written after each click. Dialogs
// and message boxes the buttons open are pictured and closed. Runs against whatever projector
// COM1 leads to (make run: the simulated projector).
#include <cstdio>
#include <filesystem>
#include <string>

#include "CorvaneApp.h"
#include "CorvaneDlg.h"
#include "CorvaneResources.h"
#include "resource.h"
#include "ui/screenshot.h"
#include "ui/testing.h"

CCorvaneApp theApp;

namespace {

std::string g_out;
int g_step = 0;

std::string Name(const char* what) {
  char name[64];
  std::snprintf(name, sizeof name, "%02d-%s", g_step, what);
  return name;
}

// Pictures a dialog that opens during the next action and closes it as Esc or its close box
// would (a message box's Cancel).
void CloseNextDialog(const char* what) {
  ui::testing::WhenModalIdle([what](HWND dialog) {
    std::string path = g_out + "/" + Name(what) + "-dialog.png";
    if (ui::SaveScreenshot(path, dialog)) std::printf("  dialog:  %s\n", path.c_str());
    ::PostMessageA(dialog, WM_CLOSE, 0, 0);
    return true;
  });
}

// Runs the panel's messages until it is idle again (no operation running, no dialog open).
void Settle(CCorvaneDlg* panel) {
  ui::testing::PumpUntil([&] { return panel->ready && ::GetLastActivePopup(panel->m_hWnd) == panel->m_hWnd; }, 90000);
  ui::testing::PumpUntil([] { return false; }, 300);  // the projector's screen catches up
  ui::testing::ClearModalIdle();
}

void Picture(CCorvaneDlg* panel, const char* what) {
  bool shown = ::IsWindowVisible(panel->m_hWnd);
  std::string path = g_out + "/" + Name(what) + ".png";
  bool ok = ui::SaveScreenshot(path, shown ? panel->m_hWnd : nullptr);
  std::printf("%-40s %s%s\n", what, ok ? path.c_str() : "(no picture)", shown ? "" : "  (panel hidden: the screen)");
  ++g_step;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: panel-tour OUTDIR\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  g_out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(g_out, ec);
  ui::testing::UseHeadless();
  RegisterCorvaneResources();

  auto* panel = new CCorvaneDlg;
  theApp.m_pMainWnd = panel;
  if (!panel->Create(IDD_CORVANE_DIALOG, nullptr)) {
    std::fprintf(stderr, "panel-tour: the panel could not be created\n");
    return 1;
  }
  // A second start of the program brings the panel up this way.
  CloseNextDialog("show");
  panel->ShowWindow(SW_SHOW);
  panel->SetForegroundWindow();
  panel->PostMessage(WM_TRAYNOTIFY, 0, WM_LBUTTONDBLCLK);
  Settle(panel);
  Picture(panel, "shown");

  const struct {
    const RECT* button;
    const char* what;
  } buttons[] = {
      // The projector is switched on first, so the other buttons find it answering; the second
      // press on power asks the power-off question (pictured, answered No).
      {&kSettingsButton, "settings"},        {&kPowerButton, "power-on"},
      {&kAdjustButton, "adjustment-page"},   {&kImageButton, "image-page"},
      {&kComputerButton, "computer-source"}, {&kVideoButton, "video-source"},
      {&kMuteButton, "mute"},                {&kPowerButton, "power-off-question"},
      {&kHideButton, "hide"},
  };
  for (const auto& b : buttons) {
    if (!::IsWindowVisible(panel->m_hWnd)) break;
    POINT p{(b.button->left + b.button->right) / 2, (b.button->top + b.button->bottom) / 2};
    ::ClientToScreen(panel->m_hWnd, &p);
    CloseNextDialog(b.what);
    ui::testing::Click(p.x, p.y);
    Settle(panel);
    Picture(panel, b.what);
    if (b.button == &kAdjustButton && panel->page == &panel->adjustPage) {
      // Every control of the page once, down then up, so each item ends where it began.
      for (const AdjustItemLayout& item : kAdjustItems)
        for (const RECT* control : {&item.decrease, &item.increase}) {
          POINT c{(control->left + control->right) / 2, (control->top + control->bottom) / 2};
          ::ClientToScreen(panel->m_hWnd, &c);
          CloseNextDialog("adjustment-step");
          ui::testing::Click(c.x, c.y);
          Settle(panel);
        }
      Picture(panel, "adjustment-steps");
    }
  }

  theApp.m_pMainWnd = nullptr;
  delete panel;  // saves the panel's place and page, as the program does at its end
  return 0;
}
