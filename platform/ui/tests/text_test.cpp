// Text through FreeType: the default GUI font and its enumeration, DrawText's alignments,
// ellipsis and measuring, opaque backgrounds, and the Shift-JIS message.
#include <gtest/gtest.h>

#include <cstring>

#include "ui/gdi32.h"
#include "ui/testing.h"

namespace {

// Ink() treats every pixel that differs from kWhite as ink, so Clear() must fill with exactly this
// colour. The Shift-JIS test counts kBlack pixels without setting a text colour, so it relies on
// the DC's default text colour being black.
constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);

// A memory DC with a w by h bitmap selected into it, filled white on construction. The destructor
// selects the original object back before deleting the bitmap, so the bitmap is no longer selected
// in the DC when it is deleted.
struct Canvas {
  Canvas(int w, int h) : w(w), h(h) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, w, h);
    // Kept only so the destructor can restore it.
    old = SelectObject(dc, bitmap);
    Clear();
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  void Clear() {
    RECT r{0, 0, w, h};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  // The bounding box of pixels that are not white (empty when none).
  RECT Ink() {
    // Starts inverted (left w, top h, right and bottom 0) so the first ink pixel sets all four
    // sides. With no ink it stays inverted, which IsRectEmpty reports as empty. Example: a single
    // ink pixel at (3,5) gives {3,5,4,6}.
    RECT b{w, h, 0, 0};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (GetPixel(dc, x, y) != kWhite) {
          b.left = std::min<LONG>(b.left, x);
          b.top = std::min<LONG>(b.top, y);
          // Right and bottom are exclusive, hence x + 1 and y + 1.
          b.right = std::max<LONG>(b.right, x + 1);
          b.bottom = std::max<LONG>(b.bottom, y + 1);
        }
    return b;
  }
  // Compares pixel by pixel over this canvas's size, so `o` must be at least as large.
  bool Same(Canvas& o) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (GetPixel(dc, x, y) != GetPixel(o.dc, x, y)) return false;
    return true;
  }
  int w, h;
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

// Reads the stock GUI font's LOGFONT and enumerates families with that face. It takes the first
// enumerated LOGFONT, then asks for height 12 with width 0, so the width follows from the height.
// The caller owns the returned font and must deselect it before DeleteObject.
HFONT PanelFont() {
  // The panel's way: the default GUI font's face, enumerated, height 12.
  LOGFONTA gui{};
  // GetObjectA returns the number of bytes it wrote; a full LOGFONTA shows the stock object really
  // is a font.
  EXPECT_EQ(GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui), static_cast<int>(sizeof gui));
  LOGFONTA want{};
  std::strcpy(want.lfFaceName, gui.lfFaceName);
  // DEFAULT_CHARSET enumerates the face in every character set rather than one.
  want.lfCharSet = DEFAULT_CHARSET;
  struct Found {
    bool any = false;
    LOGFONTA lf{};
  } found;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExA(
      dc, &want,
      [](const LOGFONTA* lf, const TEXTMETRICA*, DWORD, LPARAM p) -> int {
        auto* f = reinterpret_cast<Found*>(p);
        f->any = true;
        f->lf = *lf;
        // Returning 0 stops the enumeration, so `found` holds the first match only.
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  EXPECT_TRUE(found.any);
  EXPECT_STREQ(found.lf.lfFaceName, gui.lfFaceName);
  // A positive height asks for cell height (a negative one would ask for character height); the
  // test below accepts a tmHeight of 11 to 13 for this request of 12.
  found.lf.lfHeight = 12;
  found.lf.lfWidth = 0;
  return CreateFontIndirectA(&found.lf);
}

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::testing::UseHeadless(); }
  void TearDown() override { ui::testing::ResetDesktop(); }
};

