// Dialogs and message boxes on the X server: answered by keys and clicks that the server
// delivers, on screen exactly as drawn, and the sample dialog the same as under the headless
// back end. Screenshots taken from the server land in the build folder.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <X11/keysym.h>

#include "ui/dialog.h"
#include "ui/screenshot.h"
#include "ui/testing.h"
#include "x11_fixture.h"

namespace x11test {
namespace {

using ui::res::DialogItemTemplate;
using ui::res::DialogTemplate;

DialogTemplate SampleTemplate() { return ui::testing::SampleDialogTemplate(); }

INT_PTR CALLBACK SampleProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      for (const char* s : {"COM1", "COM3", "COM4"})
        SendDlgItemMessageA(dlg, 1002, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      for (const char* s : {"OFF", "F2", "Ctrl+W", "Ctrl+SPACE", "Ctrl+Alt", "Alt+Insert"})
        SendDlgItemMessageA(dlg, 1003, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      SendDlgItemMessageA(dlg, 1002, CB_SETCURSEL, 1, 0);
      SendDlgItemMessageA(dlg, 1003, CB_SETCURSEL, 2, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) EndDialog(dlg, LOWORD(wparam));
      return TRUE;
    default: return FALSE;
  }
}

std::string Out(const char* name) { return ui::testing::OutputPath(CORVANE_TEST_OUTPUT, name); }

class Modal : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    owner = Popup(100, 100, 400, 300);
    ShowAndWait(owner);
  }
  void TearDown() override {
    ui::testing::ClearModalIdle();
    X11Test::TearDown();
  }

  // The X window at the top-level window's place, once the server shows it and gives it the
  // keyboard; 0 before. Never blocks: it runs inside modal loops.
  Window ShownAndFocused(HWND hwnd) {
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return 0;
    Window focus = 0;
    int revert;
    XGetInputFocus(dpy_, &focus, &revert);
    XWindowAttributes a;
    if (!focus || !XGetWindowAttributes(dpy_, focus, &a) || a.map_state != IsViewable) return 0;
    if (a.x != r.left || a.y != r.top || a.width != r.right - r.left || a.height != r.bottom - r.top) return 0;
    return focus;
  }

  // An idle action that waits for the modal window to be on screen with the focus, then does
  // `act`. The wait keeps the modal loop turning; after 5 s it gives up and ends the loop.
  std::function<bool(HWND)> WhenOnScreen(std::function<void(HWND)> act) {
    auto deadline = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now() +
                                                                           std::chrono::seconds(5));
    return [this, act, deadline](HWND modal) {
      if (ShownAndFocused(modal)) {
        act(modal);
        return true;
      }
      if (std::chrono::steady_clock::now() > *deadline) {
        ADD_FAILURE() << "the modal window never came up with the focus";
        EndDialog(modal, -2);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      PostMessageA(modal, WM_NULL, 0, 0);
      return false;
    };
  }

  // The window as the server shows it.
  ui::Image OnScreen(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    ui::Image img;
    img.width = r.right - r.left;
    img.height = r.bottom - r.top;
    img.pixels = RootPixels(r);
    return img;
  }

  // Waits until the server shows the window as the drawing layer drew it.
  bool ShowsAsDrawn(HWND hwnd, ui::Image* screen) {
    ui::Image drawn;
    if (!ui::CaptureWindow(hwnd, &drawn)) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
      *screen = OnScreen(hwnd);
      if (screen->pixels == drawn.pixels) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  void Strokes(const std::vector<unsigned long>& keysyms) {
    for (unsigned long k : keysyms) {
      Key(k, true);
      Key(k, false);
    }
  }

  HWND owner = nullptr;
};

TEST_F(Modal, DialogIsAnsweredByKeysFromTheServer) {
  DialogTemplate t = SampleTemplate();
  struct Case {
    std::vector<unsigned long> keys;
    INT_PTR want;
  };
  const Case cases[] = {
      {{XK_Return}, IDOK},
      {{XK_Escape}, IDCANCEL},
      {{XK_Tab, XK_Tab, XK_Tab, XK_Return}, IDCANCEL},  // Enter on the focused Cancel button
  };
  for (const Case& c : cases) {
    bool owner_disabled = false;
    ui::testing::WhenModalIdle(WhenOnScreen([&](HWND) {
      owner_disabled = !IsWindowEnabled(owner);
      Strokes(c.keys);
    }));
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &t, owner, SampleProc, 0), c.want);
    EXPECT_TRUE(owner_disabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);
  }
}

