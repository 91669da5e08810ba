// Reading the pictures as the resource registry holds them (packed DIBs), for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/gdi32.h"
#include "ui/resource.h"
#include "ui/screenshot.h"

namespace testpic {

struct Dib {
  BITMAPINFOHEADER header{};
  std::vector<RGBQUAD> colours;
  const BYTE* bits = nullptr;
  size_t stride = 0;
};

// Reads a packed DIB of up to 8 bits per pixel, checking that its parts fit the bytes it
// came in.
inline bool Parse(const std::vector<BYTE>& packed, Dib* dib) {
  if (packed.size() < sizeof(BITMAPINFOHEADER)) return false;
  std::memcpy(&dib->header, packed.data(), sizeof dib->header);
  const BITMAPINFOHEADER& h = dib->header;
  if (h.biSize != sizeof h || h.biWidth <= 0 || h.biHeight <= 0 || h.biBitCount > 8) return false;
  size_t count = h.biClrUsed ? h.biClrUsed : size_t{1} << h.biBitCount;
  dib->stride = (static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  size_t table = sizeof h + 4 * count;
  if (packed.size() < table + dib->stride * static_cast<size_t>(h.biHeight)) return false;
  dib->colours.resize(count);
  std::memcpy(dib->colours.data(), packed.data() + sizeof h, 4 * count);
  dib->bits = packed.data() + table;
  return true;
}

// An 8-bit picture's pixel (rows top-down) as 0xRRGGBB.
inline std::uint32_t PixelAt(const Dib& dib, int x, int y) {
  BYTE index = dib.bits[static_cast<size_t>(dib.header.biHeight - 1 - y) * dib.stride + static_cast<size_t>(x)];
  const RGBQUAD& q = dib.colours[index];
  return ui::Rgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

inline ui::Image ToImage(const Dib& dib) {
  ui::Image image;
  image.width = dib.header.biWidth;
  image.height = dib.header.biHeight;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.pixels.push_back(PixelAt(dib, x, y));
  return image;
}

// A registered 8-bit bitmap as an image; empty when it is missing or malformed.
inline ui::Image Picture(UINT id) {
  const std::vector<BYTE>* packed = ui::res::FindBitmap(id);
  Dib dib;
  if (!packed || !Parse(*packed, &dib) || dib.header.biBitCount != 8) return ui::Image{};
  return ToImage(dib);
}

// Writes `image` as `<folder>/<name>.png` and, `scale` times enlarged, `<name>-x<scale>.png`.
inline bool SavePng(const ui::Image& image, const std::string& folder, const std::string& name, int scale = 4) {
  std::filesystem::create_directories(folder);
  ui::Image big;
  big.width = image.width * scale;
  big.height = image.height * scale;
  big.pixels.resize(static_cast<size_t>(big.width) * static_cast<size_t>(big.height));
  for (int y = 0; y < big.height; ++y)
    for (int x = 0; x < big.width; ++x)
      big.pixels[static_cast<size_t>(y) * static_cast<size_t>(big.width) + static_cast<size_t>(x)] =
          image.At(x / scale, y / scale);
  return ui::WritePng(image, folder + "/" + name + ".png") &&
         ui::WritePng(big, folder + "/" + name + "-x" + std::to_string(scale) + ".png");
}

}  // namespace testpic
