// CnvJpegToBmp over JPEGs that the test writes with libjpeg itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "jpeg2bmp.h"

namespace {

namespace fs = std::filesystem;

// Describes an image for EncodeJpeg; `samples` must hold width * height * components bytes, with
// the components in the order `space` implies.
struct Picture {
  int width = 0;
  int height = 0;
  int components = 3;
  J_COLOR_SPACE space = JCS_RGB;
  std::vector<unsigned char> samples;  // top-down, `components` bytes per pixel
};

// Compresses the picture in memory at the given quality and returns the JPEG bytes. libjpeg's
// default error manager is used, so a libjpeg error ends the process rather than returning.
std::vector<unsigned char> EncodeJpeg(const Picture& p, int quality = 95) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates `out` and keeps `size` updated; both are final only after
  // jpeg_finish_compress.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(p.width);
  c.image_height = static_cast<JDIMENSION>(p.height);
  c.input_components = p.components;
  c.in_color_space = p.space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  for (int i = 0; i < c.num_components; ++i) {
    // Subsampling is set after jpeg_set_defaults because that call would reset it.
    c.comp_info[i].h_samp_factor = 1;  // no chroma subsampling, so small errors stay small
    c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Scanline y starts at byte y * width * components; for 37 pixels of RGB, row 2 starts at 222.
    JSAMPROW row = const_cast<unsigned char*>(&p.samples[c.next_scanline * p.width * p.components]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // The bytes are copied out before libjpeg's buffer is released with std::free.
  std::vector<unsigned char> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

struct Bmp {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // top-down
};

std::uint32_t Get32(const std::vector<unsigned char>& b, size_t at) {
  // Little-endian. The cast on the top byte keeps a byte of 128 or more from being shifted into an
  // int's sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Reads a 24-bit bottom-up BMP as the converter writes it, checking its layout on the way.
Bmp ReadBmp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
  Bmp bmp;
  // 54 is the 14-byte file header plus the 40-byte info header; a shorter file returns an empty
  // picture, so callers' size checks fail instead of reading past the end.
  EXPECT_GE(b.size(), 54u);
  if (b.size() < 54) return bmp;
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  // Offset 2 is the file size, 10 the pixel data offset, 14 the info header size, 28 the bit count
  // and 30 the compression, which is 0 for uncompressed.
  EXPECT_EQ(Get32(b, 2), b.size());
  EXPECT_EQ(Get32(b, 10), 54u);
  EXPECT_EQ(Get32(b, 14), 40u);
  EXPECT_EQ(b[28] | b[29] << 8, 24);
  EXPECT_EQ(Get32(b, 30), 0u);
  bmp.width = static_cast<int>(Get32(b, 18));
  bmp.height = static_cast<int>(Get32(b, 22));
  EXPECT_GT(bmp.height, 0);
  // Rows are padded to a multiple of 4 bytes: width 37 gives 111 bytes, and (111 + 3) & ~3 is 112.
  size_t stride = (bmp.width * 3u + 3) & ~3u;
  EXPECT_EQ(b.size(), 54 + stride * bmp.height);
  if (b.size() != 54 + stride * bmp.height) return bmp;
  for (int y = 0; y < bmp.height; ++y) {
    // Stored rows run bottom-up, so output row y is taken from stored row height - 1 - y.
    const unsigned char* row = &b[54 + stride * (bmp.height - 1 - y)];
    for (int x = 0; x < bmp.width; ++x) {
      // Stored pixels are blue, green, red; pushing offsets 2, 1, 0 gives red, green, blue.
      bmp.rgb.push_back(row[3 * x + 2]);
      bmp.rgb.push_back(row[3 * x + 1]);
      bmp.rgb.push_back(row[3 * x + 0]);
    }
  }
  return bmp;
}

class Jpeg2BmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart; TearDown removes the directory after
    // every test.
    dir_ = fs::temp_directory_path() / ("jpeg2bmp_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::vector<unsigned char>& bytes) {
    fs::path p = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before it is converted.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  int Convert(const fs::path& in) { return CnvJpegToBmp(in.c_str(), out().c_str()); }
  fs::path out() const { return dir_ / "out.bmp"; }

  fs::path dir_;
};

Picture Gradient(int w, int h) {
  Picture p{w, h, 3, JCS_RGB, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Red rises from 0 to 255 across the width and green down the height: with w = 37, x = 18
      // gives 18 * 255 / 36 = 127.
      p.samples.push_back(static_cast<unsigned char>(x * 255 / (w - 1)));
      p.samples.push_back(static_cast<unsigned char>(y * 255 / (h - 1)));
      p.samples.push_back(static_cast<unsigned char>(128));
    }
  return p;
}

// Odd sizes give every row padding; rows must come out bottom-up in blue-green-red order.
TEST_F(Jpeg2BmpTest, ColourPictureRoundTripsWithinSmallError) {
  Picture p = Gradient(37, 23);
  ASSERT_EQ(Convert(Write("g.jpg", EncodeJpeg(p))), 0);
  Bmp bmp = ReadBmp(out());
  ASSERT_EQ(bmp.width, 37);
  ASSERT_EQ(bmp.height, 23);
  ASSERT_EQ(bmp.rgb.size(), p.samples.size());
  int worst = 0;
  for (size_t i = 0; i < p.samples.size(); ++i)
    worst = std::max(worst, std::abs(bmp.rgb[i] - p.samples[i]));
  // Every sample may differ from its source by at most 8 after the lossy round trip.
  EXPECT_LE(worst, 8);
}

TEST_F(Jpeg2BmpTest, GreyscaleBecomesEqualRedGreenBlue) {
  Picture p{16, 9, 1, JCS_GRAYSCALE, {}};
  // The first 72 of 144 pixels, four and a half rows, are dark, the rest light.
  for (int i = 0; i < 16 * 9; ++i) p.samples.push_back(static_cast<unsigned char>(i < 72 ? 40 : 200));
  ASSERT_EQ(Convert(Write("grey.jpg", EncodeJpeg(p))), 0);
  Bmp bmp = ReadBmp(out());
  ASSERT_EQ(bmp.rgb.size(), 16u * 9 * 3);
  for (size_t px = 0; px < 16 * 9; ++px) {
    EXPECT_EQ(bmp.rgb[3 * px], bmp.rgb[3 * px + 1]);
    EXPECT_EQ(bmp.rgb[3 * px], bmp.rgb[3 * px + 2]);
  }
  EXPECT_NEAR(bmp.rgb[0], 40, 6);  // top-left stays dark, bottom-right light
  EXPECT_NEAR(bmp.rgb.back(), 200, 6);
}

// CMYK as Adobe writes it (inverted: 255 is no ink): cyan-free, magenta and yellow full is red.
TEST_F(Jpeg2BmpTest, AdobeCmykBecomesRgb) {
  Picture p{8, 8, 4, JCS_CMYK, {}};
  for (int i = 0; i < 64; ++i) {
    // In the inverted form 255 means no ink: red has no cyan or black and full magenta and yellow,
    // and blue has full cyan and magenta and no yellow.
    const unsigned char red[] = {255, 0, 0, 255}, blue[] = {0, 0, 255, 255};
    const unsigned char* ink = i < 32 ? red : blue;
    p.samples.insert(p.samples.end(), ink, ink + 4);
  }
  ASSERT_EQ(Convert(Write("cmyk.jpg", EncodeJpeg(p))), 0);
  Bmp bmp = ReadBmp(out());
  ASSERT_EQ(bmp.rgb.size(), 64u * 3);
  // Pixel 0 is top-left, in the red half; pixel 63 is bottom-right, in the blue half.
  EXPECT_NEAR(bmp.rgb[0], 255, 8);
  EXPECT_NEAR(bmp.rgb[1], 0, 8);
  EXPECT_NEAR(bmp.rgb[2], 0, 8);
  EXPECT_NEAR(bmp.rgb[63 * 3 + 0], 0, 8);
  EXPECT_NEAR(bmp.rgb[63 * 3 + 2], 255, 8);
}

// Every failure returns nonzero and leaves no file, also where an old one stood.
TEST_F(Jpeg2BmpTest, BadInputWritesNoFile) {
  std::vector<unsigned char> good = EncodeJpeg(Gradient(64, 64));
  std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<unsigned char> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  // The frame header claims 60000 x 60000: refused from the header, before any decoding.
  std::vector<unsigned char> huge = good;
  for (size_t i = 0; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      // Bytes 5 to 8 after the SOF0 marker hold the height and then the width, each a big-endian
      // 16-bit value.
      huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
      break;
    }
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {{"truncated", truncated}, {"text", text}, {"empty", {}}, {"huge", huge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stale output is written before each case, so the check that no file exists also proves the
    // converter removes or never leaves one.
    std::ofstream(out()) << "stale";
    EXPECT_NE(Convert(Write(c.name, c.bytes)), 0);
    EXPECT_FALSE(fs::exists(out()));
  }
  EXPECT_NE(Convert(dir_ / "missing.jpg"), 0);
  // The output directory does not exist.
  EXPECT_NE(CnvJpegToBmp(Write("ok.jpg", good).c_str(), (dir_ / "no" / "dir.bmp").c_str()), 0);
  fs::path same = Write("same.jpg", good);
  EXPECT_NE(CnvJpegToBmp(same.c_str(), same.c_str()), 0);
  // Converting a file onto itself must fail and leave the input at its original size.
  EXPECT_EQ(fs::file_size(same), good.size());
}

}  // namespace
