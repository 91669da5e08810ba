// The drawing layer over small surfaces, checked pixel by pixel: transfers, DIB stretching of
// every bit count, clipping, mapping, palettes, bitmap resources, window pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ui/gdi32.h"
#include "ui/screenshot.h"
#include "ui/testing.h"

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255),
                   kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);

// A memory DC holding its own 10x10 bitmap, filled with one colour.
struct Canvas {
  // Defaults to 10x10 white. The DC's former bitmap is kept in old so the destructor can put it
  // back.
  explicit Canvas(int w = 10, int h = 10, COLORREF fill = kWhite) : w(w), h(h) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, w, h);
    old = static_cast<HBITMAP>(SelectObject(dc, bitmap));
    Fill(RECT{0, 0, w, h}, fill);
  }
  ~Canvas() {
    // The former bitmap is selected back first, because a bitmap cannot be deleted while it is
    // selected, as a test below checks.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  void Fill(RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  // Rows of the canvas as characters, through `key` (colour -> char; others '?').
  std::vector<std::string> Rows(const std::vector<std::pair<COLORREF, char>>& key) {
    std::vector<std::string> out;
    for (int y = 0; y < h; ++y) {
      std::string row;
      for (int x = 0; x < w; ++x) {
        COLORREF c = GetPixel(dc, x, y);
        char ch = '?';
        for (auto& [k, v] : key)
          if (k == c) ch = v;
        row.push_back(ch);
      }
      out.push_back(row);
    }
    return out;
  }
  int w, h;
  HDC dc;
  HBITMAP bitmap, old;
};

const std::vector<std::pair<COLORREF, char>> kKey = {
    {kRed, 'R'}, {kGreen, 'G'}, {kBlue, 'B'}, {kWhite, '.'}, {kBlack, '#'}};

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::testing::UseHeadless(); }
  void TearDown() override { ui::testing::ResetDesktop(); }
};

