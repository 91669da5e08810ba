// Loading BMP files into CDIB: the formats it takes, the results it gives, the files it refuses,
// its memory blocks, painting and writing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "bmp_fixture.h"
#include "afx/afxwin.h"
#include "image/dib.h"
#include "ui/gdi32.h"
#include "image/global_block.h"
#include "win32/testing.h"

namespace {

using fixture::Bmp;
using fixture::TempDir;

// A 3 x 2 24-bit picture: rows of 9 pixel bytes and 3 padding bytes.
Bmp TrueColour() {
  Bmp b;
  b.width = 3;
  b.height = 2;
  for (int i = 0; i < 24; ++i) b.pixels.push_back(static_cast<BYTE>(i + 1));
  return b;
}

Bmp Indexed8(LONG w, LONG h, DWORD clr_used, int table_entries) {
  Bmp b;
  b.width = w, b.height = h, b.bits = 8, b.clr_used = clr_used;
  for (int i = 0; i < table_entries; ++i)
    b.colors.push_back(DibQuad{static_cast<BYTE>(i), static_cast<BYTE>(i * 2), static_cast<BYTE>(i * 3), 0});
  b.pixels.assign(DibStride(w, 8) * h, 1);
  return b;
}

class DibTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = win32::testing::LiveGlobalBlocks(); }
  void TearDown() override {
    win32::testing::FailNthGlobalAlloc(0);
    EXPECT_EQ(win32::testing::LiveGlobalBlocks(), live_) << "a block was not released";
  }
  int Load(CDIB& dib, const Bmp& b) { return dib.Load(dir_.Write("f.bmp", b.Bytes()).c_str()); }

  TempDir dir_;
  unsigned live_ = 0;
};

TEST_F(DibTest, ResultCodes) {
  auto with = [](Bmp b, auto change) {
    change(b);
    return b.Bytes();
  };
  const Bmp ok = TrueColour();
  std::vector<BYTE> good = ok.Bytes();
  std::vector<BYTE> not_bm = good;
  not_bm[0] = 'X';
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    int result;
  } cases[] = {
      {"whole picture", good, DIB_OK},
      {"not BM", not_bm, DIB_ERR_FORMAT},
      {"bfSize 0 with all pixels", with(ok, [](Bmp& b) { b.bf_size = 0; }), DIB_ERR_FORMAT},
      {"bfSize equal to bfOffBits", with(ok, [](Bmp& b) { b.bf_size = 54; }), DIB_ERR_FORMAT},
      {"shorter than bfSize", std::vector<BYTE>(good.begin(), good.end() - 1), DIB_ERR_READ},
      {"file header cut", std::vector<BYTE>(good.begin(), good.begin() + 10), DIB_ERR_READ},
      {"info header cut", std::vector<BYTE>(good.begin(), good.begin() + 40), DIB_ERR_READ},
      {"empty file", {}, DIB_ERR_READ},
      {"pixels missing", std::vector<BYTE>(good.begin(), good.begin() + 54), DIB_ERR_READ},
      {"colour table cut", with(Indexed8(2, 2, 0, 256), [](Bmp& b) { b.colors.resize(100), b.pixels.clear(); }),
       DIB_ERR_READ},
      // What the fit and painting could not read safely is refused as a format error.
      {"pixels short of the rows", with(ok, [](Bmp& b) { b.pixels.resize(23); }), DIB_ERR_FORMAT},
      {"run-length pixels", with(Indexed8(4, 4, 2, 2), [](Bmp& b) { b.compression = 1; }), DIB_ERR_FORMAT},
      {"bit fields at 24 bits", with(ok, [](Bmp& b) { b.compression = 3; }), DIB_ERR_FORMAT},
      {"unknown header size", with(ok, [](Bmp& b) { b.header_size = 16; }), DIB_ERR_FORMAT},
      {"width 0", with(ok, [](Bmp& b) { b.width = 0; }), DIB_ERR_FORMAT},
      {"height 0", with(ok, [](Bmp& b) { b.height = 0; }), DIB_ERR_FORMAT},
      {"negative width", with(ok, [](Bmp& b) { b.width = -3; }), DIB_ERR_FORMAT},
      {"lowest height", with(ok, [](Bmp& b) { b.height = INT32_MIN; }), DIB_ERR_FORMAT},
      // 100000 x 100000 x 3 bytes overflows 32 bits; the 24-byte pixel block is far short.
      {"rows beyond 32 bits", with(ok, [](Bmp& b) { b.width = 100000, b.height = 100000; }), DIB_ERR_FORMAT},
      // Claims 2 GB of pixels it does not have: a short read, found before allocating them.
      {"bfSize far past the end", with(ok, [](Bmp& b) { b.bf_size = 0x7FFFFF00; }), DIB_ERR_READ},
      // Found by fuzzing: with 0 bits per pixel the rows take no bytes, so a top-down height of
      // 1.7 billion passed the size check and turning the rows over ran for minutes.
      {"0 bits per pixel", with(ok, [](Bmp& b) { b.bits = 0, b.height = -1736000000; }), DIB_ERR_FORMAT},
      {"16 bits loads", with(ok, [](Bmp& b) { b.bits = 16, b.pixels.resize(16); }), DIB_OK},
      {"32-bit bit fields", with(ok, [](Bmp& b) { b.bits = 32, b.compression = 3, b.masks = {0xFF0000, 0xFF00, 0xFF}; }),
       DIB_OK},
      // Without masks the bytes after the header would be taken for them.
      {"bit fields without masks", with(ok, [](Bmp& b) { b.bits = 32, b.compression = 3; }), DIB_ERR_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDIB dib;
    EXPECT_EQ(dib.Load(dir_.Write("case.bmp", c.bytes).c_str()), c.result);
  }
  CDIB dib;
  EXPECT_EQ(dib.Load(dir_.Path("missing.bmp").c_str()), DIB_ERR_READ);
  EXPECT_EQ(dib.Load(dir_.Path("").c_str()), DIB_ERR_READ);  // a folder
}

