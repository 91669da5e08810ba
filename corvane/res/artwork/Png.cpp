#include "Png.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace artwork {

namespace {

// The libpng calls that may jump back on an error, apart: no local of the caller changes after
// the setjmp, so an optimised build keeps none of them in a register the jump would clobber.
bool WriteRows(png_structp png, png_infop info, std::FILE* f, int size, const std::vector<png_byte>& rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y)
    png_write_row(png, &rows[static_cast<size_t>(y) * static_cast<size_t>(size) * 4]);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePng(const VectorImage& image, const std::string& path) {
  const int size = image.Size();
  std::vector<png_byte> rows(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
  auto byte = [](double v) { return static_cast<png_byte>(std::lround(std::fmin(std::fmax(v, 0.0), 255.0))); };
  for (size_t i = 0; i < image.Pixels().size(); ++i) {
    const Rgba& p = image.Pixels()[i];
    rows[4 * i] = byte(p.red);
    rows[4 * i + 1] = byte(p.green);
    rows[4 * i + 2] = byte(p.blue);
    rows[4 * i + 3] = byte(p.alpha * 255);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && WriteRows(png, info, f, size, rows);
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace artwork
