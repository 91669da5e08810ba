// Writes the seed corpora: make_seeds DIR fills DIR/bmp and DIR/jpeg with small files that
// reach the interesting paths (every bit count, the header kinds, top-down rows, colour tables,
// JPEG colour spaces and progressive coding).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the low n bytes of v, least significant first, as BMP fields are stored: Put(b, 0x1234,
// 2) pushes 0x34 then 0x12.
void Put(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A header size of 12 gives the short core header with 3-byte colour entries; any other size gives
// the 40-byte info header, zero-padded up to `header` bytes, with 4-byte entries.
Bytes Bmp(int header, int w, int h, int bits, int colors, std::uint32_t compression = 0) {
  const bool core = header == 12;
  const int entry = core ? 3 : 4;
  // Rows are padded to four bytes: 7 pixels at 24 bits give (168 + 31) / 32 * 4 = 24 bytes per
  // row.
  const std::uint64_t stride = (static_cast<std::uint64_t>(w) * bits + 31) / 32 * 4;
  // A negative height (top-down rows) still counts its rows by magnitude.
  const std::uint64_t rows = stride * static_cast<std::uint64_t>(h < 0 ? -h : h);
  // Pixel data starts after the 14-byte file header, the header and the colour table: 8 bits with
  // 256 colours and a 40-byte header give 14 + 40 + 1024 = 1078.
  const std::uint64_t off = 14 + header + colors * entry;
  Bytes b;
  b.push_back('B'), b.push_back('M');
  Put(b, off + rows, 4), Put(b, 0, 4), Put(b, off, 4), Put(b, header, 4);
  if (core) {
    Put(b, w, 2), Put(b, h, 2), Put(b, 1, 2), Put(b, bits, 2);
  } else {
    Put(b, static_cast<std::uint32_t>(w), 4), Put(b, static_cast<std::uint32_t>(h), 4), Put(b, 1, 2);
    Put(b, bits, 2), Put(b, compression, 4), Put(b, rows, 4), Put(b, 2835, 4), Put(b, 2835, 4);
    Put(b, colors, 4), Put(b, 0, 4);
    // A 124-byte header is filled with zeros past the first 40 bytes.
    for (int i = 40; i < header; ++i) b.push_back(0);
  }
  // Colour entries and pixel bytes follow fixed patterns, so every run writes the same files.
  for (int i = 0; i < colors; ++i)
    for (int c = 0; c < entry; ++c) b.push_back(static_cast<unsigned char>(i * (c + 1) * 37));
  for (std::uint64_t i = 0; i < rows; ++i) b.push_back(static_cast<unsigned char>(i * 29 + 7));
  return b;
}

// Compresses a generated w by h image into memory at quality 75; `progressive` switches on
// libjpeg's simple progression scans.
Bytes Jpeg(int w, int h, int components, J_COLOR_SPACE space, bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w, c.image_height = h, c.input_components = components, c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * components);
  while (c.next_scanline < c.image_height) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 13 + c.next_scanline * 7);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // The bytes are copied out before the compressor is destroyed and the buffer that jpeg_mem_dest
  // allocated is freed.
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

void Write(const fs::path& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir / "bmp");
  fs::create_directories(dir / "jpeg");
  Write(dir / "bmp/24.bmp", Bmp(40, 7, 5, 24, 0));
  Write(dir / "bmp/8.bmp", Bmp(40, 9, 4, 8, 256));
  Write(dir / "bmp/8-few-colours.bmp", Bmp(40, 5, 3, 8, 2));
  Write(dir / "bmp/4.bmp", Bmp(40, 5, 3, 4, 16));
  Write(dir / "bmp/1.bmp", Bmp(40, 10, 2, 1, 2));
  Write(dir / "bmp/core-8.bmp", Bmp(12, 6, 4, 8, 256));
  Write(dir / "bmp/core-24.bmp", Bmp(12, 6, 4, 24, 0));
  Write(dir / "bmp/v5-8.bmp", Bmp(124, 6, 4, 8, 256));
  Write(dir / "bmp/top-down.bmp", Bmp(40, 4, -3, 24, 0));
  Write(dir / "bmp/16.bmp", Bmp(40, 4, 3, 16, 0));
  // Compression 3 with no colour table entries.
  Write(dir / "bmp/32-bitfields.bmp", Bmp(40, 4, 3, 32, 0, 3));
  // The width of 450 and the height of 310 below lie past the 400 by 300 bound that the fitted
  // picture is checked against.
  Write(dir / "bmp/wide.bmp", Bmp(40, 450, 2, 24, 0));
  Write(dir / "bmp/tall.bmp", Bmp(40, 1, 310, 8, 256));
  Write(dir / "jpeg/rgb.jpg", Jpeg(16, 16, 3, JCS_RGB, false));
  Write(dir / "jpeg/odd.jpg", Jpeg(13, 7, 3, JCS_RGB, false));
  Write(dir / "jpeg/grey.jpg", Jpeg(9, 9, 1, JCS_GRAYSCALE, false));
  Write(dir / "jpeg/cmyk.jpg", Jpeg(8, 8, 4, JCS_CMYK, false));
  Write(dir / "jpeg/progressive.jpg", Jpeg(24, 16, 3, JCS_RGB, true));
  // Key texts for ConvertKeyCode: two bytes of capacity, then the text.
  fs::create_directories(dir / "keys");
  const char* texts[] = {"abc", "+a", "^c", "%{F4}", "{TAB 3}", "{}}", "{A 2}", "+^%{F13}", "{F1 0}", "{F1"};
  int n = 0;
  for (const char* t : texts) {
    // The two capacity bytes read as (0 << 8) | 64, a capacity of 64 for the key fuzzer.
    Bytes b{0, 64};
    for (const char* p = t; *p; ++p) b.push_back(static_cast<unsigned char>(*p));
    Write(dir / ("keys/" + std::to_string(n++) + ".txt"), b);
  }
  return 0;
}