TEST_F(DibTest, TrueColourHasNoTableAndKeepsItsPixels) {
  CDIB dib;
  const Bmp b = TrueColour();
  const std::string path = dir_.Write("t.bmp", b.Bytes());
  ASSERT_EQ(dib.Load(path.c_str()), DIB_OK);
  EXPECT_TRUE(std::filesystem::exists(path));
  ASSERT_NE(dib.fileHeader, nullptr);
  const DWORD offset = dib.fileHeader->bfOffBits;  // a packed field: copied, not bound
  EXPECT_EQ(offset, 54u);
  EXPECT_EQ(LockedBlockSize(dib.fileHeader), 14u);
  EXPECT_EQ(LockedBlockSize(dib.info), 1064u);
  EXPECT_EQ(dib.info->biWidth, 3);
  EXPECT_EQ(dib.info->biHeight, 2);
  EXPECT_EQ(CDIB::NumColors(*dib.info), 0u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(std::memcmp(&dib.Colors()[i], "\0\0\0\0", 4), 0);
  ASSERT_EQ(dib.BitsSize(), 24u);
  EXPECT_EQ(std::vector<BYTE>(dib.bits, dib.bits + 24), b.pixels);
}

TEST_F(DibTest, CoreHeaderTripletsBecomeQuads) {
  Bmp b;
  b.header_size = 12, b.width = 9, b.height = 3, b.bits = 8;
  for (int i = 0; i < 256; ++i)
    b.colors.push_back(DibQuad{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 7, 0});
  b.pixels.assign(DibStride(9, 8) * 3, 5);
  CDIB dib;
  ASSERT_EQ(Load(dib, b), DIB_OK);
  const DibInfoHeader& h = *dib.info;
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 9);
  EXPECT_EQ(h.biHeight, 3);
  EXPECT_EQ(h.biBitCount, 8);
  EXPECT_EQ(h.biCompression, 0u);
  EXPECT_EQ(h.biClrUsed, 0u);
  for (int i = 0; i < 256; ++i) {
    const DibQuad& q = dib.Colors()[i];
    ASSERT_EQ(q.rgbBlue, i);
    ASSERT_EQ(q.rgbGreen, 255 - i);
    ASSERT_EQ(q.rgbRed, 7);
    ASSERT_EQ(q.rgbReserved, 0);
  }
  EXPECT_EQ(dib.BitsSize(), b.pixels.size());
}

