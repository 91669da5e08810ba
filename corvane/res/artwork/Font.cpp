/*
 * Draws text from a built-in table of bitmap glyphs, each nine rows of '#' ink and '.' gaps,
 * looked up by character. TextWidth and DrawText step through the text the same way: each glyph's
 * width plus one gap pixel. Both skip characters the table lacks, so a measured width matches what
 * is drawn.
 */
#include "Font.h"

#include <cstring>

namespace artwork {
namespace {

// Rows from the capital's top down to the descender; '#' is ink.
struct Glyph {
  char ch;
  const char* rows[9];
};
constexpr Glyph kGlyphs[] = {
    {' ', {"..", "..", "..", "..", "..", "..", "..", "..", ".."}},
    {'A', {"..#..", ".#.#.", ".#.#.", "#...#", "#####", "#...#", "#...#", ".....", "....."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###.", ".....", "....."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#....", ".....", "....."}},
    {'S', {".###.", "#...#", "#....", ".###.", "....#", "#...#", ".###.", ".....", "....."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####", ".....", "....."}},
    {'a', {"....", "....", ".##.", "...#", ".###", "#..#", ".###", "....", "...."}},
    {'c', {"...", "...", ".##", "#..", "#..", "#..", ".##", "...", "..."}},
    {'d', {"...#", "...#", ".###", "#..#", "#..#", "#..#", ".###", "....", "...."}},
    {'e', {"....", "....", ".##.", "#..#", "####", "#...", ".###", "....", "...."}},
    {'i', {"#", ".", "#", "#", "#", "#", "#", ".", "."}},
    {'j', {".#", "..", ".#", ".#", ".#", ".#", ".#", ".#", "#."}},
    {'m', {".....", ".....", "####.", "#.#.#", "#.#.#", "#.#.#", "#.#.#", ".....", "....."}},
    {'n', {"....", "....", "###.", "#..#", "#..#", "#..#", "#..#", "....", "...."}},
    {'o', {"....", "....", ".##.", "#..#", "#..#", "#..#", ".##.", "....", "...."}},
    {'r', {"...", "...", "#.#", "##.", "#..", "#..", "#..", "...", "..."}},
    {'s', {"....", "....", ".###", "#...", ".##.", "...#", "###.", "....", "...."}},
    {'t', {"...", ".#.", "###", ".#.", ".#.", ".#.", "..#", "...", "..."}},
    {'u', {"....", "....", "#..#", "#..#", "#..#", "#..#", ".###", "....", "...."}},
    {'v', {".....", ".....", "#...#", "#...#", ".#.#.", ".#.#.", "..#..", ".....", "....."}},
};

// This is a linear search. It returns null for any character missing from the table, and callers
// skip that character.
const Glyph* Find(char ch) {
  for (const Glyph& g : kGlyphs)
    if (g.ch == ch) return &g;
  return nullptr;
}

// The first row's length is taken as the glyph's width.
int Width(const Glyph& g) { return static_cast<int>(std::strlen(g.rows[0])); }

}  // namespace

int TextWidth(std::string_view text) {
  int width = 0;
  for (char ch : text)
    if (const Glyph* g = Find(ch)) width += Width(*g) + 1;
  // Drops the gap after the last glyph. For "Zoom": (5+1) + (4+1) + (4+1) + (5+1) = 22, so 21.
  // Text with no known glyph gives 0.
  return width ? width - 1 : 0;
}

void DrawText(Canvas& c, int x, int top, std::string_view text, Index colour) {
  for (char ch : text) {
    const Glyph* g = Find(ch);
    if (!g) continue;
    // Each row is read up to its terminator, and only '#' cells are written, so '.' leaves the
    // canvas unchanged.
    for (int row = 0; row < 9; ++row)
      for (int col = 0; g->rows[row][col]; ++col)
        if (g->rows[row][col] == '#') c.Pixel(x + col, top + row, colour);
    x += Width(*g) + 1;
  }
}

void DrawTextGreyed(Canvas& c, int x, int top, std::string_view text) {
  // White is drawn first, one pixel down and right, then the shadow over it, so where the two
  // overlap the grey wins.
  DrawText(c, x + 1, top + 1, text, kWhite);
  DrawText(c, x, top, text, kShadow);
}

}  // namespace artwork
