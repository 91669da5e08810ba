// The panel's pictures against the rectangles the panel hit-tests with: every button lies on
// a face drawn for it and nothing else looks like a button. And the panel's views composed
// the way the panel shows them, written as PNGs under the build folder for a look.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "CorvaneResources.h"
#include "PanelLayout.h"
#include "packed_dib.h"
#include "resource.h"
#include "ui/testing.h"

namespace {

constexpr std::uint32_t kWhite = ui::Rgb(255, 255, 255), kBlack = ui::Rgb(0, 0, 0), kGrey = ui::Rgb(128, 128, 128);

class ArtworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::UseHeadless();
    RegisterCorvaneResources();
  }
  void TearDown() override { ui::testing::ResetDesktop(); }
};

std::string Text(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
RECT Moved(const RECT& r, POINT by) { return RECT{r.left - by.x, r.top - by.y, r.right - by.x, r.bottom - by.y}; }

// ---- Button faces ----------------------------------------------------------------------------
//
// How a button's face is told from pixels: the panel shows a press by framing the button's
// rectangle, so the drawn face must have its edge exactly on the rectangle. A raised face is
// a one-pixel ring along the rectangle's edge, white on the top and left and black on the
// bottom and right (the top-right and bottom-left corners black); a button a page shows held
// down has that ring grey 128 on the top and left and white on the bottom and right.
// FindFaces finds every such ring of at least 5 x 5 pixels, so one search answers both
// questions: each button rectangle is found as a face, and no face is found anywhere else (a
// drag area showing something that looks like a button would be found too). The one other
// ring allowed is the thin sunken edge just outside a display field, which shares the
// held-down colours but frames a field the panel writes into, not a button.
struct Face {
  RECT rect;
  bool down;
};

std::vector<Face> FindFaces(const ui::Image& p) {
  std::vector<Face> faces;
  for (bool down : {false, true}) {
    const std::uint32_t light = down ? kGrey : kWhite, dark = down ? kWhite : kBlack;
    for (int y = 0; y + 1 < p.height; ++y)
      for (int x = 0; x + 1 < p.width; ++x) {
        if (p.At(x, y) != light || p.At(x + 1, y) != light || p.At(x, y + 1) != light) continue;
        int right = x, bottom = y;
        while (right < p.width && p.At(right, y) == light) ++right;
        while (bottom < p.height && p.At(x, bottom) == light) ++bottom;
        if (right == p.width || bottom == p.height || right - x < 4 || bottom - y < 4) continue;
        bool ring = true;
        for (int i = x; i <= right && ring; ++i) ring = p.At(i, bottom) == dark;
        for (int j = y; j <= bottom && ring; ++j) ring = p.At(right, j) == dark;
        if (ring) faces.push_back({RECT{x, y, right + 1, bottom + 1}, down});
      }
  }
  return faces;
}

struct Expected {
  UINT id;
  POINT origin;                   // where the picture's top-left corner lies in the panel
  std::vector<RECT> raised;       // buttons drawn up
  std::optional<RECT> down;       // the page's own toggle button, drawn down
  std::vector<RECT> fields;       // display fields with a sunken edge
};

const RECT* const kStripButtons[] = {&kSettingsButton, &kAdjustButton, &kImageButton, &kComputerButton,
                                     &kVideoButton,    &kMuteButton,   &kPowerButton, &kHideButton};

std::vector<RECT> StripExcept(const RECT* down) {
  std::vector<RECT> raised;
  for (const RECT* r : kStripButtons)
    if (r != down) raised.push_back(*r);
  return raised;
}

std::vector<Expected> Pictures() {
  std::vector<Expected> all;
  all.push_back({IDB_STRIP, {0, 0}, StripExcept(nullptr), std::nullopt, {}});
  Expected adjust{IDB_ADJUST_PAGE, {0, 0}, StripExcept(&kAdjustButton), kAdjustButton, {}};
  for (const AdjustItemLayout& item : kAdjustItems) {
    adjust.raised.push_back(item.decrease);
    adjust.raised.push_back(item.increase);
    POINT origin{item.group.left, item.group.top};
    all.push_back({item.greyed, origin, {item.decrease, item.increase}, std::nullopt, {}});
  }
  all.push_back(adjust);
  for (UINT id : {IDB_IMAGE_PAGE_FILE, IDB_IMAGE_PAGE, IDB_IMAGE_PAGE_OFF}) {
    Expected image{id, {0, 0}, StripExcept(&kImageButton), kImageButton, {kFileNameField, kZoomField}};
    for (const RECT& r : {kFolderButton, kSendButton, kZoomUpButton, kZoomDownButton}) image.raised.push_back(r);
    all.push_back(image);
  }
  return all;
}

TEST_F(ArtworkTest, EveryButtonLiesOnItsFaceAndNothingElseLooksLikeOne) {
  for (const Expected& want : Pictures()) {
    SCOPED_TRACE("bitmap " + std::to_string(want.id));
    ui::Image picture = testpic::Picture(want.id);
    ASSERT_GT(picture.width, 0);
    std::vector<RECT> raised;
    for (const RECT& r : want.raised) raised.push_back(Moved(r, want.origin));
    bool downFound = false;
    for (const Face& face : FindFaces(picture)) {
      if (!face.down) {
        auto it = std::find_if(raised.begin(), raised.end(), [&](const RECT& r) { return Same(r, face.rect); });
        if (it != raised.end()) {
          raised.erase(it);
          continue;
        }
        ADD_FAILURE() << "a button face where no button is: " << Text(face.rect);
        continue;
      }
      if (want.down && Same(face.rect, Moved(*want.down, want.origin))) {
        downFound = true;
        continue;
      }
      bool fieldEdge = false;
      for (const RECT& f : want.fields)
        fieldEdge |= face.rect.left == f.left - 1 && face.rect.top == f.top - 1 && face.rect.bottom == f.bottom + 1 &&
                     face.rect.right >= f.right + 1;
      EXPECT_TRUE(fieldEdge) << "a held-down face where no button is: " << Text(face.rect);
    }
    for (const RECT& r : raised) ADD_FAILURE() << "no face drawn on the button at " << Text(r);
    if (want.down) {
      EXPECT_TRUE(downFound) << "the page's own button is not drawn down at " << Text(*want.down);
    }
  }
}

// ---- The icon theme ------------------------------------------------------------------------

// The build leaves the icon at every size of the hicolor theme for the install rule: square
// RGBA pictures, transparent at the corners, drawn in the middle.
TEST_F(ArtworkTest, IconThemeHoldsTheIconAtEverySize) {
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string n = std::to_string(size);
    const std::string path = std::string(ICON_THEME_DIR) + "/" + n + "x" + n + "/apps/corvane.png";
    SCOPED_TRACE(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, static_cast<png_uint_32>(size));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(size));
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_ALPHA);
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    auto alpha = [&](int x, int y) { return pixels[static_cast<size_t>(y * size + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(size - 1, 0), 0);
    EXPECT_EQ(alpha(size / 2, size / 2), 255);
  }
}