TEST_F(DibTest, ColourTableEntries) {
  // biClrUsed 300: 256 entries read, the pixels found at bfOffBits all the same.
  Bmp many = Indexed8(4, 2, 300, 256);
  many.bf_off_bits = 14 + 40 + 300 * 4;
  many.colors.resize(300);
  CDIB dib;
  ASSERT_EQ(Load(dib, many), DIB_OK);
  EXPECT_EQ(dib.Colors()[255].rgbRed, static_cast<BYTE>(255 * 3));
  EXPECT_EQ(dib.BitsSize(), 8u);

  // Two entries supplied: the rest of the table is zero.
  ASSERT_EQ(Load(dib, Indexed8(4, 2, 2, 2)), DIB_OK);
  EXPECT_EQ(dib.Colors()[1].rgbRed, 3);
  EXPECT_EQ(std::memcmp(&dib.Colors()[2], "\0\0\0\0", 4), 0);

  // A V5 header: its table follows all 124 bytes of it.
  Bmp v5 = Indexed8(4, 2, 0, 256);
  v5.header_size = 124;
  ASSERT_EQ(Load(dib, v5), DIB_OK);
  EXPECT_EQ(dib.info->biSize, 40u);
  EXPECT_EQ(dib.Colors()[1].rgbGreen, 2);
  EXPECT_EQ(dib.Colors()[255].rgbBlue, 255);
}

TEST_F(DibTest, TopDownRowsAreTurnedBottomUp) {
  Bmp b = TrueColour();
  b.height = -2;
  CDIB dib;
  ASSERT_EQ(Load(dib, b), DIB_OK);
  EXPECT_EQ(dib.info->biHeight, 2);
  std::vector<BYTE> expected(b.pixels.begin() + 12, b.pixels.end());
  expected.insert(expected.end(), b.pixels.begin(), b.pixels.begin() + 12);
  EXPECT_EQ(std::vector<BYTE>(dib.bits, dib.bits + 24), expected);
}

TEST_F(DibTest, ReadStartsAtTheFilesPosition) {
  std::vector<BYTE> bytes = {1, 2, 3, 4, 5};
  std::vector<BYTE> bmp = Indexed8(3, 3, 0, 256).Bytes();
  bytes.insert(bytes.end(), bmp.begin(), bmp.end());
  CFile file(dir_.Write("inner.bin", bytes).c_str(), CFile::modeRead);
  file.Seek(5, CFile::begin);
  CDIB dib;
  ASSERT_EQ(dib.Read(file), DIB_OK);
  EXPECT_EQ(dib.info->biWidth, 3);
  EXPECT_EQ(dib.Colors()[9].rgbGreen, 18);
  EXPECT_EQ(dib.bits[0], 1);
}

TEST_F(DibTest, EveryFailedAllocationIsReportedAndReleased) {
  const Bmp b = Indexed8(4, 4, 0, 256);
  for (unsigned n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    CDIB dib;
    win32::testing::FailNthGlobalAlloc(n);
    EXPECT_EQ(Load(dib, b), DIB_ERR_MEMORY);
    // The blocks read before the failure stay until FreeData.
    EXPECT_EQ(dib.fileHeader != nullptr, n > 1);
    EXPECT_EQ(dib.info != nullptr, n > 2);
  }
}