TEST_F(Modal, MessageBoxIsOnScreenAsDrawnAndAnsweredByKeysAndClicks) {
  const char* text =
      "A communication error occurred.\nPlease check the following items :\n- Is the projector powered  on?\n"
      "- Is the cable connected correctly?\n- Does this application support the projector?";
  // A click on Retry, after a look at the box on the server.
  ui::testing::WhenModalIdle(WhenOnScreen([&](HWND box) {
    ui::Image screen;
    EXPECT_TRUE(ShowsAsDrawn(box, &screen));
    EXPECT_TRUE(ui::WritePng(screen, Out("x11_message_box.png")));
    RECT retry;
    GetWindowRect(GetDlgItem(box, IDRETRY), &retry);
    Click((retry.left + retry.right) / 2, (retry.top + retry.bottom) / 2);
  }));
  EXPECT_EQ(MessageBoxA(owner, text, "Corvane", MB_RETRYCANCEL | MB_ICONEXCLAMATION), IDRETRY);

  struct Case {
    UINT type;
    std::vector<unsigned long> keys;
    int want;
  };
  const Case cases[] = {
      {MB_RETRYCANCEL | MB_ICONEXCLAMATION, {XK_Escape}, IDCANCEL},
      {MB_RETRYCANCEL | MB_ICONEXCLAMATION, {XK_Return}, IDRETRY},
      {MB_RETRYCANCEL, {XK_Tab, XK_Return}, IDCANCEL},
      {MB_OK | MB_ICONHAND, {XK_space}, IDOK},
  };
  for (const Case& c : cases) {
    ui::testing::WhenModalIdle(WhenOnScreen([&](HWND) { Strokes(c.keys); }));
    EXPECT_EQ(MessageBoxA(owner, "Please check if this function is supported on the projector.", "Corvane", c.type),
              c.want)
        << c.type;
  }
}

TEST_F(Modal, SampleDialogLooksTheSameUnderBothBackEnds) {
  DialogTemplate t = SampleTemplate();
  // First under the headless back end, on a screen of the same size.
  ui::testing::ResetDesktop();
  ui::testing::UseHeadless(kScreenWidth, kScreenHeight);
  HWND headless_owner = Popup(100, 100, 400, 300);
  ShowWindow(headless_owner, SW_SHOW);
  ui::Image headless;
  RECT headless_rect{};
  ui::testing::WhenModalIdle([&](HWND dlg) {
    EXPECT_TRUE(ui::CaptureWindow(dlg, &headless));
    GetWindowRect(dlg, &headless_rect);
    EndDialog(dlg, IDOK);
    return true;
  });
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &t, headless_owner, SampleProc, 0), IDOK);
  ui::testing::ResetDesktop();
  ASSERT_GT(headless.width, 0);
  EXPECT_TRUE(ui::WritePng(headless, Out("headless_sample_dialog.png")));

  // Then on the X server, as the server shows it.
  auto x11 = ui::MakeX11Backend(std::getenv("DISPLAY"));
  ASSERT_NE(x11, nullptr);
  ui::SetBackend(std::move(x11));
  owner = Popup(100, 100, 400, 300);
  ShowAndWait(owner);
  ui::Image screen;
  RECT rect{};
  ui::testing::WhenModalIdle(WhenOnScreen([&](HWND dlg) {
    GetWindowRect(dlg, &rect);
    ui::Image ignored;
    ShowsAsDrawn(dlg, &ignored);
    screen = OnScreen(dlg);
    EndDialog(dlg, IDOK);
  }));
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &t, owner, SampleProc, 0), IDOK);
  EXPECT_TRUE(ui::WritePng(screen, Out("x11_sample_dialog.png")));

  EXPECT_EQ(rect.left, headless_rect.left);
  EXPECT_EQ(rect.top, headless_rect.top);
  ASSERT_EQ(screen.width, headless.width);
  ASSERT_EQ(screen.height, headless.height);
  EXPECT_EQ(ui::testing::CompareRegion(screen, RECT{0, 0, screen.width, screen.height}, headless.pixels), "");
}

}  // namespace
}  // namespace x11test
