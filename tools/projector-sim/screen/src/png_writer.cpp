// PNG output through libpng. libpng reports errors by longjmp, so nothing with a destructor
// lives inside the guarded section.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "projector_sim/screen.h"

namespace projsim {
namespace {

// Returns an error text, or null on success.
const char* Encode(std::FILE* f, const Image& image, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return "out of memory";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory";
  }
  // A libpng error jumps back here with a nonzero value and the structs are freed. The code goes
  // on past this point only on the first, direct return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "libpng failed to write";
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // zlib levels run 0 to 9; 3 favours speed over size.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return nullptr;
}

}  // namespace

// Checks the size before touching pixels, so a count that disagrees with width*height never
// indexes past the vector.
bool WritePng(const std::string& path, const Image& image, std::string* error) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height) {
    *error = "empty or inconsistent image";
    return false;
  }
  // Each 0xRRGGBB pixel becomes three bytes with red first, and the top byte is dropped: 0x12A0FF
  // gives 12 A0 FF.
  std::vector<png_byte> bytes(image.pixels.size() * 3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    bytes[3 * i] = static_cast<png_byte>(image.pixels[i] >> 16);
    bytes[3 * i + 1] = static_cast<png_byte>(image.pixels[i] >> 8);
    bytes[3 * i + 2] = static_cast<png_byte>(image.pixels[i]);
  }
  std::vector<png_bytep> rows(image.height);
  // Row y starts y*width*3 bytes in; for the 800-wide screen, row 1 begins at byte 2400.
  for (unsigned y = 0; y < image.height; ++y) rows[y] = bytes.data() + std::size_t{y} * image.width * 3;

  // The .part file is removed on every failure after it has been opened.
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    *error = temp + ": " + std::strerror(errno);
    return false;
  }
  const char* failure = Encode(f, image, rows.data());
  // fclose flushes buffered output, so its failure also means the PNG is incomplete; an encode
  // error takes precedence in the message.
  if (std::fclose(f) != 0 && !failure) failure = "cannot finish the file";
  if (failure) {
    *error = path + ": " + failure;
    unlink(temp.c_str());
    return false;
  }
  // On POSIX, rename replaces any existing file at path in one step.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace projsim