TEST_F(DrawingTest, SelectObjectHandsBackThePreviousObjectAndBitBltCopies) {
  Canvas src(4, 4, kRed), dst;
  HDC probe = CreateCompatibleDC(nullptr);
  // A fresh memory DC holds a 1x1 stock bitmap.
  HGDIOBJ stock = GetCurrentObject(probe, OBJ_BITMAP);
  ASSERT_NE(stock, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(stock, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 1);
  // A bitmap lives in one DC at a time.
  EXPECT_EQ(SelectObject(probe, dst.bitmap), nullptr);
  DeleteDC(probe);
  // And it cannot be deleted while selected.
  EXPECT_FALSE(DeleteObject(dst.bitmap));

  src.Fill(RECT{1, 1, 3, 3}, kBlue);
  // The 4x4 source copied to (3,2) fills columns 3–6 of rows 2–5, and its blue centre lands on
  // columns 4–5 of rows 3–4.
  ASSERT_TRUE(BitBlt(dst.dc, 3, 2, 4, 4, src.dc, 0, 0, SRCCOPY));
  // A transfer partly outside the destination is clipped to it.
  ASSERT_TRUE(BitBlt(dst.dc, 8, 8, 4, 4, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.Rows(kKey), (std::vector<std::string>{
                                "..........",
                                "..........",
                                "...RRRR...",
                                "...RBBR...",
                                "...RBBR...",
                                "...RRRR...",
                                "..........",
                                "..........",
                                "........RR",
                                "........RB",
                            }));
}

TEST_F(DrawingTest, OverlappingBitBltWithinOneBitmapReadsTheOldPixels) {
  Canvas c;
  c.Fill(RECT{0, 0, 3, 1}, kRed);
  c.Fill(RECT{3, 0, 6, 1}, kBlue);
  // Copies six pixels one step to the right within the same row. Read from the old pixels, RRRBBB
  // lands on x 1..6 while x 0 keeps its red, giving RRRRBBB.
  ASSERT_TRUE(BitBlt(c.dc, 1, 0, 6, 1, c.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(c.Rows(kKey)[0], "RRRRBBB...");
}

// A bottom-up DIB of 2x2 pixels: top row red, blue; bottom row green, white.
struct TwoByTwo {
  BITMAPINFOHEADER h{};
  // The colour table follows the header directly, so &h can be read as a BITMAPINFO.
  RGBQUAD colours[16]{};
  std::vector<BYTE> bits;
};

TwoByTwo MakeDib(int bpp) {
  TwoByTwo d;
  d.h.biSize = sizeof(BITMAPINFOHEADER);
  d.h.biWidth = 2;
  d.h.biHeight = 2;
  d.h.biPlanes = 1;
  d.h.biBitCount = static_cast<WORD>(bpp);
  d.h.biCompression = BI_RGB;
  // RGBQUAD fields run blue, green, red, reserved.
  const RGBQUAD red{0, 0, 255, 0}, blue{255, 0, 0, 0}, green{0, 255, 0, 0}, white{255, 255, 255, 0};
  // Stored bottom row first; each row padded to 4 bytes.
  switch (bpp) {
    case 1:  // two colours only: red and blue; bottom row blue, red
      d.h.biClrUsed = 2;
      d.colours[0] = red;
      d.colours[1] = blue;
      d.bits = {0x80, 0, 0, 0, 0x40, 0, 0, 0};  // bottom: 1 0 (blue red); top: 0 1 (red blue)
      break;
    case 4:
      d.h.biClrUsed = 4;
      d.colours[0] = red, d.colours[1] = blue, d.colours[2] = green, d.colours[3] = white;
      // At 4 bits the high nibble comes first: bottom row green, white; top row red, blue.
      d.bits = {0x23, 0, 0, 0, 0x01, 0, 0, 0};
      break;
    case 8:
      d.h.biClrUsed = 16;
      // Entries 10–13 are used, so the test shows that indices are looked up in the table and not
      // read as table positions 0–3; a count of 16 covers them.
      d.colours[10] = red, d.colours[11] = blue, d.colours[12] = green, d.colours[13] = white;
      d.bits = {12, 13, 0, 0, 10, 11, 0, 0};
      break;
    case 24:
      // Each 24-bit row is 6 bytes of blue-green-red, padded to 8: the bottom row is green then
      // white, the top row red then blue.
      d.bits = {0, 255, 0, 255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0};
      break;
  }
  return d;
}

TEST_F(DrawingTest, StretchDIBitsDrawsEveryBitCountBottomUpWithPaddedRows) {
  struct Case {
    int bpp;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {1, {"RRBB", "RRBB", "BBRR", "BBRR"}},
      {4, {"RRBB", "RRBB", "GG..", "GG.."}},
      {8, {"RRBB", "RRBB", "GG..", "GG.."}},
      {24, {"RRBB", "RRBB", "GG..", "GG.."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpp);
    TwoByTwo dib = MakeDib(c.bpp);
    Canvas canvas(4, 4, kBlack);
    // The default mode is BLACKONWHITE, which comes back as the previous mode.
    EXPECT_EQ(SetStretchBltMode(canvas.dc, COLORONCOLOR), BLACKONWHITE);
    // Each source pixel becomes a 2x2 block; the result is the number of source scan lines drawn,
    // 2.
    EXPECT_EQ(StretchDIBits(canvas.dc, 0, 0, 4, 4, 0, 0, 2, 2, dib.bits.data(),
                            reinterpret_cast<const BITMAPINFO*>(&dib.h), DIB_RGB_COLORS, SRCCOPY),
              2);
    EXPECT_EQ(canvas.Rows(kKey), c.want);
  }
}

TEST_F(DrawingTest, StretchDIBitsSourceRectangleCountsFromTheBottomAndTopDownIsHonoured) {
  TwoByTwo dib = MakeDib(24);
  Canvas canvas(2, 2, kBlack);
  // Source row 0 of a bottom-up DIB is its bottom row (green, white).
  StretchDIBits(canvas.dc, 0, 0, 2, 1, 0, 0, 2, 1, dib.bits.data(), reinterpret_cast<const BITMAPINFO*>(&dib.h),
                DIB_RGB_COLORS, SRCCOPY);
  // Only destination row 0 is drawn, so row 1 keeps its black.
  EXPECT_EQ(canvas.Rows(kKey), (std::vector<std::string>{"G.", "##"}));
  // The same rows read top-down.
  dib.h.biHeight = -2;
  StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, dib.bits.data(), reinterpret_cast<const BITMAPINFO*>(&dib.h),
                DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(canvas.Rows(kKey), (std::vector<std::string>{"G.", "RB"}));
  // Shrinking with COLORONCOLOR keeps whole source pixels.
  Canvas one(1, 1, kBlack);
  SetStretchBltMode(one.dc, COLORONCOLOR);
  StretchDIBits(one.dc, 0, 0, 1, 1, 0, 0, 2, 2, dib.bits.data(), reinterpret_cast<const BITMAPINFO*>(&dib.h),
                DIB_RGB_COLORS, SRCCOPY);
  COLORREF got = GetPixel(one.dc, 0, 0);
  // The check leaves open which source pixel survives and requires only that it is one of the
  // four, unmixed.
  EXPECT_TRUE(got == kGreen || got == kWhite || got == kRed || got == kBlue) << std::hex << got;
}

TEST_F(DrawingTest, StretchDIBitsRefusesHeadersItCannotDraw) {
  TwoByTwo dib = MakeDib(8);
  Canvas canvas(2, 2);
  auto draw = [&] {
    return StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, dib.bits.data(),
                         reinterpret_cast<const BITMAPINFO*>(&dib.h), DIB_RGB_COLORS, SRCCOPY);
  };
  // Each header in turn is refused, and the canvas stays untouched throughout.
  dib.h.biBitCount = 7;
  EXPECT_EQ(draw(), 0);
  dib.h.biBitCount = 8;
  dib.h.biClrUsed = 300;
  EXPECT_EQ(draw(), 0);
  dib.h.biClrUsed = 0;
  dib.h.biCompression = BI_RLE8;
  EXPECT_EQ(draw(), 0);
  dib.h.biCompression = BI_RGB;
  dib.h.biWidth = 0;
  EXPECT_EQ(draw(), 0);
  EXPECT_EQ(canvas.Rows(kKey), (std::vector<std::string>{"..", ".."}));
}

TEST_F(DrawingTest, ClippingAndTheMappingOfLogicalPoints) {
  Canvas c;
  int saved = SaveDC(c.dc);
  // Clips to columns 2–4 of rows 2–3, so the huge fill paints only that 3x2 block.
  EXPECT_EQ(IntersectClipRect(c.dc, 2, 2, 5, 4), SIMPLEREGION);
  c.Fill(RECT{-100, -100, 100, 100}, kRed);
  EXPECT_EQ(SetPixel(c.dc, 0, 0, kBlue), CLR_INVALID);  // outside the clip
  RECT box;
  EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.bottom, 4);
  ASSERT_TRUE(RestoreDC(c.dc, saved));  // GetPixel reads only inside the clip
  auto rows = c.Rows(kKey);
  EXPECT_EQ(rows[1], "..........");
  EXPECT_EQ(rows[2], "..RRR.....");
  EXPECT_EQ(rows[3], "..RRR.....");
  EXPECT_EQ(rows[4], "..........");

  Canvas m;
  POINT old;
  // The viewport origin (3,1) is added to each logical point, so (1,1) becomes device (4,2), and
  // DPtoLP takes it back.
  SetViewportOrgEx(m.dc, 3, 1, &old);
  POINT p{1, 1};
  LPtoDP(m.dc, &p, 1);
  EXPECT_EQ(p.x, 4);
  EXPECT_EQ(p.y, 2);
  DPtoLP(m.dc, &p, 1);
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 1);
  m.Fill(RECT{0, 0, 1, 1}, kBlue);
  EXPECT_EQ(GetPixel(m.dc, 0, 0), kBlue);  // logical (0, 0)
  SetViewportOrgEx(m.dc, 0, 0, nullptr);
  // With the origin reset, the fill made at logical (0,0) is found at device (3,1).
  EXPECT_EQ(GetPixel(m.dc, 3, 1), kBlue);
  EXPECT_EQ(SetMapMode(m.dc, MM_TEXT), MM_TEXT);
}

TEST_F(DrawingTest, FramesEdgesAndFocusRectangle) {
  Canvas c(6, 6, RGB(192, 192, 192));
  RECT r{0, 0, 6, 6};
  DrawEdge(c.dc, &r, EDGE_SUNKEN, BF_RECT);
  // Sunken: grey over black on the top-left, white over light grey on the bottom-right.
  EXPECT_EQ(GetPixel(c.dc, 2, 0), RGB(128, 128, 128));
  EXPECT_EQ(GetPixel(c.dc, 2, 1), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 2, 5), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 2, 4), RGB(223, 223, 223));
  Canvas f(4, 3, kWhite);
  RECT fr{0, 0, 4, 3};
  DrawFocusRect(f.dc, &fr);
  // The focus rectangle inverts every other pixel of its frame; on white those with an even x+y
  // turn black, such as (0,0), (2,0) and (3,1).
  EXPECT_EQ(f.Rows(kKey), (std::vector<std::string>{"#.#.", "...#", "#.#."}));
}