TEST_F(TextTest, TheDefaultGuiFontIsEnumeratedAndSizedByCellHeight) {
  LOGFONTA gui{};
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
  EXPECT_STREQ(gui.lfFaceName, "MS Sans Serif");
  HFONT f = PanelFont();
  ASSERT_NE(f, nullptr);
  Canvas c(10, 10);
  SelectObject(c.dc, f);
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
  EXPECT_GE(tm.tmHeight, 11);
  EXPECT_LE(tm.tmHeight, 13);
  char face[LF_FACESIZE];
  GetTextFaceA(c.dc, sizeof face, face);
  EXPECT_STREQ(face, "MS Sans Serif");
  // The stock font goes back in first, so `f` is not selected when it is deleted.
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST_F(TextTest, RightAlignedVerticallyCentredTextSitsAtTheRightEdgeAndMiddle) {
  Canvas c(60, 30);
  HFONT f = PanelFont();
  SelectObject(c.dc, f);
  // Transparent mode leaves the background untouched, so only glyph pixels count as ink; opaque
  // mode would paint the whole text box.
  SetBkMode(c.dc, TRANSPARENT);
  RECT field{5, 4, 50, 26};
  DrawTextA(c.dc, "200%", -1, &field, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  RECT ink = c.Ink();
  ASSERT_FALSE(IsRectEmpty(&ink));
  EXPECT_LE(ink.right, 50);
  // The field's right edge is 50; up to two blank columns are allowed for the last glyph's
  // bearing.
  EXPECT_GE(ink.right, 48);  // the last glyph's side bearing at most
  int middle = (ink.top + ink.bottom) / 2;
  // The field's vertical middle is (4 + 26) / 2 = 15; the ink's middle may be up to 3 pixels away.
  EXPECT_NEAR(middle, 15, 3);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST_F(TextTest, EndEllipsisCutsAtTheFieldsRightEdge) {
  HFONT f = PanelFont();
  const char* name = "a_rather_long_picture_name_for_the_field.bmp";
  RECT field{2, 2, 80, 16};
  // 80 - 2 = 78 pixels available for the text.
  int width = field.right - field.left;
  Canvas got(100, 18), want(100, 18);
  for (Canvas* c : {&got, &want}) {
    SelectObject(c->dc, f);
    SetBkMode(c->dc, TRANSPARENT);
  }
  DrawTextA(got.dc, name, -1, &field, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
  // The longest start of the name that fits with "..." after it.
  std::string cut = name;
  SIZE s{};
  // Drops one trailing character at a time until the prefix plus "..." measures at most 78 pixels.
  for (;;) {
    std::string t = cut + "...";
    GetTextExtentPoint32A(want.dc, t.c_str(), static_cast<int>(t.size()), &s);
    if (s.cx <= width) break;
    cut.pop_back();
  }
  // Proves the full name did not fit, so the ellipsis path was really taken.
  ASSERT_LT(cut.size(), std::strlen(name));
  std::string t = cut + "...";
  // Wider than the field, so the reference is not clipped at 80 and any pixel `got` drew past the
  // field would show as a difference.
  RECT wide{2, 2, 100, 16};
  DrawTextA(want.dc, t.c_str(), -1, &wide, DT_LEFT | DT_SINGLELINE);
  EXPECT_TRUE(got.Same(want));
  EXPECT_LE(got.Ink().right, field.right);
  // A name that fits is left alone.
  got.Clear();
  want.Clear();
  // A short name drawn with and without DT_END_ELLIPSIS must match pixel for pixel.
  DrawTextA(got.dc, "ok.bmp", -1, &field, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
  DrawTextA(want.dc, "ok.bmp", -1, &field, DT_LEFT | DT_SINGLELINE);
  EXPECT_TRUE(got.Same(want));
  for (Canvas* c : {&got, &want}) SelectObject(c->dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST_F(TextTest, OpaqueBackgroundFillsTheTextBoxWithTheBackgroundColour) {
  Canvas c(40, 20);
  SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkColor(c.dc, RGB(192, 192, 192));
  SetTextColor(c.dc, kBlack);
  // A new DC is in OPAQUE mode, so DrawText fills the text box with the background colour.
  EXPECT_EQ(GetBkMode(c.dc), OPAQUE);
  RECT r{0, 0, 40, 20};
  // DrawText returns the text height; the filled box covers rows 0 to h - 1, so row h is the first
  // row below it.
  int h = DrawTextA(c.dc, "x", -1, &r, DT_LEFT | DT_SINGLELINE);
  EXPECT_GT(h, 0);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(192, 192, 192));
  EXPECT_EQ(GetPixel(c.dc, 0, h), kWhite);  // below the box
  EXPECT_EQ(GetPixel(c.dc, 39, 0), kWhite);  // right of it
}

TEST_F(TextTest, CalcRectMeasuresWrappedLinesWithoutDrawing) {
  Canvas c(200, 100);
  SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICA tm{};
  GetTextMetricsA(c.dc, &tm);
  // Three lines split only at newlines; at 1000 pixels wide nothing wraps, so the height is
  // exactly 3 * tmHeight.
  const char* text = "A communication error occurred.\nPlease check the following items :\n- Is it on?";
  // Bottom 0 is fine: DT_CALCRECT extends bottom and right to the measured text.
  RECT r{0, 0, 1000, 0};
  int h = DrawTextA(c.dc, text, -1, &r, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(h, 3 * tm.tmHeight);
  EXPECT_EQ(r.bottom, h);
  EXPECT_GT(r.right, 100);
  // DT_CALCRECT only measures, so the canvas stays blank.
  EXPECT_TRUE(IsRectEmpty(&(const RECT&)c.Ink()));
  RECT narrow{0, 0, 90, 0};
  // At 90 pixels wide, word breaks add lines, so the height grows while the width stays within 90.
  int wrapped = DrawTextA(c.dc, text, -1, &narrow, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GT(wrapped, h);
  EXPECT_LE(narrow.right, 90);
  // "&x" draws x underlined; "&&" draws one ampersand.
  SIZE a{}, b{};
  RECT pa{0, 0, 0, 0}, pb{0, 0, 0, 0};
  // Prefix handling: "&Exit" measures as "Exit" and "A&&B" measures as "A&B"; each rect starts at
  // zero, so right is the width.
  DrawTextA(c.dc, "&Exit", -1, &pa, DT_CALCRECT | DT_SINGLELINE);
  GetTextExtentPoint32A(c.dc, "Exit", 4, &a);
  DrawTextA(c.dc, "A&&B", -1, &pb, DT_CALCRECT | DT_SINGLELINE);
  GetTextExtentPoint32A(c.dc, "A&B", 3, &b);
  EXPECT_EQ(pa.right, a.cx);
  EXPECT_EQ(pb.right, b.cx);
}

TEST_F(TextTest, ShiftJisStringsAreShownWithJapaneseGlyphs) {
  // "BMPの形式が認識できない!!!" in Shift-JIS and in UTF-8.
  const char sjis[] = "BMP\x82\xCC\x8C\x60\x8E\xAE\x82\xAA\x94\x46\x8E\xAF\x82\xC5\x82\xAB\x82\xC8\x82\xA2!!!";
  // The same text as `sjis` in another encoding; equal extents at 479 show the Shift-JIS bytes
  // reach the same characters.
  const char utf8[] = "BMP\xE3\x81\xAE\xE5\xBD\xA2\xE5\xBC\x8F\xE3\x81\x8C\xE8\xAA\x8D\xE8\xAD\x98\xE3\x81\xA7"
                      "\xE3\x81\x8D\xE3\x81\xAA\xE3\x81\x84!!!";
  Canvas c(300, 20);
  SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE a{}, b{}, q{};
  GetTextExtentPoint32A(c.dc, sjis, static_cast<int>(std::strlen(sjis)), &a);
  GetTextExtentPoint32A(c.dc, utf8, static_cast<int>(std::strlen(utf8)), &b);
  // The width the Japanese string must exceed at 480.
  GetTextExtentPoint32A(c.dc, "??????????", 10, &q);
  EXPECT_EQ(a.cx, b.cx);
  EXPECT_GT(a.cx, q.cx);  // ten wide characters, not ten question marks
  // The first Japanese character draws ink of its own.
  SIZE bmp{};
  // Where the first Japanese glyph starts, after the three Latin letters.
  GetTextExtentPoint32A(c.dc, "BMP", 3, &bmp);
  TextOutA(c.dc, 0, 0, sjis, static_cast<int>(std::strlen(sjis)));
  int ink = 0;
  // Scans the ten columns right after "BMP" over all 20 rows for black pixels; more than five
  // shows that a glyph drew there.
  for (int y = 0; y < 20; ++y)
    for (int x = bmp.cx; x < bmp.cx + 10; ++x)
      if (GetPixel(c.dc, x, y) == kBlack) ++ink;
  EXPECT_GT(ink, 5);
}

}  // namespace
