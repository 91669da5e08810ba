// FitDibToProjector on loaded pictures: sizes, bit counts, the refusals and the memory failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "image/dib.h"
#include "image/dib_convert.h"
#include "image/global_block.h"
#include "image/picture_stream.h"
#include "win32/testing.h"

namespace {

using fixture::Bmp;
using fixture::TempDir;

std::string g_shown;
void Capture(LPCSTR text) { g_shown += text; }

class FitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = win32::testing::LiveGlobalBlocks();
    previous_ = SetDibMessageSink(Capture);
    g_shown.clear();
  }
  void TearDown() override {
    win32::testing::FailNthGlobalAlloc(0);
    SetDibMessageSink(previous_);
    EXPECT_EQ(win32::testing::LiveGlobalBlocks(), live_) << "a block was not released";
  }
  void Load(CDIB& dib, const Bmp& b) { ASSERT_EQ(dib.Load(dir_.Write("f.bmp", b.Bytes()).c_str()), DIB_OK); }
  static void ExpectFitted(const CDIB& dib, LONG w, LONG h) {
    ASSERT_NE(dib.info, nullptr);
    EXPECT_EQ(LockedBlockSize(dib.info), 40u);
    EXPECT_EQ(dib.info->biSize, 40u);
    EXPECT_EQ(dib.info->biBitCount, 24);
    EXPECT_EQ(dib.info->biWidth, w);
    EXPECT_EQ(dib.info->biHeight, h);
    EXPECT_EQ(dib.BitsSize(), DibStride(w, 24) * h);
  }

  TempDir dir_;
  unsigned live_ = 0;
  DibMessageSink previous_ = nullptr;
};

Bmp Solid24(LONG w, LONG h, BYTE b, BYTE g, BYTE r) {
  Bmp bmp;
  bmp.width = w, bmp.height = h;
  const std::uint64_t stride = DibStride(w, 24);
  bmp.pixels.assign(stride * h, 0);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      BYTE* p = &bmp.pixels[y * stride + 3 * x];
      p[0] = b, p[1] = g, p[2] = r;
    }
  return bmp;
}