TEST_F(DrawingTest, PalettesAreKeptButRealiseNothing) {
  struct {
    LOGPALETTE lp;
    // LOGPALETTE holds a single entry, so the second one is placed right after it.
    PALETTEENTRY more[1];
  } pal{};
  pal.lp.palVersion = 0x300;
  pal.lp.palNumEntries = 2;
  pal.lp.palPalEntry[0] = PALETTEENTRY{10, 20, 30, 0};
  pal.more[0] = PALETTEENTRY{40, 50, 60, 0};
  HPALETTE p = CreatePalette(&pal.lp);
  ASSERT_NE(p, nullptr);
  PALETTEENTRY back[2];
  EXPECT_EQ(GetPaletteEntries(p, 0, 2, back), 2u);
  EXPECT_EQ(back[1].peGreen, 50);
  Canvas c;
  HPALETTE old = SelectPalette(c.dc, p, FALSE);
  EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
  // The canvas has no palette device (RC_PALETTE clear), so realising maps no entries.
  EXPECT_EQ(RealizePalette(c.dc), 0u);
  EXPECT_EQ(SelectPalette(c.dc, old, FALSE), p);
  EXPECT_EQ(GetDeviceCaps(c.dc, RASTERCAPS) & RC_PALETTE, 0);
  EXPECT_TRUE(DeleteObject(p));
  // Only version 0x300 is accepted.
  pal.lp.palVersion = 0x200;
  EXPECT_EQ(CreatePalette(&pal.lp), nullptr);
}

