// The open-file dialog on the X server, used as a person would: a look at it as the server
// shows it (written to x11_open_file_dialog.png in the build folder), a double click into a
// folder, arrow keys and Enter, Backspace, the wheel, and a path typed on the keyboard.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <X11/keysym.h>

#include "ui/commdlg.h"
#include "ui/screenshot.h"
#include "ui/testing.h"
#include "x11_fixture.h"

namespace x11test {
namespace {

std::string Out(const char* name) { return ui::testing::OutputPath(CORVANE_TEST_OUTPUT, name); }

// The buffer starts zeroed, so the result is empty if the message writes nothing.
std::string Folder(HWND dlg) {
  char buffer[4096] = {};
  SendMessageA(dlg, CDM_GETFOLDERPATH, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

class FileDialogOnServer : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    char tmpl[] = "/tmp/x11-filedlg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    mkdir((root + "/holiday").c_str(), 0755);
    mkdir((root + "/holiday/2024").c_str(), 0755);
    std::ofstream(root + "/holiday/2024/beach.bmp") << "x";
    // Forty images make the list longer than its visible part, so the wheel has room to scroll.
    for (int i = 0; i < 40; ++i) std::ofstream(root + "/img" + std::to_string(i) + ".bmp") << "x";
    std::ofstream(root + "/\xC3\x96lbild \xE5\x86\x99\xE7\x9C\x9F.jpg") << "x";
    owner = Popup(60, 60, 300, 200);
    ShowAndWait(owner);
  }
  void TearDown() override {
    ui::testing::ClearModalIdle();
    // root stays empty when the test was skipped before SetUp made the folder.
    if (!root.empty()) {
      EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    }
    X11Test::TearDown();
  }

  // An idle action that waits until `ready` (the server's events have arrived and been
  // handled), then does `act`. Gives up after 5 s and ends the dialog.
  std::function<bool(HWND)> When(std::function<bool(HWND)> ready, std::function<void(HWND)> act) {
    // Shared so every copy of the action sees the same deadline. The clock starts when When is
    // called, so all actions queued before GetOpenFileNameA count their 5 s from that moment.
    auto deadline = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now() +
                                                                           std::chrono::seconds(5));
    return [ready, act, deadline](HWND dlg) {
      if (ready(dlg)) {
        act(dlg);
        return true;
      }
      if (std::chrono::steady_clock::now() > *deadline) {
        ADD_FAILURE() << "the dialog never got there; it shows " << Folder(dlg);
        EndDialog(dlg, IDCANCEL);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // WM_NULL wakes the modal loop so the idle action runs again. Returning false keeps it
      // queued.
      PostMessageA(dlg, WM_NULL, 0, 0);
      return false;
    };
  }

  // True when the server's focus window is viewable at the dialog's top-left corner. Unlike a size
  // check, only the position is compared.
  bool Focused(HWND hwnd) {
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return false;
    Window focus = 0;
    int revert;
    XGetInputFocus(dpy_, &focus, &revert);
    XWindowAttributes a;
    return focus && XGetWindowAttributes(dpy_, focus, &a) && a.map_state == IsViewable && a.x == r.left &&
           a.y == r.top;
  }

  // Screen point 40 pixels into the matching row and halfway down it.
  POINT ItemCentre(HWND dlg, const char* text) {
    HWND list = GetDlgItem(dlg, lst1);
    LRESULT i = SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
    RECT r{};
    SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 40, (r.top + r.bottom) / 2};
    ClientToScreen(list, &p);
    return p;
  }

  void Stroke(unsigned long keysym) {
    Key(keysym, true);
    Key(keysym, false);
  }
  void Type(const std::string& text) {
    for (char c : text) Stroke(static_cast<unsigned char>(c));  // printable ASCII keysyms are the codes
  }

  std::string root;
  HWND owner = nullptr;
};

TEST_F(FileDialogOnServer, APersonFindsAPictureWithMouseWheelAndKeys) {
  char file[4096] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  // Label and pattern are separated by NULs, and a double NUL ends the list.
  ofn.lpstrFilter = "Image File(*.bmp;*.jpg;*.jpeg)\0*.bmp;*.jpg;*.jpeg\0\0";
  ofn.lpstrInitialDir = root.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_EXPLORER;
  auto folder_is = [](std::string want) { return [want](HWND dlg) { return Folder(dlg) == want; }; };
  int top_before = -1;
  ui::testing::WhenModalIdle(When([&](HWND dlg) { return Focused(dlg); },
                                  [&](HWND dlg) {
                                    // Handles pending drawing and then waits, so the server shows
                                    // the finished dialog before the root pixels are read.
                                    ui::testing::PumpMessages();
                                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                    RECT r;
                                    GetWindowRect(dlg, &r);
                                    ui::Image screen;
                                    screen.width = r.right - r.left;
                                    screen.height = r.bottom - r.top;
                                    screen.pixels = RootPixels(r);
                                    EXPECT_TRUE(ui::WritePng(screen, Out("x11_open_file_dialog.png")));
                                    // The wheel over the list, one notch towards the user.
                                    HWND list = GetDlgItem(dlg, lst1);
                                    top_before = static_cast<int>(SendMessageA(list, LB_GETTOPINDEX, 0, 0));
                                    GetWindowRect(list, &r);
                                    MoveTo((r.left + r.right) / 2, (r.top + r.bottom) / 2);
                                    // X button 5 is the downward wheel notch. The next wait
                                    // expects the top row to have moved by 3.
                                    Button(5, true);
                                    Button(5, false);
                                  }));
  ui::testing::WhenModalIdle(When(
      [&](HWND dlg) { return SendDlgItemMessageA(dlg, lst1, LB_GETTOPINDEX, 0, 0) == top_before + 3; },
      [&](HWND dlg) {
        // Scrolls back to the top so "holiday" is visible before its row rectangle is taken.
        SendDlgItemMessageA(dlg, lst1, LB_SETTOPINDEX, 0, 0);
        POINT p = ItemCentre(dlg, "holiday");
        // Two quick clicks at the same point make the double click that opens the folder.
        Click(p.x, p.y);
        Click(p.x, p.y);
      }));
  ui::testing::WhenModalIdle(When(folder_is(root + "/holiday"), [&](HWND) {
    // Down and Enter open the subfolder, as the next wait for holiday/2024 expects.
    Stroke(XK_Down);
    Stroke(XK_Return);
  }));
  ui::testing::WhenModalIdle(When(folder_is(root + "/holiday/2024"), [&](HWND) { Stroke(XK_BackSpace); }));
  ui::testing::WhenModalIdle(When(folder_is(root + "/holiday"), [&](HWND dlg) {
    // The first click gives the list the focus. The second puts the focus in the name field, where
    // the typed path is relative to the current folder holiday.
    Click(ItemCentre(dlg, "2024").x, ItemCentre(dlg, "2024").y);  // gives the list the focus
    RECT r;
    GetWindowRect(GetDlgItem(dlg, edt1), &r);
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Type("2024/beach.bmp");
    Stroke(XK_Return);
  }));
  // The queued actions run inside this call, in order, and the full path is written into `file`.
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(std::string(file), root + "/holiday/2024/beach.bmp");
  EXPECT_TRUE(IsWindowEnabled(owner));
}

}  // namespace
}  // namespace x11test
