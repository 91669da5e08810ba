// What the panel draws, its palette and font, its tray icon, and what it saves and lets go of
// at the end.
#include <cstring>

#include "headless_backend.h"
#include "panel_fixture.h"

namespace paneltest {
namespace {

// The headless screen with a notification area that records its icons.
class TrayScreen : public ui::HeadlessBackend {
 public:
  // Records each icon call with the picture's size, or 0 by 0 when the call passes no picture, and
  // always reports success so the panel carries on as if the tray had accepted it.
  bool TrayIcon(HWND owner, UINT id, const ui::SurfaceView* picture) override {
    calls.push_back({owner, id, picture ? picture->width : 0, picture ? picture->height : 0});
    return true;
  }
  struct Call {
    HWND owner;
    UINT id;
    int width, height;  // 0 for a removal
  };
  // Calls in the order they came; tests clear this before the step they check.
  std::vector<Call> calls;
};

class PanelPicture : public PanelTest {
 protected:
  // Keeps a raw pointer to the screen before handing ownership to the backend, so the tests can
  // read its recorded calls afterwards.
  void UseScreen() override {
    auto screen = std::make_unique<TrayScreen>();
    tray = screen.get();
    ui::SetBackend(std::move(screen));
  }
  TrayScreen* tray = nullptr;
};

TEST_F(PanelPicture, WindowShowsTheStripOrThePageAsTheirBitmaps) {
  Settings("WindowPosX=100\nWindowPosY=100");
  Create();
  const struct {
    CPanelPage* page;
    UINT bitmap;
    const char* name;
  } cases[] = {
      {nullptr, IDB_STRIP, "panel-strip"},
      {&panel->adjustPage, IDB_ADJUST_PAGE, "panel-adjust-page"},
      {&panel->imagePage, IDB_IMAGE_PAGE, "panel-image-page"},
      {nullptr, IDB_STRIP, "panel-collapsed"},
  };
  // The last case selects no page again after the image page, so the strip must look the same
  // after a page was shown as it did at first.
  for (const auto& c : cases) {
    panel->SelectPage(c.page);
    ShowQuietly();
    ui::Image shown = Capture();
    SavePicture(shown, c.name);
    ui::Image expected = Render(c.bitmap);
    EXPECT_EQ(shown.width, expected.width) << c.name;
    EXPECT_EQ(shown.height, expected.height) << c.name;
    if (c.page == &panel->imagePage) {
      // The page writes its file name and zoom into its two fields: the rest is the bitmap.
      for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
          const POINT p{x, y};
          if (::PtInRect(&kFileNameField, p) || ::PtInRect(&kZoomField, p)) {
            // Row-major index of the pixel: for example, x 3 and y 2 on a 100-wide bitmap give
            // 203.
            const size_t at = static_cast<size_t>(y) * expected.width + x;
            // The shown pixel is copied into the expected picture so these fields always match; it
            // falls back to 0 so a short capture is never read past its end.
            expected.pixels[at] = shown.pixels.size() > at ? shown.pixels[at] : 0;
          }
        }
    }
    EXPECT_TRUE(shown.pixels == expected.pixels) << c.name;
  }
  // The whole screen is saved for inspection, and only the success of saving it is checked.
  EXPECT_TRUE(ui::SaveScreenshot(OutputPath("panel-on-screen.png")));
}

TEST_F(PanelPicture, PaletteFontAndTrayIconOfTheInitialisation) {
  Create();
  // The palette holds the strip's colour table.
  ASSERT_NE(panel->palette, nullptr);
  ASSERT_EQ(panel->palette->GetEntryCount(), 256);
  HRSRC res = ::FindResourceA(nullptr, MAKEINTRESOURCEA(IDB_STRIP), RT_BITMAP);
  auto* dib = static_cast<const BYTE*>(::LockResource(::LoadResource(nullptr, res)));
  BITMAPINFOHEADER header;
  // The bitmap resource begins with its info header, copied into a local struct so that biSize can
  // be read.
  std::memcpy(&header, dib, sizeof header);
  PALETTEENTRY entries[256];
  ASSERT_EQ(panel->palette->GetPaletteEntries(0, 256, entries), 256u);
  for (int i = 0; i < 256; ++i) {
    // The colour table follows the header at biSize bytes, 4 bytes for each entry in blue, green,
    // red, reserved order, so entry 2 starts at biSize + 8.
    const BYTE* quad = dib + header.biSize + 4 * i;
    EXPECT_EQ(RGB(entries[i].peRed, entries[i].peGreen, entries[i].peBlue), RGB(quad[2], quad[1], quad[0])) << i;
  }
  // A true-colour display realises nothing.
  EXPECT_EQ(::SendMessageA(hwnd, WM_QUERYNEWPALETTE, 0, 0), 0);
  ::SendMessageA(hwnd, WM_PALETTECHANGED, reinterpret_cast<WPARAM>(hwnd), 0);

  LOGFONT lf{};
  ASSERT_TRUE(panel->font.GetLogFont(&lf));
  // A positive height of 12 asks for a 12-unit cell height, and width 0 lets the font mapper
  // choose the matching width.
  EXPECT_EQ(lf.lfHeight, 12);
  EXPECT_EQ(lf.lfWidth, 0);
  EXPECT_EQ(panel->memDC.GetCurrentFont()->m_hObject, panel->font.m_hObject);
  EXPECT_EQ(panel->memDC.GetBkColor(), RGB(192, 192, 192));
  EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageA(hwnd, WM_GETFONT, 0, 0)), static_cast<HFONT>(panel->font));
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageA(hwnd, WM_GETICON, TRUE, 0)), panel->icon);
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageA(hwnd, WM_QUERYDRAGICON, 0, 0)), panel->icon);

  // Creating the panel adds exactly one tray icon, id 256, with a 32-pixel-wide picture.
  ASSERT_EQ(tray->calls.size(), 1u);
  EXPECT_EQ(tray->calls[0].owner, hwnd);
  EXPECT_EQ(tray->calls[0].id, 256u);
  EXPECT_EQ(tray->calls[0].width, 32);
}