// An 8-bit packed DIB of 3x2 pixels with a colour table.
std::vector<BYTE> PackedDib8() {
  // Header, then a full 256-entry table (a zero biClrUsed means 256 at 8 bits), then two rows of
  // three pixels, each padded to 4 bytes, for 8 bytes.
  std::vector<BYTE> b(sizeof(BITMAPINFOHEADER) + 256 * 4 + 8, 0);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 3;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 8;
  std::memcpy(b.data(), &h, sizeof h);
  BYTE* table = b.data() + sizeof h;
  // Each entry is blue, green, red, reserved, so offset 2 sets red and offset 1 sets green.
  table[4 * 1 + 2] = 255;  // index 1: red
  table[4 * 2 + 1] = 255;  // index 2: green
  BYTE* bits = table + 256 * 4;
  const BYTE rows[8] = {2, 2, 2, 0, 1, 0, 1, 0};  // bottom: green x3; top: red black red
  std::memcpy(bits, rows, 8);
  return b;
}

TEST_F(DrawingTest, LoadBitmapTurnsAnEightBitResourceIntoADeviceBitmap) {
  ui::res::AddBitmap(7001, PackedDib8());
  HBITMAP b = LoadBitmapA(nullptr, MAKEINTRESOURCEA(7001));
  ASSERT_NE(b, nullptr);
  BITMAP bm{};
  GetObjectA(b, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 2);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  // The device bitmap is top-down: (0,0) is the first pixel of the stored top row, red.
  EXPECT_EQ(GetPixel(dc, 0, 0), kRed);
  EXPECT_EQ(GetPixel(dc, 1, 0), kBlack);
  EXPECT_EQ(GetPixel(dc, 2, 1), kGreen);
  SelectObject(dc, old);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(b));
  // Nothing was added under 7002.
  EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(7002)), nullptr);
  std::vector<BYTE> cut = PackedDib8();
  // 100 bytes hold the 40-byte header but only part of the 1024-byte colour table.
  cut.resize(100);  // the colour table cut short
  ui::res::AddBitmap(7003, cut);
  EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(7003)), nullptr);
}

