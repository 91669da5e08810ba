// A small JPEG written by the tests themselves with libjpeg.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "win32/types.h"

namespace fixture {

// A 40 x 30 JPEG: left half red, right half blue.
inline std::vector<BYTE> RedBlueJpeg() {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard error manager exits the process on a fatal libjpeg error, so neither fixture has
  // a failure path once compression starts.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the output with malloc and sets size at finish, so the bytes are
  // copied out before destroy and the buffer is released with free.
  jpeg_mem_dest(&c, &out, &size);
  // Size and colour space are set before jpeg_set_defaults, which picks its settings from
  // in_color_space.
  c.image_width = 40, c.image_height = 30, c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<BYTE> row(40 * 3);
  // Green stays zero from the vector's initialisation: columns 0 to 19 get (255, 0, 0) and columns
  // 20 to 39 get (0, 0, 255); this one row is written for all 30 scanlines.
  for (int x = 0; x < 40; ++x) row[3 * x] = x < 20 ? 255 : 0, row[3 * x + 2] = x < 20 ? 0 : 255;
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<BYTE> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// Writes a w x h JPEG to `path`; `pixel(x, y, rgb)` gives each pixel's three samples.
template <class Pixel>
bool WriteJpegFile(const std::string& path, int w, int h, int quality, Pixel pixel) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = static_cast<JDIMENSION>(w), c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(w) * 3);
  while (c.next_scanline < c.image_height) {
    // Rows are produced top first: y is the scanline about to be written, and pixel fills the
    // three samples at the pointer.
    for (int x = 0; x < w; ++x) pixel(x, static_cast<int>(c.next_scanline), &row[static_cast<size_t>(x) * 3]);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(out) == 0;
}

}  // namespace fixture
