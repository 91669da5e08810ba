// The picture stream of prepared pictures: length and padding, header, pixel order and format.
#include <gtest/gtest.h>

#include <vector>

#include "image/global_block.h"
#include "image/picture_stream.h"
#include "win32/testing.h"

namespace {

DibInfoHeader Header(LONG w, LONG h, WORD bits = 24) { return DibInfoHeader{40, w, h, 1, bits, 0, 0, 0, 0, 0, 0}; }

TEST(PictureStreamTest, LengthAndPadding) {
  struct Case {
    LONG w, h;
    DWORD length;
  } cases[] = {{400, 300, 240640}, {1, 1, 1024}, {400, 0, 1024}, {5, 101, 1024}, {5, 102, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    std::vector<BYTE> bits(DibStride(c.w, 24) * c.h, 0);
    DWORD length = 0;
    BYTE* stream = BuildPictureStream(Header(c.w, c.h), bits.data(), bits.size(), 200, &length);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(length, PictureStreamLength(c.w, c.h));
    const DWORD used = 14 + 2 * c.w * c.h;
    for (DWORD i = used; i < length; ++i) ASSERT_EQ(stream[i], 0x1A) << i;
    for (DWORD i = 14; i < used; ++i) ASSERT_EQ(stream[i], 0x00) << i;
    FreeLockedBlock(stream);
  }
  EXPECT_EQ(PictureStreamLength(400, 300) - (14 + 2 * 400 * 300), 626u);
  // 2wh + 14 already whole blocks (w x h = 505): no padding block is added.
  EXPECT_EQ(PictureStreamLength(5, 101), 1024u);
}

TEST(PictureStreamTest, HeaderAndPixelsTopRowFirst) {
  // 2 x 2, stored bottom-up: the stored first row is the picture's bottom row.
  const DWORD stride = DibStride(2, 24);
  std::vector<BYTE> bits(stride * 2, 0);
  auto put = [&](int x, int row, BYTE r, BYTE g, BYTE b) {
    bits[row * stride + 3 * x] = b, bits[row * stride + 3 * x + 1] = g, bits[row * stride + 3 * x + 2] = r;
  };
  put(0, 1, 255, 0, 0);      // top left: red
  put(1, 1, 0, 255, 0);      // top right: green
  put(0, 0, 0, 0, 255);      // bottom left: blue
  put(1, 0, 0x88, 0x44, 0x2F);
  DWORD length = 0;
  BYTE* s = BuildPictureStream(Header(2, 2), bits.data(), bits.size(), 300, &length);
  ASSERT_NE(s, nullptr);
  const std::vector<BYTE> head(s, s + 14);
  EXPECT_EQ(head, (std::vector<BYTE>{0x49, 0x47, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0x01, 0x2C}));
  const WORD last = PackPixel565(0x88, 0x44, 0x2F);
  EXPECT_EQ(last, (0x88 >> 3) << 11 | (0x44 >> 2) << 5 | 0x2F >> 3);
  const std::vector<BYTE> pixels(s + 14, s + 22);
  EXPECT_EQ(pixels, (std::vector<BYTE>{0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, BYTE(last >> 8), BYTE(last)}));
  FreeLockedBlock(s);
}

TEST(PictureStreamTest, RefusesWhatIsNotAPreparedPicture) {
  std::vector<BYTE> bits(DibStride(401, 24) * 300, 0);
  DWORD length = 77;
  EXPECT_EQ(BuildPictureStream(Header(401, 3), bits.data(), bits.size(), 100, &length), nullptr);
  EXPECT_EQ(BuildPictureStream(Header(3, 301), bits.data(), bits.size(), 100, &length), nullptr);
  EXPECT_EQ(BuildPictureStream(Header(3, 3, 8), bits.data(), bits.size(), 100, &length), nullptr);
  EXPECT_EQ(BuildPictureStream(Header(3, -3), bits.data(), bits.size(), 100, &length), nullptr);
  // A pixel block one byte short of its rows is never read past its end.
  EXPECT_EQ(BuildPictureStream(Header(400, 300), bits.data(), DibStride(400, 24) * 300 - 1, 100, &length),
            nullptr);
  win32::testing::FailNthGlobalAlloc(1);
  EXPECT_EQ(BuildPictureStream(Header(4, 4), bits.data(), bits.size(), 100, &length), nullptr);
  win32::testing::FailNthGlobalAlloc(0);
  EXPECT_EQ(length, 77u);
}

}  // namespace