// ---- The panel's views -----------------------------------------------------------------------

// A memory DC set up as the panel's: the panel font (the default GUI face at height 12) and
// the face colour as the text background.
class PanelDc {
 public:
  PanelDc() {
    LOGFONTA lf{};
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfHeight = 12;
    lf.lfWidth = 0;
    font_ = CreateFontIndirectA(&lf);
    dc_ = CreateCompatibleDC(nullptr);
    old_font_ = SelectObject(dc_, font_);
    SetBkColor(dc_, RGB(192, 192, 192));
  }
  ~PanelDc() {
    SelectObject(dc_, old_font_);
    if (old_bitmap_) SelectObject(dc_, old_bitmap_);
    for (HBITMAP b : bitmaps_) DeleteObject(b);
    DeleteDC(dc_);
    DeleteObject(font_);
  }
  HDC dc() const { return dc_; }

  // Starts a view from a fresh copy of bitmap `id`.
  void Show(UINT id) {
    HBITMAP b = LoadBitmapA(nullptr, MAKEINTRESOURCEA(id));
    ASSERT_NE(b, nullptr);
    bitmaps_.push_back(b);
    HGDIOBJ old = SelectObject(dc_, b);
    if (!old_bitmap_) old_bitmap_ = old;
    BITMAP info{};
    GetObjectA(b, sizeof info, &info);
    size_ = SIZE{info.bmWidth, info.bmHeight};
  }
  // Copies bitmap `id` to `at`, as the adjustment page lays a greyed group over its item.
  void Lay(UINT id, POINT at) {
    HBITMAP b = LoadBitmapA(nullptr, MAKEINTRESOURCEA(id));
    ASSERT_NE(b, nullptr);
    BITMAP info{};
    GetObjectA(b, sizeof info, &info);
    HDC source = CreateCompatibleDC(dc_);
    HGDIOBJ old = SelectObject(source, b);
    BitBlt(dc_, at.x, at.y, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
    DeleteObject(b);
  }
  // The panel's pressed look: the inside copied one pixel right and down, then a frame grey
  // on the top and left and white on the bottom and right.
  void Press(const RECT& r) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC copy = CreateCompatibleDC(dc_);
    HBITMAP b = CreateCompatibleBitmap(dc_, size_.cx, size_.cy);
    HGDIOBJ old = SelectObject(copy, b);
    BitBlt(copy, 0, 0, size_.cx, size_.cy, dc_, 0, 0, SRCCOPY);
    BitBlt(dc_, r.left + 2, r.top + 2, w - 2, h - 2, copy, r.left + 1, r.top + 1, SRCCOPY);
    SelectObject(copy, old);
    DeleteObject(b);
    DeleteDC(copy);
    Fill(RECT{r.left, r.top, r.right - 1, r.top + 1}, RGB(128, 128, 128));
    Fill(RECT{r.left, r.top, r.left + 1, r.bottom - 1}, RGB(128, 128, 128));
    Fill(RECT{r.right - 1, r.top, r.right, r.bottom}, RGB(255, 255, 255));
    Fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, RGB(255, 255, 255));
  }
  // What the image page draws: the name field filled with the picture's colour at the sample
  // point and the file name in it, and the zoom text.
  void ImageTexts(const char* name, const char* zoom) {
    Fill(kFileNameField, GetPixel(dc_, kFileNameFieldSample.x, kFileNameFieldSample.y));
    RECT field = kFileNameField;
    DrawTextA(dc_, name, -1, &field, DT_END_ELLIPSIS);
    RECT zoomField = kZoomField;
    DrawTextA(dc_, zoom, -1, &zoomField, DT_RIGHT | DT_VCENTER);
  }
  ui::Image Capture() const {
    ui::Image image;
    image.width = size_.cx;
    image.height = size_.cy;
    for (int y = 0; y < size_.cy; ++y)
      for (int x = 0; x < size_.cx; ++x) {
        COLORREF c = GetPixel(dc_, x, y);
        image.pixels.push_back(ui::Rgb(GetRValue(c), GetGValue(c), GetBValue(c)));
      }
    return image;
  }

 private:
  void Fill(const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc_, &r, brush);
    DeleteObject(brush);
  }

  HDC dc_;
  HFONT font_;
  HGDIOBJ old_font_, old_bitmap_ = nullptr;
  std::vector<HBITMAP> bitmaps_;
  SIZE size_{};
};

