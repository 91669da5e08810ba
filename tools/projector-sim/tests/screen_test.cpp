// The projector's screen: what each state shows, the picture at its zoom, the PNG file.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>

#include "projector_sim/screen.h"

namespace projsim {
namespace {

Snapshot On() {
  Snapshot s;
  s.power = Power::kOn;
  s.source = 0x10;
  return s;
}

// Builds a w-by-h RGB565 picture where even x+y is blue 0x001F and odd x+y is red 0xF800, so the
// pixel at (0,0) is blue.
std::shared_ptr<Picture> Checker(unsigned w, unsigned h, unsigned zoom) {
  auto p = std::make_shared<Picture>();
  p->width = w;
  p->height = h;
  p->zoom = zoom;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) p->pixels.push_back((x + y) % 2 ? 0xF800 : 0x001F);
  return p;
}

// Each channel is widened to 8 bits so that a full 5- or 6-bit value becomes 0xFF. The rows check
// white, black and each pure channel on its own.
TEST(Screen, Rgb565Widening) {
  EXPECT_EQ(Rgb565ToRgb(0xFFFF), 0xFFFFFFu);
  EXPECT_EQ(Rgb565ToRgb(0x0000), 0x000000u);
  EXPECT_EQ(Rgb565ToRgb(0xF800), 0xFF0000u);
  EXPECT_EQ(Rgb565ToRgb(0x07E0), 0x00FF00u);
  EXPECT_EQ(Rgb565ToRgb(0x001F), 0x0000FFu);
}

TEST(Screen, PictureCentredAtItsZoom) {
  Model m;
  for (unsigned zoom : {100u, 200u, 300u}) {
    Snapshot s = On();
    s.picture = Checker(10, 4, zoom);
    Image img = RenderScreen(s, m, 0);
    // Each picture pixel becomes an f-by-f square, and the scaled picture is centred. Example: at
    // zoom 300, f is 3, so the picture covers 30 by 12, and (left+2, top+2) still lies inside
    // picture pixel (0,0).
    const unsigned f = zoom / 100, w = 10 * f, h = 4 * f;
    const unsigned left = (kScreenWidth - w) / 2, top = (kScreenHeight - h) / 2;
    EXPECT_EQ(img.At(left, top), 0x0000FFu) << zoom;              // picture (0,0)
    EXPECT_EQ(img.At(left + f, top), 0xFF0000u) << zoom;          // picture (1,0)
    EXPECT_EQ(img.At(left + f - 1, top + f - 1), 0x0000FFu) << zoom;
    EXPECT_EQ(img.At(left + w - 1, top + h - 1), 0x0000FFu) << zoom;  // (9,3)
    EXPECT_NE(img.At(left - 1, top), 0x0000FFu) << zoom;          // background around it
    EXPECT_NE(img.At(left, top + h), 0xFF0000u) << zoom;
  }
  // Bigger than the screen at 300%: clipped, centre still the picture's centre.
  Snapshot s = On();
  // 400 by 300 at 300 percent is 1200 by 900; only the output size is checked, which must stay
  // exactly the screen's pixel count.
  s.picture = Checker(400, 300, 300);
  Image img = RenderScreen(s, m, 0);
  EXPECT_EQ(img.pixels.size(), std::size_t{kScreenWidth} * kScreenHeight);
}

TEST(Screen, StatesThatHideThePicture) {
  Model m;
  Snapshot muted = On();
  muted.picture = Checker(400, 300, 200);
  muted.muted = true;
  Image img = RenderScreen(muted, m, 0);
  // A muted screen is black both at the centre, where the picture would be, and at the edge.
  EXPECT_EQ(img.At(400, 300), 0u);
  EXPECT_EQ(img.At(10, 10), 0u);

  // A default Snapshot is in standby, which shows black even though it has a picture.
  Snapshot standby;
  standby.picture = muted.picture;
  img = RenderScreen(standby, m, 0);
  EXPECT_EQ(img.At(400, 100), 0u);
  EXPECT_EQ(img.At(400, 500), 0u);

  // Another source, another background.
  Snapshot a = On(), b = On();
  b.source = 0x40;
  EXPECT_NE(RenderScreen(a, m, 0).At(400, 300), RenderScreen(b, m, 0).At(400, 300));
}

TEST(Screen, AdjustmentDisplayComesAndGoes) {
  Model m;
  Snapshot s = On();
  s.adjustments[2] = 20;  // VOL at its top
  s.last_adjustment = Adjustment::kVol;
  s.last_adjustment_ms = 1000;
  // The volume display starts at last_adjustment_ms 1000, so at 1500 the screen differs from a
  // plain one.
  const Image plain = RenderScreen(On(), m, 1000);
  const Image shown = RenderScreen(s, m, 1500);
  EXPECT_NE(plain.pixels, shown.pixels);
  EXPECT_EQ(ScreenNextChange(s, 1500), std::optional<std::uint64_t>(1000 + kOsdMs));
  // At exactly 1000 + kOsdMs the display is gone and nothing further is due, so the display lasts
  // until just before that moment.
  EXPECT_EQ(RenderScreen(s, m, 1000 + kOsdMs).pixels, plain.pixels);
  EXPECT_EQ(ScreenNextChange(s, 1000 + kOsdMs), std::nullopt);
}

TEST(Screen, PngRoundTrip) {
  Snapshot s = On();
  s.picture = Checker(40, 30, 100);
  Image img = RenderScreen(s, Model{}, 0);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("projsim-screen-" + std::to_string(getpid()) + ".png"))
          .string();
  std::string error;
  ASSERT_TRUE(WritePng(path, img, &error)) << error;

  // Reads the file back through libpng's simplified API as 8-bit RGB and compares 16 sample points
  // against img.At.
  png_image read{};
  read.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str()));
  read.format = PNG_FORMAT_RGB;
  std::vector<png_byte> px(PNG_IMAGE_SIZE(read));
  ASSERT_TRUE(png_image_finish_read(&read, nullptr, px.data(), 0, nullptr));
  ASSERT_EQ(read.width, kScreenWidth);
  ASSERT_EQ(read.height, kScreenHeight);
  for (unsigned y : {0u, 299u, 300u, 599u})
    for (unsigned x : {0u, 380u, 400u, 799u}) {
      // The buffer is row-major at 3 bytes per pixel, because row_stride 0 means rows are packed.
      const png_byte* p = px.data() + (std::size_t{y} * kScreenWidth + x) * 3;
      EXPECT_EQ((std::uint32_t{p[0]} << 16) | (p[1] << 8) | p[2], img.At(x, y)) << x << "," << y;
    }
  std::filesystem::remove(path);

  // A failed write must name the path in its error message.
  EXPECT_FALSE(WritePng("/nonexistent-dir/screen.png", img, &error));
  EXPECT_NE(error.find("/nonexistent-dir/screen.png"), std::string::npos);
}

}  // namespace
}  // namespace projsim
