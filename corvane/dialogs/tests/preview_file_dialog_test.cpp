// The image file dialog: the preview box beside the standard controls, pictures fitted into it
// (checked on pixels), JPEG files through a temporary file that never outlives the load, the
// box emptied by a new folder, a new file type or a failed load, and lastLoadResult as the
// image page reads it. A screenshot with a preview lands in the build folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <jpeglib.h>
#include <string>
#include <vector>

#include "CorvaneResources.h"
#include "PreviewFileDialog.h"
#include "bmp_fixture.h"
#include "image/dib.h"
#include "resource.h"
#include "ui/screenshot.h"
#include "ui/testing.h"

namespace {

CWinApp g_app("Corvane");

std::string Out(const char* name) { return ui::testing::OutputPath(CORVANE_TEST_OUTPUT, name); }

constexpr std::uint32_t kRed = ui::Rgb(220, 30, 40);

std::uint32_t Face() {
  COLORREF c = GetSysColor(COLOR_BTNFACE);
  return ui::Rgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

// A 24-bit BMP of one colour.
std::vector<BYTE> SolidBmp(int w, int h, std::uint32_t rgb) {
  fixture::Bmp b;
  b.width = w;
  b.height = h;
  b.bits = 24;
  const int row = (w * 3 + 3) & ~3;
  b.pixels.assign(static_cast<size_t>(row) * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &b.pixels[static_cast<size_t>(y * row + x * 3)];
      p[0] = static_cast<BYTE>(rgb), p[1] = static_cast<BYTE>(rgb >> 8), p[2] = static_cast<BYTE>(rgb >> 16);
    }
  return b.Bytes();
}

// A JPEG of w x h: `pixel(x, y)` gives 0xRRGGBB.
std::vector<BYTE> Jpeg(int w, int h, const std::function<std::uint32_t(int, int)>& pixel) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w), c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<BYTE> row(static_cast<size_t>(w) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t p = pixel(x, static_cast<int>(c.next_scanline));
      row[3 * x] = static_cast<BYTE>(p >> 16), row[3 * x + 1] = static_cast<BYTE>(p >> 8), row[3 * x + 2] = static_cast<BYTE>(p);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<BYTE> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

void Step(std::function<void(HWND)> step) {
  ui::testing::WhenModalIdle([step](HWND modal) {
    step(modal);
    // Keeps the modal loop turning when the step sent no input.
    if (IsWindow(modal)) PostMessageA(modal, WM_NULL, 0, 0);
    return true;
  });
}

void ClickItem(HWND dlg, const char* text, bool twice = false) {
  HWND list = GetDlgItem(dlg, lst1);
  LRESULT i = SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
  if (i == LB_ERR) {
    ADD_FAILURE() << "no item " << text;
    EndDialog(dlg, IDCANCEL);
    return;
  }
  SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(i), 0);
  RECT r;
  SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
  POINT p{r.left + 40, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  if (twice) ui::testing::DoubleClick(p.x, p.y);
  else ui::testing::Click(p.x, p.y);
}

void Type(const std::string& text) {
  for (char ch : text) {
    SHORT k = VkKeyScanA(ch);
    if (k & 0x100) ui::testing::KeyDown(VK_SHIFT);
    ui::testing::KeyStroke(static_cast<BYTE>(k & 0xFF));
    if (k & 0x100) ui::testing::KeyUp(VK_SHIFT);
  }
}

// The box as drawn: its rectangle in the file dialog's window picture, and that picture.
struct Box {
  ui::Image image;
  RECT rect{};
};
Box Capture(HWND fd, const CPreviewStatic& preview) {
  Box b;
  EXPECT_TRUE(ui::CaptureWindow(fd, &b.image));
  RECT w, p;
  GetWindowRect(fd, &w);
  GetWindowRect(preview.m_hWnd, &p);
  b.rect = RECT{p.left - w.left, p.top - w.top, p.right - w.left, p.bottom - w.top};
  return b;
}

// Pixels of the box: `colour` inside `inner` (box coordinates), the dialog's face elsewhere.
std::string Shows(const Box& b, const RECT& inner, std::uint32_t colour) {
  std::vector<std::uint32_t> want;
  for (int y = 0; y < 158; ++y)
    for (int x = 0; x < 158; ++x)
      want.push_back(x >= inner.left && x < inner.right && y >= inner.top && y < inner.bottom ? colour : Face());
  return ui::testing::CompareRegion(b.image, b.rect, want);
}

bool Empty(const Box& b) { return ui::testing::CountNot(b.image, b.rect, Face()) == 0; }

class PreviewFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::UseHeadless();
    RegisterCorvaneResources();
    char tmpl[] = "/tmp/preview-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    pictures = root + "/pictures";
    temp_root = root + "/tmp";
    std::filesystem::create_directories(pictures + "/sub");
    std::filesystem::create_directories(temp_root);
    setenv("TMPDIR", temp_root.c_str(), 1);
    ASSERT_TRUE(filter.LoadString(IDS_IMAGE_FILTER));
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PreviewTestPanel";
    RegisterClassA(&wc);
    panel.CreateEx(WS_EX_TOOLWINDOW, "PreviewTestPanel", "Corvane", WS_POPUP | WS_VISIBLE, 600, 400, 300, 200,
                   nullptr, nullptr);
    ui::testing::PumpMessages();
  }
  void TearDown() override {
    ui::testing::ClearModalIdle();
    ui::testing::ResetDesktop();
    unsetenv("TMPDIR");
    std::filesystem::remove_all(root);
  }