TEST_F(DibTest, CreatableEmptyByRunTimeClass) {
  CObject* object = RUNTIME_CLASS(CDIB)->CreateObject();
  ASSERT_NE(object, nullptr);
  EXPECT_STREQ(object->GetRuntimeClass()->m_lpszClassName, "CDIB");
  CDIB* dib = DYNAMIC_DOWNCAST(CDIB, object);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->fileHeader, nullptr);
  EXPECT_EQ(dib->info, nullptr);
  EXPECT_EQ(dib->bits, nullptr);
  delete object;
  CObject* by_name = CRuntimeClass::CreateObject("CDIB");
  EXPECT_NE(DYNAMIC_DOWNCAST(CDIB, by_name), nullptr);
  delete by_name;
}

struct StretchCall {
  int count = 0;
  RECT rect{};
  const DibInfoHeader* info = nullptr;
  const BYTE* bits = nullptr;
  DWORD rop = 0;
} g_call;

BOOL RecordStretch(CDC*, const RECT& rect, const DibInfoHeader* info, const BYTE* bits, DWORD rop) {
  g_call = StretchCall{g_call.count + 1, rect, info, bits, rop};
  return TRUE;
}

TEST_F(DibTest, PaintDrawsOnlyAWholePicture) {
  DibStretchFunction previous = SetDibStretchFunction(RecordStretch);
  g_call = {};
  const RECT rect{1, 2, 30, 40};
  CDIB dib;
  EXPECT_FALSE(dib.Paint(nullptr, &rect, 0xCC0020));
  EXPECT_EQ(g_call.count, 0);

  ASSERT_EQ(Load(dib, TrueColour()), DIB_OK);
  EXPECT_TRUE(dib.Paint(nullptr, &rect, 0xCC0020));
  EXPECT_EQ(g_call.count, 1);
  EXPECT_EQ(g_call.rect.right, 30);
  EXPECT_EQ(g_call.info, dib.info);
  EXPECT_EQ(g_call.bits, dib.bits);
  EXPECT_EQ(g_call.rop, 0xCC0020u);

  // A header that states more rows than the pixel block holds is never handed on.
  dib.info->biHeight = 3;
  EXPECT_FALSE(dib.Paint(nullptr, &rect, 0xCC0020));
  EXPECT_EQ(g_call.count, 1);
  dib.FreeData();
  EXPECT_FALSE(dib.Paint(nullptr, &rect, 0xCC0020));
  SetDibStretchFunction(previous);
}

TEST_F(DibTest, PaintStretchesThroughTheDrawingLayer) {
  CDIB dib;
  ASSERT_EQ(Load(dib, TrueColour()), DIB_OK);  // 3x2, bottom row first in the file
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP surface = CreateCompatibleBitmap(screen, 6, 4);
  HGDIOBJ old = SelectObject(memory, surface);
  const RECT rect{0, 0, 6, 4};  // twice the size
  ASSERT_TRUE(dib.Paint(CDC::FromHandle(memory), &rect, SRCCOPY));
  EXPECT_EQ(GetPixel(memory, 0, 0), RGB(15, 14, 13));  // top-left: the file's second row
  EXPECT_EQ(GetPixel(memory, 1, 1), RGB(15, 14, 13));
  EXPECT_EQ(GetPixel(memory, 0, 3), RGB(3, 2, 1));     // bottom-left: the file's first row
  EXPECT_EQ(GetPixel(memory, 5, 3), RGB(9, 8, 7));
  SelectObject(memory, old);
  DeleteObject(surface);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// 16 bits with 5-6-5 masks after a 40-byte header: red, green, blue, white.
Bmp Masked565() {
  Bmp b;
  b.width = 4, b.height = 1, b.bits = 16, b.compression = kCompressionBitfields;
  b.masks = {0xF800, 0x07E0, 0x001F};
  b.pixels = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF};
  return b;
}