TEST_F(FitTest, TargetSizes) {
  struct Case {
    LONG w, h, cx, cy;
  } cases[] = {{1024, 768, 400, 300}, {400, 300, 400, 300}, {401, 300, 400, 299},
               {300, 301, 299, 300}, {800, 200, 400, 100}, {2000, 1, 400, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    CDIB dib;
    Load(dib, Solid24(c.w, c.h, 10, 20, 30));
    dib.info->biSizeImage = 1234;
    ASSERT_EQ(FitDibToProjector(dib), 1);
    ExpectFitted(dib, c.cx, c.cy);
    EXPECT_EQ(dib.info->biSizeImage, 1234u);  // a 24-bit header is copied as it was
    if (c.cy > 0) {
      EXPECT_EQ(dib.bits[DibStride(c.cx, 24) * (c.cy - 1) + 3 * (c.cx - 1) + 2], 30);
    }
  }
  EXPECT_TRUE(g_shown.empty());
}

TEST_F(FitTest, PictureThatFitsIsOnlySmoothed) {
  Bmp b = Solid24(4, 3, 0, 0, 0);
  b.pixels[DibStride(4, 24) * 1 + 3 * 2 + 1] = 200;  // green 200 at (2, 1)
  CDIB dib;
  Load(dib, b);
  ASSERT_EQ(FitDibToProjector(dib), 1);
  ExpectFitted(dib, 4, 3);
  for (LONG y = 0; y < 3; ++y)
    for (LONG x = 0; x < 4; ++x) {
      const bool lit = (x == 1 || x == 2) && (y == 0 || y == 1);
      EXPECT_EQ(dib.bits[DibStride(4, 24) * y + 3 * x + 1], lit ? 50 : 0) << x << "," << y;
    }
}

TEST_F(FitTest, IndexedPicturesExpandThroughTheFullTable) {
  // 8 bits, 2 colours declared but indexes up to 200 used: looked up in the 256-entry table,
  // where the file supplied nothing past entry 1, so those pixels are black.
  Bmp b;
  b.width = 4, b.height = 2, b.bits = 8, b.clr_used = 2;
  b.colors = {DibQuad{0, 0, 255, 0}, DibQuad{255, 0, 0, 0}};
  b.pixels = {0, 1, 200, 200, 0, 1, 200, 200};
  b.bf_size = 14 + 40 + 8 + 8;
  CDIB dib;
  Load(dib, b);
  dib.info->biXPelsPerMeter = 1111;
  ASSERT_EQ(FitDibToProjector(dib), 1);
  ExpectFitted(dib, 4, 2);
  EXPECT_EQ(dib.info->biXPelsPerMeter, 1111);
  EXPECT_EQ(dib.info->biClrUsed, 0u);
  // After smoothing: column 0 averages red and blue, column 2 is black.
  EXPECT_EQ(dib.bits[0], 127);
  EXPECT_EQ(dib.bits[2], 127);
  EXPECT_EQ(dib.bits[6], 0);
  EXPECT_EQ(dib.bits[8], 0);

  // 1 bit, 10 wide: the last byte's remaining bits are ignored at each row end.
  Bmp one;
  one.width = 10, one.height = 1, one.bits = 1;
  one.colors = {DibQuad{0, 0, 0, 0}, DibQuad{200, 200, 200, 0}};
  one.pixels = {0x00, 0x7F, 0xFF, 0xFF};  // pixel 9 white, padding bits all set
  Load(dib, one);
  ASSERT_EQ(FitDibToProjector(dib), 1);
  ExpectFitted(dib, 10, 1);
  EXPECT_EQ(dib.bits[3 * 9], 200);
  EXPECT_EQ(dib.bits[3 * 8], 100);  // its left neighbour averages it in
  EXPECT_EQ(dib.bits[3 * 7], 0);

  // 4 bits, 3 wide.
  Bmp four;
  four.width = 3, four.height = 1, four.bits = 4;
  four.colors.assign(16, DibQuad{0, 0, 0, 0});
  four.colors[15] = DibQuad{0, 160, 0, 0};
  four.pixels = {0x00, 0xF0, 0, 0};
  Load(dib, four);
  ASSERT_EQ(FitDibToProjector(dib), 1);
  EXPECT_EQ(dib.bits[3 * 2 + 1], 160);
  EXPECT_EQ(dib.bits[3 * 1 + 1], 80);
}

// The fit against its steps taken one by one on a copy (expansion, the filter over the whole
// picture, nearest-neighbour resampling): the same header and the same bytes, for every bit
// count, odd widths, pictures that fit, one-row and one-column edges and real reductions.
TEST_F(FitTest, SameBytesAsTheStepsOneByOne) {
  struct Case {
    LONG w, h;
    WORD bits;
  } cases[] = {{1, 1, 24},    {3, 2, 24},    {400, 300, 24}, {401, 300, 24}, {300, 301, 24},
               {1203, 907, 24}, {2000, 1, 24}, {1, 700, 24},  {7, 1000, 24},  {801, 601, 8},
               {5, 3, 8},     {803, 3, 4},   {3, 700, 4},   {1001, 2, 1},   {10, 1, 1},
               {1603, 1201, 1}};
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.bits);
    Bmp b;
    b.width = c.w, b.height = c.h, b.bits = c.bits;
    b.pixels.resize(DibStride(c.w, c.bits) * c.h);
    for (BYTE& p : b.pixels) p = static_cast<BYTE>(random());
    if (c.bits != 24) {
      b.colors.resize(std::size_t{1} << c.bits);
      for (DibQuad& q : b.colors)
        q = DibQuad{static_cast<BYTE>(random()), static_cast<BYTE>(random()), static_cast<BYTE>(random()), 0};
    }
    CDIB dib;
    Load(dib, b);

    // The steps one by one, on copies.
    const DWORD w = static_cast<DWORD>(c.w), h = static_cast<DWORD>(c.h);
    DibInfoHeader header = *dib.info;
    std::vector<BYTE> source;
    const std::uint64_t rows_size = DibStride(w, 24) * h;
    if (c.bits == 24) {
      source.assign(dib.bits, dib.bits + rows_size);
    } else {
      BYTE* expanded = c.bits == 8   ? ExpandTo24Bit<8>(dib)
                       : c.bits == 4 ? ExpandTo24Bit<4>(dib)
                                     : ExpandTo24Bit<1>(dib);
      ASSERT_NE(expanded, nullptr);
      std::memcpy(&header, expanded, sizeof header);
      source.assign(expanded + 40, expanded + 40 + rows_size);
      FreeLockedBlock(expanded);
    }
    const SIZE target = FitSize(w, h);
    header.biWidth = target.cx, header.biHeight = target.cy;
    std::vector<BYTE> expected(DibStride(target.cx, 24) * target.cy, 0);
    SmoothBox2x2(w, h, source.data());
    ASSERT_EQ(ResampleNearest(DibScaleJob{w, h, static_cast<DWORD>(target.cx), static_cast<DWORD>(target.cy),
                                          source.data(), expected.data()}),
              1);

    ASSERT_EQ(FitDibToProjector(dib), 1);
    ExpectFitted(dib, target.cx, target.cy);
    EXPECT_EQ(std::memcmp(dib.info, &header, sizeof header), 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dib.bits)) << "pixels differ";
  }
}

