// Region checks of ui/screenshot.h, for tests: a picture compared with expected pixels.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/screenshot.h"

namespace ui::testing {

// Checks pixels row by row and returns an empty string when all match, otherwise the first
// mismatch with its position and the number of differing pixels.
std::string CompareRegion(const Image& image, const RECT& region, const std::vector<std::uint32_t>& expected) {
  int w = region.right - region.left, h = region.bottom - region.top;
  if (w <= 0 || h <= 0 || region.left < 0 || region.top < 0 || region.right > image.width ||
      region.bottom > image.height)
    return "region outside the image";
  // Expected pixels are row-major, one per pixel, so a 3×2 region needs 6 values and pixel (x, y)
  // sits at index y * 3 + x.
  if (expected.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) return "expected pixels do not fit the region";
  int differ = 0;
  char first[96] = {};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t got = image.At(region.left + x, region.top + y), want = expected[static_cast<size_t>(y) * w + x];
      if (got == want) continue;
      // Only the first mismatch is written into the message, but every mismatch is still counted.
      if (differ++ == 0)
        std::snprintf(first, sizeof first, "at (%d, %d): got %06X, want %06X", static_cast<int>(region.left) + x,
                      static_cast<int>(region.top) + y, got, want);
    }
  if (differ == 0) return {};
  return std::string(first) + "; " + std::to_string(differ) + " pixel(s) differ";
}

std::string CompareRegion(const Image& image, const RECT& region, std::uint32_t colour) {
  // Clamping keeps a reversed rectangle from asking for a huge vector; the empty vector is then
  // rejected as an out-of-range region.
  int w = std::max<int>(0, region.right - region.left), h = std::max<int>(0, region.bottom - region.top);
  return CompareRegion(image, region, std::vector<std::uint32_t>(static_cast<size_t>(w) * h, colour));
}

std::vector<std::uint32_t> Pattern(const std::vector<std::string>& rows,
                                   const std::vector<std::pair<char, std::uint32_t>>& palette) {
  std::vector<std::uint32_t> out;
  for (const std::string& r : rows)
    for (char c : r) {
      std::uint32_t v = 0xFF000000;  // a character without a colour never matches
      // There is no break, so when a character appears twice in the palette, the later colour
      // wins.
      for (const auto& [k, colour] : palette)
        if (k == c) v = colour;
      out.push_back(v);
    }
  return out;
}

// Unlike CompareRegion, the region is clipped to the image instead of rejected, so parts outside
// the image count nothing.
int CountNot(const Image& image, const RECT& region, std::uint32_t background) {
  int n = 0;
  for (LONG y = std::max<LONG>(0, region.top); y < std::min<LONG>(image.height, region.bottom); ++y)
    for (LONG x = std::max<LONG>(0, region.left); x < std::min<LONG>(image.width, region.right); ++x)
      if (image.At(static_cast<int>(x), static_cast<int>(y)) != background) ++n;
  return n;
}

}  // namespace ui::testing