// 32 bits with the masks in a 124-byte header, red in the lowest byte: one pixel 10 20 30.
Bmp MaskedV5() {
  Bmp b;
  b.header_size = 124, b.width = 1, b.height = 1, b.bits = 32, b.compression = kCompressionBitfields;
  b.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
  b.pixels = {0x10, 0x20, 0x30, 0x00};
  return b;
}

TEST_F(DibTest, ColourMasksAreKeptAndDrawnWith) {
  const struct {
    const char* what;
    Bmp bmp;
    std::vector<COLORREF> want;
  } cases[] = {
      {"5-6-5 after the header", Masked565(),
       {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)}},
      {"red low, inside a long header", MaskedV5(), {RGB(0x10, 0x20, 0x30)}},
  };
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP surface = CreateCompatibleBitmap(screen, 4, 1);
  HGDIOBJ old = SelectObject(memory, surface);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CDIB dib;
    ASSERT_EQ(Load(dib, c.bmp), DIB_OK);
    // Where a BITMAPINFO keeps them: in place of the colour table.
    EXPECT_EQ(std::memcmp(dib.Colors(), c.bmp.masks.data(), 12), 0);
    const RECT rect{0, 0, static_cast<LONG>(c.want.size()), 1};
    ASSERT_TRUE(dib.Paint(CDC::FromHandle(memory), &rect, SRCCOPY));
    for (size_t x = 0; x < c.want.size(); ++x) EXPECT_EQ(GetPixel(memory, static_cast<int>(x), 0), c.want[x]) << x;
    // Written out and read back, the masks stay.
    const std::string copy = dir_.Path("masked.bmp");
    ASSERT_EQ(dib.Save(copy.c_str()), DIB_OK);
    CDIB again;
    ASSERT_EQ(again.Load(copy.c_str()), DIB_OK);
    EXPECT_EQ(std::memcmp(again.Colors(), c.bmp.masks.data(), 12), 0);
  }
  SelectObject(memory, old);
  DeleteObject(surface);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  // Masks that cannot be drawn with: none, overlapping, split, wider than the pixel.
  for (std::vector<DWORD> masks : std::vector<std::vector<DWORD>>{
           {0, 0x07E0, 0x001F}, {0xF800, 0x0FE0, 0x001F}, {0xF800, 0x07E0, 0x0015}, {0x1F800, 0x07E0, 0x001F}}) {
    Bmp b = Masked565();
    b.masks = masks;
    CDIB dib;
    EXPECT_EQ(Load(dib, b), DIB_ERR_FORMAT) << masks[0] << " " << masks[1] << " " << masks[2];
  }
}

TEST_F(DibTest, WritesWhatItReads) {
  for (const Bmp& b : {TrueColour(), Indexed8(5, 3, 0, 256), Indexed8(5, 3, 300, 256)}) {
    CDIB dib;
    ASSERT_EQ(Load(dib, b), DIB_OK);
    const std::string copy = dir_.Path("copy.bmp");
    ASSERT_EQ(dib.Save(copy.c_str()), DIB_OK);
    CDIB again;
    ASSERT_EQ(again.Load(copy.c_str()), DIB_OK);
    EXPECT_EQ(std::memcmp(again.info, dib.info, 20), 0);
    EXPECT_EQ(std::memcmp(again.Colors(), dib.Colors(), 1024), 0);
    ASSERT_EQ(again.BitsSize(), dib.BitsSize());
    EXPECT_EQ(std::memcmp(again.bits, dib.bits, dib.BitsSize()), 0);
  }
  CDIB empty;
  EXPECT_EQ(empty.Save(dir_.Path("none.bmp").c_str()), DIB_ERR_FORMAT);
  CDIB dib;
  ASSERT_EQ(Load(dib, TrueColour()), DIB_OK);
  EXPECT_EQ(dib.Save(dir_.Path("no/such/folder.bmp").c_str()), DIB_ERR_WRITE);
}

}  // namespace