// Views side by side on a dark background, for one look at the whole set.
ui::Image Sheet(const std::vector<ui::Image>& views) {
  constexpr int kGap = 8;
  ui::Image sheet;
  for (const ui::Image& v : views) sheet.width += v.width + kGap, sheet.height = std::max(sheet.height, v.height);
  sheet.width += kGap;
  sheet.height += 2 * kGap;
  sheet.pixels.assign(static_cast<size_t>(sheet.width) * static_cast<size_t>(sheet.height), ui::Rgb(58, 110, 165));
  int left = kGap;
  for (const ui::Image& v : views) {
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x)
        sheet.pixels[static_cast<size_t>(y + kGap) * static_cast<size_t>(sheet.width) + static_cast<size_t>(left + x)] =
            v.At(x, y);
    left += v.width + kGap;
  }
  return sheet;
}

// The strip alone and with a button held, and each page below the strip with what the page
// draws into it: greyed items, a held control, the file name and the zoom text in the panel
// font. What the page writes must stay inside its fields.
TEST_F(ArtworkTest, PanelViewsAsThePanelShowsThem) {
  PanelDc panel;
  std::vector<ui::Image> views;
  auto save = [&](const std::string& name) {
    views.push_back(panel.Capture());
    EXPECT_TRUE(testpic::SavePng(views.back(), PANEL_PNG_DIR, name, 3)) << name;
  };
  panel.Show(IDB_STRIP);
  save("strip");
  panel.Press(kPowerButton);
  save("strip-power-held");

  panel.Show(IDB_ADJUST_PAGE);
  save("adjust");
  panel.Show(IDB_ADJUST_PAGE);
  for (AdjustItem item : {kSharpness, kHKeystone, kVKeystone})
    panel.Lay(kAdjustItems[item].greyed, POINT{kAdjustItems[item].group.left, kAdjustItems[item].group.top});
  panel.Press(kAdjustItems[kBrightness].increase);
  save("adjust-some-greyed-plus-held");

  const struct {
    UINT id;
    const char* name;
    const char* zoom;
    const char* file;
  } pages[] = {
      {IDB_IMAGE_PAGE, "", "100 %", "image"},
      {IDB_IMAGE_PAGE_FILE, "a holiday picture with a long name.jpg", "200 %", "image-file"},
      {IDB_IMAGE_PAGE_OFF, "", "100 %", "image-off"},
  };
  for (const auto& p : pages) {
    panel.Show(p.id);
    ui::Image before = panel.Capture();
    panel.ImageTexts(p.name, p.zoom);
    save(p.file);
    const ui::Image& after = views.back();
    for (int y = 0; y < after.height; ++y)
      for (int x = 0; x < after.width; ++x) {
        POINT pt{x, y};
        if (PtInRect(&kFileNameField, pt) || PtInRect(&kZoomField, pt)) continue;
        ASSERT_EQ(after.At(x, y), before.At(x, y)) << p.file << ": text outside its field at " << x << "," << y;
      }
  }
  panel.Show(IDB_IMAGE_PAGE_FILE);
  panel.ImageTexts("beach.jpg", "300 %");
  panel.Press(kSendButton);
  save("image-send-held");
  EXPECT_TRUE(testpic::SavePng(Sheet(views), PANEL_PNG_DIR, "all-views", 2));
}

}  // namespace
