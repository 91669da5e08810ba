// The pieces of the fit on tiny pictures: target sizes, sample maps, the box filter, the
// resampling and the expansion of 1, 4 and 8-bit pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/dib_convert.h"
#include "image/global_block.h"
#include "win32/testing.h"

namespace {

TEST(FitSizeTest, KeepsAspectInsideTheBox) {
  struct Case {
    DWORD w, h;
    LONG cx, cy;
  } cases[] = {
      {1024, 768, 400, 300}, {800, 200, 400, 100}, {300, 600, 150, 300}, {400, 300, 400, 300},
      {401, 300, 400, 299},  {300, 301, 299, 300}, {2000, 1, 400, 0},    {1, 1, 1, 1},
      // Products beyond 32 bits: h x 400 and w x 300 overflow there.
      {0x7FFFFFFF, 0x7FFFFFFF, 300, 300}, {20000000, 30000000, 200, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    SIZE s = FitSize(c.w, c.h);
    EXPECT_EQ(s.cx, c.cx);
    EXPECT_EQ(s.cy, c.cy);
  }
}

std::vector<DWORD> Map(DWORD n, DWORD m) {
  std::vector<DWORD> map(m, 0xDEAD);
  MakeSampleMap(n, m, map.data());
  return map;
}

TEST(MakeSampleMapTest, BresenhamWalk) {
  EXPECT_EQ(Map(4, 2), (std::vector<DWORD>{0, 2}));
  EXPECT_EQ(Map(10, 4), (std::vector<DWORD>{0, 2, 5, 8}));
  EXPECT_EQ(Map(7, 7), (std::vector<DWORD>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Map(1, 1), (std::vector<DWORD>{0}));
  EXPECT_EQ(Map(5, 1), (std::vector<DWORD>{0}));
  // Every entry is set, rises, and stays inside the source, also for wide counts.
  for (auto [n, m] : {std::pair<DWORD, DWORD>{401, 400}, {6000, 400}, {4000, 300}, {100000, 299}}) {
    std::vector<DWORD> map = Map(n, m);
    for (DWORD k = 1; k < m; ++k) {
      ASSERT_GT(map[k], map[k - 1]) << n << "->" << m << " at " << k;
      ASSERT_LT(map[k], n);
    }
  }
}

// 24-bit rows with padding, filled from a function of (x, y, channel).
struct Pixels {
  DWORD w, h;
  std::uint64_t stride;
  std::vector<BYTE> bytes;
  Pixels(DWORD w_, DWORD h_) : w(w_), h(h_), stride(DibStride(w_, 24)), bytes(stride * h_, 0) {}
  BYTE* at(DWORD x, DWORD y) { return &bytes[y * stride + 3 * x]; }
};

// The filter as written down: every output from an unchanged copy.
Pixels SmoothFromCopy(const Pixels& in) {
  Pixels out = in;
  for (DWORD y = 0; y < in.h; ++y)
    for (DWORD x = 0; x < in.w; ++x)
      for (int c = 0; c < 3; ++c) {
        DWORD x1 = x + 1 < in.w ? x + 1 : x, y1 = y + 1 < in.h ? y + 1 : y;
        auto v = [&](DWORD px, DWORD py) { return in.bytes[py * in.stride + 3 * px + c]; };
        out.bytes[y * in.stride + 3 * x + c] =
            static_cast<BYTE>((v(x, y) + v(x1, y) + v(x, y1) + v(x1, y1)) / 4);
      }
  return out;
}

TEST(SmoothBox2x2Test, InPlaceEqualsFilteringACopy) {
  std::mt19937 random(7);
  for (auto [w, h] : {std::pair<DWORD, DWORD>{1, 1}, {1, 5}, {5, 1}, {7, 3}, {13, 11}}) {
    Pixels p(w, h);
    for (DWORD y = 0; y < h; ++y)
      for (DWORD x = 0; x < 3 * w; ++x) p.bytes[y * p.stride + x] = static_cast<BYTE>(random());
    Pixels expected = SmoothFromCopy(p);
    SmoothBox2x2(w, h, p.bytes.data());
    EXPECT_EQ(p.bytes, expected.bytes) << w << "x" << h;
  }
}

TEST(SmoothBox2x2Test, UniformStaysAndABrightPixelSpreadsToItsPredecessors) {
  Pixels uniform(6, 4);
  for (DWORD y = 0; y < 4; ++y)
    for (DWORD x = 0; x < 6; ++x) uniform.at(x, y)[0] = 90, uniform.at(x, y)[1] = 17, uniform.at(x, y)[2] = 255;
  Pixels before = uniform;
  SmoothBox2x2(6, 4, uniform.bytes.data());
  EXPECT_EQ(uniform.bytes, before.bytes);

  // One pixel of 200 at (2, 2): itself, its left neighbour, the one in the previous stored row
  // and the diagonal between them each take a quarter; nothing else changes.
  Pixels dot(5, 4);
  dot.at(2, 2)[1] = 200;
  SmoothBox2x2(5, 4, dot.bytes.data());
  for (DWORD y = 0; y < 4; ++y)
    for (DWORD x = 0; x < 5; ++x) {
      bool lit = (x == 1 || x == 2) && (y == 1 || y == 2);
      EXPECT_EQ(dot.at(x, y)[1], lit ? 50 : 0) << x << "," << y;
      EXPECT_EQ(dot.at(x, y)[0], 0);
    }

  // The last pixel of the last row averages only itself.
  Pixels corner(3, 2);
  corner.at(2, 1)[2] = 200;
  SmoothBox2x2(3, 2, corner.bytes.data());
  EXPECT_EQ(corner.at(2, 1)[2], 200);
  EXPECT_EQ(corner.at(1, 1)[2], 100);
  EXPECT_EQ(corner.at(2, 0)[2], 100);
  EXPECT_EQ(corner.at(1, 0)[2], 50);
}

TEST(ResampleNearestTest, PicksMappedPixelsAndFailsCleanlyWithoutMemory) {
  Pixels src(10, 4);
  for (DWORD y = 0; y < 4; ++y)
    for (DWORD x = 0; x < 10; ++x) src.at(x, y)[0] = static_cast<BYTE>(x), src.at(x, y)[1] = static_cast<BYTE>(y);
  Pixels dst(4, 2);
  DibScaleJob job{10, 4, 4, 2, src.bytes.data(), dst.bytes.data()};
  ASSERT_EQ(ResampleNearest(job), 1);
  const DWORD columns[] = {0, 2, 5, 8}, rows[] = {0, 2};
  for (DWORD r = 0; r < 2; ++r)
    for (DWORD c = 0; c < 4; ++c) {
      EXPECT_EQ(dst.at(c, r)[0], columns[c]);
      EXPECT_EQ(dst.at(c, r)[1], rows[r]);
    }
  EXPECT_EQ(dst.bytes[3 * 4], 0);  // the row padding stays zero

  unsigned live = win32::testing::LiveGlobalBlocks();
  for (unsigned n : {1u, 2u}) {
    win32::testing::FailNthGlobalAlloc(n);
    EXPECT_EQ(ResampleNearest(job), 0);
    EXPECT_EQ(win32::testing::LiveGlobalBlocks(), live);
  }
  win32::testing::FailNthGlobalAlloc(0);
}

// A 256-entry table where entry i is (blue i, green 255 - i, red i / 2).
std::vector<DibQuad> Table() {
  std::vector<DibQuad> t(256);
  for (int i = 0; i < 256; ++i)
    t[i] = DibQuad{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2), 0};
  return t;
}

template <int Bits>
void CheckExpansion(DWORD w, DWORD h, const std::vector<BYTE>& rows, const std::vector<int>& indexes) {
  DibInfoHeader header{40, static_cast<LONG>(w), static_cast<LONG>(h), 1, Bits, 0, 0, 2835, 1417, 2, 0};
  std::vector<DibQuad> table = Table();
  BYTE* block = ExpandTo24Bit<Bits>(header, table.data(), rows.data());
  ASSERT_NE(block, nullptr);
  auto* out = reinterpret_cast<const DibInfoHeader*>(block);
  EXPECT_EQ(out->biSize, 40u);
  EXPECT_EQ(out->biWidth, static_cast<LONG>(w));
  EXPECT_EQ(out->biHeight, static_cast<LONG>(h));
  EXPECT_EQ(out->biPlanes, 1);
  EXPECT_EQ(out->biBitCount, 24);
  EXPECT_EQ(out->biXPelsPerMeter, 2835);
  EXPECT_EQ(out->biYPelsPerMeter, 1417);
  EXPECT_EQ(out->biClrUsed, 0u);
  ASSERT_EQ(LockedBlockSize(block), 40 + DibStride(w, 24) * h);
  for (DWORD y = 0; y < h; ++y)
    for (DWORD x = 0; x < w; ++x) {
      const BYTE* p = block + 40 + y * DibStride(w, 24) + 3 * x;
      const DibQuad& q = table[indexes[y * w + x]];
      ASSERT_EQ(p[0], q.rgbBlue) << x << "," << y;
      ASSERT_EQ(p[1], q.rgbGreen);
      ASSERT_EQ(p[2], q.rgbRed);
    }
  FreeLockedBlock(block);
}

TEST(ExpandTo24BitTest, OneFourAndEightBits) {
  // 1 bit, 10 wide: two bytes of pixels, the low six bits of the second are padding (set, to
  // show they are ignored), then two bytes of row padding.
  CheckExpansion<1>(10, 2, {0b10110000, 0b01111111, 0xFF, 0xFF, 0b00000000, 0b11111111, 0, 0},
                    {1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1});
  // 4 bits, 3 wide: high nibble first, the last byte's low nibble is padding.
  CheckExpansion<4>(3, 2, {0x1F, 0x2E, 0, 0, 0xA0, 0x53, 0, 0}, {1, 15, 2, 10, 0, 5});
  // 8 bits, indexes beyond the two colours the header claims still read the full table.
  CheckExpansion<8>(5, 1, {0, 1, 2, 200, 255, 0, 0, 0}, {0, 1, 2, 200, 255});
}

TEST(ExpandTo24BitTest, NullWithoutMemory) {
  DibInfoHeader header{40, 4, 4, 1, 8, 0, 0, 0, 0, 0, 0};
  std::vector<DibQuad> table = Table();
  std::vector<BYTE> rows(16, 3);
  win32::testing::FailNthGlobalAlloc(1);
  EXPECT_EQ(ExpandTo24Bit<8>(header, table.data(), rows.data()), nullptr);
  win32::testing::FailNthGlobalAlloc(0);
}

}  // namespace
