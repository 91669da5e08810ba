// PNG encoding through libpng into memory, then one atomic replace. libpng reports errors by
// longjmp, so nothing with a destructor is made inside the guarded section.
#include "ui/png_file.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "win32/atomic_file.h"

namespace ui {
namespace {

void Append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void NoFlush(png_structp) {}

// Returns an error text, or null on success.
const char* Encode(std::string* out, int width, int height, const std::uint32_t* pixels, bool alpha,
                   png_bytep row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(png ? &png : nullptr, nullptr);
    return "out of memory";
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "libpng failed to encode";
  }
  png_set_write_fn(png, out, Append, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);  // pictures of flat colours: more effort buys little
  png_write_info(png, info);
  const size_t channels = alpha ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* p = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
      row[channels * x] = static_cast<png_byte>(p[x] >> 16);
      row[channels * x + 1] = static_cast<png_byte>(p[x] >> 8);
      row[channels * x + 2] = static_cast<png_byte>(p[x]);
      if (alpha) row[channels * x + 3] = static_cast<png_byte>(p[x] >> 24);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return nullptr;
}

}  // namespace

bool WritePngFile(const std::string& path, int width, int height, const std::uint32_t* pixels, bool alpha,
                  std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  // PNG limits a side to 2^31-1; ours stay far below, and a row must fit in memory.
  if (width <= 0 || height <= 0 || !pixels || width > (1 << 20) || height > (1 << 20))
    return fail("empty or oversized picture");
  std::vector<png_byte> row(static_cast<size_t>(width) * (alpha ? 4 : 3));
  std::string encoded;
  if (const char* why = Encode(&encoded, width, height, pixels, alpha, row.data())) return fail(why);
  if (int err = win32::ReplaceFile(path, encoded)) return fail(std::strerror(err));
  return true;
}

}  // namespace ui