  void Write(const std::string& name, const std::vector<BYTE>& bytes) {
    std::FILE* f = std::fopen((pictures + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  // Conversions the JPEG previews left in the private temporary folder (which also holds the
  // window layer's own entries).
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(temp_root))
      if (e.path().filename().string().find("_temp_file") != std::string::npos)
        out.push_back(e.path().filename().string());
    return out;
  }

  std::unique_ptr<CPreviewFileDialog> Make() {
    // As the image page makes it: open, no extension, no name, read-only box hidden, string 114.
    auto d = std::make_unique<CPreviewFileDialog>(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, filter, &panel);
    d->m_ofn.lpstrInitialDir = pictures.c_str();
    return d;
  }

  std::string root, pictures, temp_root;
  CString filter;
  CWnd panel;
};

TEST_F(PreviewFileDialogTest, TheBoxSitsRightOfTheStandardControlsAndFitsPicturesIntoIt) {
  struct Case {
    int w, h;
    RECT inner;  // in the 158 x 158 box
  };
  const Case cases[] = {
      {400, 300, {0, 20, 158, 138}},   // wide: 158 x 118, 20 from the top
      {300, 400, {20, 0, 138, 158}},   // tall: 118 x 158, 20 from the left
      {100, 50, {29, 54, 129, 104}},   // fits: its own size, centred
      {200, 200, {0, 0, 158, 158}},    // square and too large: the whole box
  };
  for (const Case& c : cases)
    Write("p" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".bmp", SolidBmp(c.w, c.h, kRed));
  auto dlg = Make();
  Step([&](HWND fd) {
    // Placed once everything is laid out: 158 x 158, centred in the height of the template's
    // window (which covers the dialog), right of the list and the buttons.
    HWND child = dlg->m_hWnd;
    EXPECT_EQ(GetParent(child), fd);
    RECT box, client, list, ok;
    GetWindowRect(dlg->preview.m_hWnd, &box);
    GetWindowRect(GetDlgItem(fd, lst1), &list);
    GetWindowRect(GetDlgItem(fd, IDOK), &ok);
    GetClientRect(child, &client);
    EXPECT_EQ(box.right - box.left, 158);
    EXPECT_EQ(box.bottom - box.top, 158);
    POINT top_left{box.left, box.top};
    ScreenToClient(child, &top_left);
    EXPECT_EQ(top_left.y, (client.bottom - 158) / 2);
    EXPECT_GT(box.left, list.right);
    EXPECT_GT(box.left, ok.right);
    EXPECT_LE(box.right, static_cast<LONG>(client.right + (box.left - top_left.x)));
    // The whole dialog is centred over the panel that owns it.
    RECT w, p;
    GetWindowRect(fd, &w);
    GetWindowRect(panel.m_hWnd, &p);
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(w.left, std::max<LONG>(work.left, std::min<LONG>((p.left + p.right - (w.right - w.left)) / 2,
                                                               work.right - (w.right - w.left))));
    EXPECT_FALSE(panel.IsWindowEnabled());
    EXPECT_TRUE(Empty(Capture(fd, dlg->preview)));
  });
  for (const Case& c : cases) {
    std::string name = "p" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".bmp";
    Step([&dlg, name](HWND fd) { ClickItem(fd, name.c_str()); });
    Step([&dlg, &c](HWND fd) {
      EXPECT_EQ(dlg->lastLoadResult, 0);
      EXPECT_EQ(Shows(Capture(fd, dlg->preview), c.inner, kRed), "") << c.w << "x" << c.h;
    });
  }
  Step([](HWND fd) { EndDialog(fd, IDCANCEL); });
  EXPECT_EQ(dlg->DoModal(), IDCANCEL);
  EXPECT_TRUE(panel.IsWindowEnabled());
}

TEST_F(PreviewFileDialogTest, JpegPreviewsGoThroughATemporaryFileThatNeverOutlivesTheLoad) {
  // A red left half and a blue right half, 40 x 30: drawn at its own size.
  Write("photo.JPEG", Jpeg(40, 30, [](int x, int) { return x < 20 ? 0xFF0000u : 0x0000FFu; }));
  Write("broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'});
  Write("notes.txt", {'x'});
  // A photograph-like picture for the screenshot: sky over a field, larger than the box.
  Write("view.jpg", Jpeg(320, 240, [](int x, int y) {
          if (y < 150) return ui::Rgb(90 + y / 3, 150 + y / 3, 235);
          return ui::Rgb(40 + (x % 40), 130 + (y - 150) / 2, 50);
        }));
  auto dlg = Make();
  std::vector<std::vector<std::string>> left;
  // All files listed by a pattern typed into the name field, so that notes.txt can be selected.
  Step([](HWND) {
    Type("*.*");
    ui::testing::KeyStroke(VK_RETURN);
  });
  Step([](HWND fd) { ClickItem(fd, "photo.JPEG"); });
  Step([&](HWND fd) {
    left.push_back(Leftovers());
    EXPECT_EQ(dlg->lastLoadResult, 0);
    Box b = Capture(fd, dlg->preview);
    // JPEG colours are close, not exact: look at the middle of each half.
    auto at = [&](int x, int y) { return b.image.At(b.rect.left + x, b.rect.top + y); };
    auto near = [](std::uint32_t got, std::uint32_t want) {
      for (int s : {0, 8, 16})
        if (std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)) > 24) return false;
      return true;
    };
    EXPECT_TRUE(near(at(59 + 5, 64 + 15), 0xFF0000u)) << std::hex << at(64, 79);
    EXPECT_TRUE(near(at(59 + 35, 64 + 15), 0x0000FFu)) << std::hex << at(94, 79);
    EXPECT_EQ(at(58, 64), Face());
    EXPECT_EQ(at(59 + 40, 64), Face());
    ClickItem(fd, "notes.txt");
  });
  Step([&](HWND fd) {
    // Another kind of file keeps the preview and the result.
    EXPECT_EQ(dlg->lastLoadResult, 0);
    EXPECT_FALSE(Empty(Capture(fd, dlg->preview)));
    ClickItem(fd, "broken.jpg");
  });
  Step([&](HWND fd) {
    left.push_back(Leftovers());
    EXPECT_NE(dlg->lastLoadResult, 0);
    EXPECT_TRUE(Empty(Capture(fd, dlg->preview)));  // a failed load shows nothing
    ClickItem(fd, "view.jpg");
  });
  Step([&](HWND fd) {
    left.push_back(Leftovers());
    EXPECT_EQ(dlg->lastLoadResult, 0);
    EXPECT_TRUE(ui::SaveScreenshot(Out("preview_file_dialog.png"), fd));
    ui::testing::ClickWindow(GetDlgItem(fd, IDOK));
  });
  ASSERT_EQ(dlg->DoModal(), IDOK);
  EXPECT_EQ(std::string(dlg->GetPathName()), pictures + "/view.jpg");
  for (const auto& l : left) EXPECT_TRUE(l.empty()) << l.front();
}