TEST_F(FitTest, RefusedPictures) {
  CDIB empty;
  EXPECT_EQ(FitDibToProjector(empty), 0);

  // 16 bits: the message, the picture stays as loaded.
  Bmp sixteen = Solid24(2, 2, 1, 2, 3);
  sixteen.bits = 16;
  CDIB dib;
  Load(dib, sixteen);
  BYTE* bits = dib.bits;
  EXPECT_EQ(FitDibToProjector(dib), 0);
  EXPECT_EQ(g_shown, kUnsupportedFormatMessage);
  EXPECT_EQ(dib.bits, bits);
  EXPECT_EQ(std::string(kUnsupportedFormatMessage).substr(0, 5), "BMP\x82\xcc");
  // So with colour masks, in either place.
  for (DWORD header_size : {40u, 108u}) {
    Bmp masked = Solid24(2, 2, 1, 2, 3);
    masked.header_size = header_size, masked.bits = 32, masked.compression = kCompressionBitfields;
    masked.masks = {0xFF0000, 0x00FF00, 0x0000FF};
    masked.pixels.assign(16, 0x40);
    g_shown.clear();
    CDIB with_masks;
    Load(with_masks, masked);
    EXPECT_EQ(FitDibToProjector(with_masks), 0);
    EXPECT_EQ(g_shown, kUnsupportedFormatMessage);
  }

  // A header that states more rows than the pixel block holds, or no size at all.
  g_shown.clear();
  Load(dib, Solid24(5, 5, 1, 2, 3));
  for (LONG h : {6L, 0L, -5L}) {
    dib.info->biHeight = h;
    EXPECT_EQ(FitDibToProjector(dib), 0) << h;
  }
  dib.info->biHeight = 5;
  dib.info->biWidth = 0;
  EXPECT_EQ(FitDibToProjector(dib), 0);
  EXPECT_TRUE(g_shown.empty());
}

TEST_F(FitTest, FailedAllocationsLeaveTheLoadedPicture) {
  // An 8-bit picture takes four blocks: target, column map, row map, header (its pixels are
  // looked up as they are taken, with no expanded copy).
  Bmp b;
  b.width = 500, b.height = 10, b.bits = 8;
  b.colors.assign(256, DibQuad{9, 9, 9, 0});
  b.pixels.assign(DibStride(500, 8) * 10, 3);
  for (unsigned n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    CDIB dib;
    Load(dib, b);
    DibInfoHeader* info = dib.info;
    BYTE* bits = dib.bits;
    win32::testing::FailNthGlobalAlloc(n);
    EXPECT_EQ(FitDibToProjector(dib), 0);
    win32::testing::FailNthGlobalAlloc(0);
    EXPECT_EQ(dib.info, info);
    EXPECT_EQ(dib.bits, bits);
  }
  CDIB dib;
  Load(dib, b);
  win32::testing::FailNthGlobalAlloc(5);
  EXPECT_EQ(FitDibToProjector(dib), 1);
  ExpectFitted(dib, 400, 8);
  win32::testing::FailNthGlobalAlloc(0);

  // A 24-bit picture whose fit fails keeps its pixels as loaded, not half filtered.
  Bmp deep = Solid24(500, 10, 0, 0, 0);
  for (std::size_t i = 0; i < deep.pixels.size(); ++i) deep.pixels[i] = static_cast<BYTE>(i * 7);
  CDIB loaded;
  Load(loaded, deep);
  win32::testing::FailNthGlobalAlloc(4);  // the header, after the pixels were resampled
  EXPECT_EQ(FitDibToProjector(loaded), 0);
  EXPECT_TRUE(std::equal(deep.pixels.begin(), deep.pixels.end(), loaded.bits));
}

TEST_F(FitTest, StreamOfTheFittedPicture) {
  CDIB dib;
  Load(dib, Solid24(800, 600, 0xFF, 0x00, 0xFF));
  ASSERT_EQ(FitDibToProjector(dib), 1);
  DWORD length = 0;
  BYTE* stream = BuildPictureStream(dib, 100, &length);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(length, 240640u);
  EXPECT_EQ(stream[2] << 8 | stream[3], 400);
  EXPECT_EQ(stream[4] << 8 | stream[5], 300);
  EXPECT_EQ(stream[12] << 8 | stream[13], 100);
  EXPECT_EQ(stream[14] << 8 | stream[15], 0xF81F);  // magenta
  EXPECT_EQ(stream[length - 1], 0x1A);
  FreeLockedBlock(stream);

  CDIB unfitted;
  Load(unfitted, Solid24(401, 2, 0, 0, 0));
  EXPECT_EQ(BuildPictureStream(unfitted, 100, &length), nullptr);
}

}  // namespace