TEST_F(DrawingTest, SystemIconsAreDrawnWithTransparentCorners) {
  Canvas c(32, 32, kBlue);
  ASSERT_TRUE(DrawIcon(c.dc, 0, 0, LoadIconA(nullptr, IDI_EXCLAMATION)));
  // The icon's corner is transparent, so the blue underneath shows through.
  EXPECT_EQ(GetPixel(c.dc, 0, 0), kBlue);
  EXPECT_EQ(GetPixel(c.dc, 16, 22), RGB(255, 255, 0));
  EXPECT_EQ(GetPixel(c.dc, 16, 14), kBlack);
}

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST_F(DrawingTest, WindowPicturesFollowPaintingAndGetDC) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.hbrBackground = CreateSolidBrush(kGreen);
  wc.lpszClassName = "DrawingTestPlain";
  RegisterClassA(&wc);
  // A 20x12 window with a one-pixel border, so the green client fills (1,1)-(19,11) of the window
  // picture.
  HWND w = CreateWindowExA(0, "DrawingTestPlain", "t", WS_POPUP | WS_BORDER, 10, 10, 20, 12, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_SHOW);
  ui::testing::PumpMessages();
  ui::Image pic;
  ASSERT_TRUE(ui::CaptureWindow(w, &pic));
  ASSERT_EQ(pic.width, 20);
  EXPECT_EQ(ui::testing::CompareRegion(pic, RECT{1, 1, 19, 11}, ui::Rgb(0, 255, 0)), "");
  EXPECT_EQ(ui::testing::CompareRegion(pic, RECT{0, 0, 20, 1}, ui::Rgb(0, 0, 0)), "");  // the border
  HDC dc = GetDC(w);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT r{-5, -5, 2, 2};  // partly outside the client area: clipped to it
  FillRect(dc, &r, red);
  ReleaseDC(w, dc);
  ASSERT_TRUE(ui::CaptureWindow(w, &pic));
  // The fill is clipped to the client's (0,0)-(2,2), which appears at (1,1)-(3,3) of the window
  // picture, while the border stays black.
  EXPECT_EQ(ui::testing::CompareRegion(pic, RECT{1, 1, 3, 3}, ui::Rgb(255, 0, 0)), "");
  EXPECT_EQ(pic.At(0, 0), ui::Rgb(0, 0, 0));
  DeleteObject(red);

  ui::Image screen;
  ASSERT_TRUE(ui::CaptureScreen(&screen));
  // The window sits at (10,10) with a one-pixel border, so screen (11,11) is the red client
  // origin.
  EXPECT_EQ(screen.At(11, 11), ui::Rgb(255, 0, 0));
  std::string path = ui::testing::OutputPath(CORVANE_TEST_OUTPUT, "drawing_window.png");
  EXPECT_TRUE(ui::SaveScreenshot(path, w));
  // More than 50 bytes shows that a real picture was written, not an empty file.
  EXPECT_GT(std::filesystem::file_size(path), 50u);
  EXPECT_FALSE(ui::SaveScreenshot("/nonexistent-dir/x.png", w));
  DestroyWindow(w);
  UnregisterClassA("DrawingTestPlain", nullptr);
}

}  // namespace