TEST_F(PreviewFileDialogTest, ANewFolderOrFileTypeEmptiesTheBox) {
  Write("a.bmp", SolidBmp(20, 20, kRed));
  Write("b.bmp", SolidBmp(20, 20, kRed));
  auto dlg = Make();
  dlg->m_ofn.lpstrFilter = "Bitmaps\0*.bmp\0All\0*.*\0";  // two types to change between
  Step([](HWND fd) { ClickItem(fd, "a.bmp"); });
  Step([&](HWND fd) {
    EXPECT_FALSE(Empty(Capture(fd, dlg->preview)));
    SetFocus(GetDlgItem(fd, cmb1));
    ui::testing::KeyStroke(VK_DOWN);
  });
  Step([&](HWND fd) {
    EXPECT_TRUE(Empty(Capture(fd, dlg->preview)));
    EXPECT_EQ(dlg->preview.picture, nullptr);
    ClickItem(fd, "b.bmp");
  });
  Step([&](HWND fd) {
    EXPECT_FALSE(Empty(Capture(fd, dlg->preview)));
    ClickItem(fd, "sub", true);
  });
  Step([&](HWND fd) {
    EXPECT_TRUE(Empty(Capture(fd, dlg->preview)));
    EXPECT_EQ(dlg->lastLoadResult, 0);  // clearing leaves the result alone
    EndDialog(fd, IDCANCEL);
  });
  EXPECT_EQ(dlg->DoModal(), IDCANCEL);
}