// The end of the program and the end of the session save and release the same things.
TEST_F(PanelPicture, DestroyAndQueryEndSessionSaveAndReleaseOnce) {
  // The same checks run for both endings, each on a freshly created panel.
  for (bool session : {false, true}) {
    SCOPED_TRACE(session ? "end of session" : "destroyed");
    Settings("WindowPosX=10\nWindowPosY=20\nShortCut=1");
    Create();
    // The icon call made at creation is dropped, so that only the removal is counted.
    tray->calls.clear();
    panel->SelectPage(&panel->imagePage);
    // X is moved away from its setting of 10, so the stored 30 proves the current position is
    // saved; Y stays 20.
    panel->posX = 30;
    ASSERT_EQ(HookTarget(), hwnd);
    if (session) {
      EXPECT_EQ(::SendMessageA(hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);
      EXPECT_TRUE(::IsWindow(hwnd)) << "the session ends the process, not the window";
    } else {
      ::DestroyWindow(hwnd);
    }
    EXPECT_EQ(Stored("Style"), 3);
    EXPECT_EQ(Stored("WindowPosX"), 30);
    EXPECT_EQ(Stored("WindowPosY"), 20);
    EXPECT_EQ(HookTarget(), nullptr);
    ASSERT_EQ(tray->calls.size(), 1u);
    EXPECT_EQ(tray->calls[0].width, 0) << "the icon is removed";
    EXPECT_EQ(panel->palette, nullptr);
    EXPECT_EQ(panel->stripBitmap.m_hObject, nullptr);
    EXPECT_EQ(panel->font.m_hObject, nullptr);
    // Destroying again must not remove the icon a second time or overwrite what was saved, shown
    // by the unchanged call count and X.
    Destroy();  // a second round finds everything gone
    EXPECT_EQ(tray->calls.size(), 1u);
    EXPECT_EQ(Stored("WindowPosX"), 30);
  }
}

}  // namespace
}  // namespace paneltest
