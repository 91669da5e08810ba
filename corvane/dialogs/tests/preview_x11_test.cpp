// The image file dialog on the X server: owned by a panel-like window, a JPEG selected with the
// mouse shows its preview on screen exactly as drawn, Open returns it. The screenshot taken from
// the server lands in the build folder (x11_preview_file_dialog.png).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <jpeglib.h>
#include <thread>

#include "CorvaneResources.h"
#include "PreviewFileDialog.h"
#include "resource.h"
#include "ui/screenshot.h"
#include "ui/testing.h"
#include "x11_fixture.h"

namespace x11test {
namespace {

CWinApp g_app("Corvane");

std::string Out(const char* name) { return ui::testing::OutputPath(CORVANE_TEST_OUTPUT, name); }

// Writes a w x h JPEG at `path`. The top five eighths is a sky that gets lighter downward, and the
// rest is a field whose red channel cycles every 40 columns. For 320 x 240, rows 0 to 149 are sky,
// and the red there reaches 90 + 149 / 3 = 139, within a byte.
void WriteJpeg(const std::string& path, int w, int h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT_NE in a void function only returns from it, so the caller then goes on without the
  // file.
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w), c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
  while (c.next_scanline < c.image_height) {
    int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < w; ++x) {
      bool sky = y < h * 5 / 8;
      row[3 * x] = static_cast<unsigned char>(sky ? 90 + y / 3 : 40 + x % 40);
      row[3 * x + 1] = static_cast<unsigned char>(sky ? 150 + y / 3 : 140);
      row[3 * x + 2] = static_cast<unsigned char>(sky ? 235 : 50);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

class PreviewOnServer : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    // When the base fixture skipped the test, nothing more is set up and root stays empty, which
    // TearDown checks before removing anything.
    if (IsSkipped()) return;
    RegisterCorvaneResources();
    char tmpl[] = "/tmp/x11-preview-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    WriteJpeg(root + "/view.jpg", 320, 240);
    // The panel is shown before the dialog opens so that it can own the dialog and be disabled
    // while it runs.
    panel = Popup(700, 500, 240, 140);
    ShowAndWait(panel);
  }
  void TearDown() override {
    ui::testing::ClearModalIdle();
    if (!root.empty()) std::filesystem::remove_all(root);
    X11Test::TearDown();
  }

  // Waits (keeping the modal loop turning) until `ready`, then acts; gives up after 5 s.
  std::function<bool(HWND)> When(std::function<bool(HWND)> ready, std::function<void(HWND)> act) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    return [ready, act, deadline](HWND dlg) {
      if (ready(dlg)) {
        act(dlg);
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the dialog never got there";
        EndDialog(dlg, IDCANCEL);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Posting WM_NULL hands the modal loop a message, so it goes idle again and calls the
      // callback once more.
      PostMessageA(dlg, WM_NULL, 0, 0);
      return false;
    };
  }

  std::string root;
  HWND panel = nullptr;
};

TEST_F(PreviewOnServer, APictureChosenWithTheMouseShowsItsPreviewOnScreen) {
  CWnd* owner = CWnd::FromHandle(panel);
  CString filter;
  ASSERT_TRUE(filter.LoadString(IDS_IMAGE_FILTER));
  CPreviewFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, filter, owner);
  dlg.m_ofn.lpstrInitialDir = root.c_str();
  // Ready only when the X input focus is on a viewable window at the dialog's own screen position,
  // so the server has placed the dialog and a click lands on it.
  auto viewable = [this](HWND fd) {
    RECT r;
    GetWindowRect(fd, &r);
    Window focus = 0;
    int revert;
    XGetInputFocus(dpy_, &focus, &revert);
    XWindowAttributes a;
    return focus && XGetWindowAttributes(dpy_, focus, &a) && a.map_state == IsViewable && a.x == r.left &&
           a.y == r.top;
  };
  ui::testing::WhenModalIdle(When(viewable, [&](HWND fd) {
    HWND list = GetDlgItem(fd, lst1);
    RECT item;
    // Item 0 is the first entry of the list. The click goes 40 pixels in from its left edge at its
    // vertical middle.
    SendMessageA(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
    POINT p{item.left + 40, (item.top + item.bottom) / 2};
    ClientToScreen(list, &p);
    Click(p.x, p.y);
  }));
  ui::Image drawn, screen;
  // A non-null picture means the selection's load has finished, so the preview can be compared.
  ui::testing::WhenModalIdle(When([&](HWND) { return dlg.preview.picture != nullptr; },
                                  [&](HWND fd) {
                                    // Drawn, then on the server as drawn.
                                    ui::testing::PumpMessages();
                                    ASSERT_TRUE(ui::CaptureWindow(fd, &drawn));
                                    RECT r;
                                    GetWindowRect(fd, &r);
                                    screen.width = r.right - r.left;
                                    screen.height = r.bottom - r.top;
                                    // Reads the root window's pixels under the dialog until they
                                    // equal the window's own drawing, so screen holds what the
                                    // server shows.
                                    PumpUntil([&] {
                                      screen.pixels = RootPixels(r);
                                      return screen.pixels == drawn.pixels;
                                    });
                                    RECT ok;
                                    GetWindowRect(GetDlgItem(fd, IDOK), &ok);
                                    Click((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
                                  }));
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(std::string(dlg.GetPathName()), root + "/view.jpg");
  EXPECT_EQ(dlg.lastLoadResult, 0);
  // The owner, disabled while the dialog ran, must be enabled again once DoModal returns.
  EXPECT_TRUE(IsWindowEnabled(panel));
  // The PNG is written before the comparison, so the picture exists even when the pixels differ.
  EXPECT_TRUE(ui::WritePng(screen, Out("x11_preview_file_dialog.png")));
  EXPECT_EQ(screen.pixels, drawn.pixels);
}

}  // namespace
}  // namespace x11test