TEST_F(PreviewFileDialogTest, LastLoadResultIsThatOfTheLastPictureSelected) {
  Write("good.bmp", SolidBmp(10, 10, kRed));
  Write("bad.bmp", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p', '!', '!', '!', '!', '!', '!'});
  Write("notes.txt", {'x'});
  // A bitmap that fails, then the name of another file typed: the failure stays.
  auto dlg = Make();
  Step([](HWND fd) { ClickItem(fd, "good.bmp"); });
  Step([](HWND fd) { ClickItem(fd, "bad.bmp"); });
  Step([&](HWND fd) {
    EXPECT_EQ(dlg->lastLoadResult, DIB_ERR_FORMAT);
    EXPECT_TRUE(Empty(Capture(fd, dlg->preview)));
    SendMessageA(fd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(fd, edt1)), TRUE);
    Type("good.bmp");
    ui::testing::KeyStroke(VK_RETURN);
  });
  ASSERT_EQ(dlg->DoModal(), IDOK);
  EXPECT_EQ(std::string(dlg->GetPathName()), pictures + "/good.bmp");
  EXPECT_EQ(dlg->lastLoadResult, DIB_ERR_FORMAT);
  // No picture selected at all: 0.
  dlg = Make();
  Step([](HWND) {
    Type("*.*");
    ui::testing::KeyStroke(VK_RETURN);
  });
  Step([](HWND fd) { ClickItem(fd, "notes.txt"); });
  Step([](HWND fd) { ui::testing::ClickWindow(GetDlgItem(fd, IDOK)); });
  ASSERT_EQ(dlg->DoModal(), IDOK);
  EXPECT_EQ(std::string(dlg->GetPathName()), pictures + "/notes.txt");
  EXPECT_EQ(dlg->lastLoadResult, 0);
}

TEST(PreviewStaticTest, LoadClearsOnAnEmptyPathAndOnAFailure) {
  CPreviewStatic box;
  fixture::TempDir dir;
  std::string good = dir.Write("good.bmp", SolidBmp(3, 2, kRed));
  EXPECT_EQ(box.Load(good.c_str()), 0);
  ASSERT_NE(box.picture, nullptr);
  EXPECT_EQ(box.picture->info->biWidth, 3);
  EXPECT_EQ(box.Load(""), 0);
  EXPECT_EQ(box.picture, nullptr);
  EXPECT_EQ(box.Load(good.c_str()), 0);
  EXPECT_EQ(box.Load(dir.Path("missing.bmp").c_str()), DIB_ERR_READ);
  EXPECT_EQ(box.picture, nullptr);
  // Sizes whose products overflow 32 bits still fit the box.
  CRect r = CPreviewStatic::PictureRect(CRect(0, 0, 158, 158), 1, 100000000);
  EXPECT_EQ(r, CRect(79, 0, 79, 158));
  r = CPreviewStatic::PictureRect(CRect(0, 0, 158, 158), 100000000, 20000000);
  EXPECT_EQ(r, CRect(0, 63, 158, 94));
}

}  // namespace
