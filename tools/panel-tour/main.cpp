// panel-tour OUTDIR [PICTURE]: the panel on a headless screen, brought up as a second start
// does, each strip button clicked in turn (and every control of the adjustment page once it is
// open), and a picture of the panel written after each click. Dialogs and message boxes the
// buttons open are pictured and closed. With PICTURE (a file name in the folder the file dialog
// starts in, the Pictures folder of $HOME), the image page's folder button picks it in the file
// dialog (pictured with its preview), the zoom goes to 200 % and the picture is sent (the
// progress window pictured). The tray icon's menu is pictured with the corner of the screen.
// Runs against whatever projector COM1 leads to (make run: the simulated projector).
#include <cstdio>
#include <filesystem>
#include <string>

#include "CorvaneApp.h"
#include "CorvaneDlg.h"
#include "CorvaneResources.h"
#include "resource.h"
#include "ui/commdlg.h"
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

// The bottom-right corner of the screen (the panel, the task bar's tray, a menu over them).
bool SaveCorner(const std::string& path, int width, int height) {
  ui::Image screen;
  if (!ui::CaptureScreen(&screen) || screen.width < width || screen.height < height) return false;
  ui::Image corner;
  corner.width = width;
  corner.height = height;
  for (int y = screen.height - height; y < screen.height; ++y)
    for (int x = screen.width - width; x < screen.width; ++x) corner.pixels.push_back(screen.At(x, y));
  return ui::WritePng(corner, path);
}

POINT Centre(CCorvaneDlg* panel, const RECT& r) {
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ::ClientToScreen(panel->m_hWnd, &p);
  return p;
}

// The file dialog of the image page: the picture clicked in its list, the dialog pictured once
// the preview shows it, then Open.
void PickInFileDialog(const std::string& picture) {
  ui::testing::WhenModalIdle([picture](HWND dialog) {
    HWND list = ::GetDlgItem(dialog, lst1);
    LRESULT i = ::SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(picture.c_str()));
    if (i == LB_ERR) {
      std::fprintf(stderr, "panel-tour: %s is not in the file dialog's folder\n", picture.c_str());
      ::PostMessageA(dialog, WM_CLOSE, 0, 0);
      return true;
    }
    RECT r;
    ::SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 30, (r.top + r.bottom) / 2};
    ::ClientToScreen(list, &p);
    ui::testing::Click(p.x, p.y);
    return true;
  });
  ui::testing::WhenModalIdle([](HWND dialog) {
    // The preview is drawn from the file: give it its moment.
    ui::testing::PumpUntil([] { return false; }, 500);
    std::string path = g_out + "/" + Name("file") + "-dialog.png";
    if (ui::SaveScreenshot(path, dialog)) std::printf("  dialog:  %s\n", path.c_str());
    ui::testing::ClickWindow(::GetDlgItem(dialog, IDOK));
    return true;
  });
}

// While a picture goes, the panel's progress window (its last active pop-up) is captured at
// every tick until its bar is past a third (a quick transfer leaves an earlier look); the send
// takes no clicks but runs the messages between blocks.
HWND g_panel = nullptr;
ui::Image g_progress;
LRESULT g_progress_pos = -1;
void CALLBACK CaptureProgress(HWND, UINT, UINT_PTR, DWORD) {
  HWND progress = ::GetLastActivePopup(g_panel);
  if (g_progress_pos >= 35 || !progress || progress == g_panel || !::IsWindowVisible(progress)) return;
  ui::Image image;
  if (!ui::CaptureWindow(progress, &image)) return;
  g_progress = std::move(image);
  g_progress_pos = ::SendDlgItemMessageA(progress, IDC_PROGRESS, PBM_GETPOS, 0, 0);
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
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: panel-tour OUTDIR [PICTURE]\n");
    return 2;
  }
  const std::string picture = argc == 3 ? argv[2] : "";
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
    if (b.button == &kImageButton && panel->page == &panel->imagePage && !picture.empty()) {
      PickInFileDialog(picture);
      POINT folder = Centre(panel, kFolderButton);
      ui::testing::Click(folder.x, folder.y);
      Settle(panel);
      POINT up = Centre(panel, kZoomUpButton);
      ui::testing::Click(up.x, up.y);
      Settle(panel);
      Picture(panel, "picture-chosen");
      // The progress window, pictured once the picture is partly through.
      g_panel = panel->m_hWnd;
      UINT_PTR timer = ::SetTimer(nullptr, 0, 10, CaptureProgress);
      POINT send = Centre(panel, kSendButton);
      ui::testing::Click(send.x, send.y);
      Settle(panel);
      ::KillTimer(nullptr, timer);
      std::string path = g_out + "/" + Name("sending") + "-dialog.png";
      if (g_progress_pos >= 0 && ui::WritePng(g_progress, path)) std::printf("  dialog:  %s\n", path.c_str());
      Picture(panel, "picture-sent");
    }
    if (b.button == &kMuteButton) {
      // The tray icon's menu (right click), pictured with the corner of the screen, then Esc.
      ui::testing::WhenModalIdle([](HWND) {
        std::string path = g_out + "/" + Name("tray-menu") + ".png";
        if (SaveCorner(path, 260, 190)) std::printf("%-40s %s\n", "tray-menu", path.c_str());
        ui::testing::KeyStroke(VK_ESCAPE);
        return true;
      });
      ui::testing::TrayClick(panel->m_hWnd, kTrayIconId, ui::input::Button::Right);
      Settle(panel);
      ++g_step;
    }
  }

  theApp.m_pMainWnd = nullptr;
  delete panel;  // saves the panel's place and page, as the program does at its end
  return 0;
}
