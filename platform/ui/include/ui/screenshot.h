// Pictures of what the program shows: one top-level window, or the whole virtual screen with
// its windows in z-order on the desktop and the task bar; PNG output; and region checks for
// tests. Works with any back end: the pictures come from the drawing layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/types.h"

namespace ui {

// 0x00RRGGBB pixels, rows top-down.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// The window's whole picture (frame included) as last drawn; false when it has none.
bool CaptureWindow(HWND hwnd, Image* out);
// The screen: desktop, task bar, and every visible top-level window.
bool CaptureScreen(Image* out);
// Writes an 8-bit RGB PNG; false (and nothing left behind) on failure.
bool WritePng(const Image& image, const std::string& path);
// CaptureWindow (or CaptureScreen for a null window) and WritePng.
bool SaveScreenshot(const std::string& path, HWND hwnd = nullptr);

// A pixel as tests write it: 0xRRGGBB.
constexpr std::uint32_t Rgb(int r, int g, int b) {
  return (static_cast<std::uint32_t>(r & 0xFF) << 16) | (static_cast<std::uint32_t>(g & 0xFF) << 8) |
         static_cast<std::uint32_t>(b & 0xFF);
}

namespace testing {
// Compares `region` of `image` with `expected` (row-major, region-sized). Empty when equal,
// else a description of the first difference and the number of differing pixels.
std::string CompareRegion(const Image& image, const RECT& region, const std::vector<std::uint32_t>& expected);
// The same against one colour.
std::string CompareRegion(const Image& image, const RECT& region, std::uint32_t colour);
// Rows of characters mapped to colours ("##..", {{'#', 0}, {'.', 0xFFFFFF}}), for small cases.
std::vector<std::uint32_t> Pattern(const std::vector<std::string>& rows,
                                   const std::vector<std::pair<char, std::uint32_t>>& palette);
// Pixels of `region` that are not `background`.
int CountNot(const Image& image, const RECT& region, std::uint32_t background);
}  // namespace testing

}  // namespace ui
