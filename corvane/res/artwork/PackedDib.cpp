/*
 * Serialises canvases byte by byte in little-endian order. InfoHeader writes the 40-byte info
 * header. PackedDib8 and PackedMask append a colour table and bottom-up rows padded to four bytes.
 * BmpFile puts a 14-byte file header in front of such a result.
 */
#include "PackedDib.h"

namespace artwork {
namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;

void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Bits per row rounded up to a multiple of 32, in bytes: 199 pixels at 8 bits give 200, and 32
// pixels at 1 bit give 4.
size_t Stride(int width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

void InfoHeader(Bytes& b, int width, int height, int bits, std::uint32_t colours) {
  Put32(b, kInfoHeaderSize);
  Put32(b, static_cast<std::uint32_t>(width));
  Put32(b, static_cast<std::uint32_t>(height));  // positive: rows bottom-up
  Put16(b, 1);                                   // planes
  Put16(b, static_cast<std::uint32_t>(bits));
  Put32(b, 0);  // BI_RGB
  Put32(b, static_cast<std::uint32_t>(Stride(width, bits) * static_cast<size_t>(height)));
  // Pixels per metre.
  Put32(b, 2835);  // 72 dots per inch
  Put32(b, 2835);
  Put32(b, colours);
  Put32(b, 0);  // all colours important
}

}  // namespace

Bytes PackedDib8(const Canvas& c) {
  Bytes b;
  InfoHeader(b, c.Width(), c.Height(), 8, 256);
  for (const Colour& rgb : Palette()) {
    // Table entries are written blue, green, red, then a zero byte.
    b.push_back(rgb.blue);
    b.push_back(rgb.green);
    b.push_back(rgb.red);
    b.push_back(0);
  }
  const size_t stride = Stride(c.Width(), 8);
  // Canvas rows are top-down, but the positive height declares bottom-up, so the last canvas row
  // is written first.
  for (int y = c.Height() - 1; y >= 0; --y) {
    const Index* row = c.Pixels().data() + static_cast<size_t>(y) * static_cast<size_t>(c.Width());
    b.insert(b.end(), row, row + c.Width());
    b.resize(b.size() + stride - static_cast<size_t>(c.Width()), 0);
  }
  return b;
}

Bytes PackedMask(const Canvas& opaque) {
  Bytes b;
  InfoHeader(b, opaque.Width(), opaque.Height(), 1, 2);
  Put32(b, 0x000000);
  Put32(b, 0xFFFFFF);
  const size_t stride = Stride(opaque.Width(), 1);
  for (int y = opaque.Height() - 1; y >= 0; --y) {
    Bytes row(stride, 0);
    for (int x = 0; x < opaque.Width(); ++x)
      if (opaque.Pixels()[static_cast<size_t>(y) * static_cast<size_t>(opaque.Width()) + static_cast<size_t>(x)] == 0)
        row[static_cast<size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

Bytes BmpFile(const Bytes& packed) {
  Bytes b{'B', 'M'};
  // Reads the low 16 bits of the header's colour count at byte 32. The pixel offset is then 14 +
  // 40 + 1024 = 1078 for PackedDib8 and 14 + 40 + 8 = 62 for a mask.
  std::uint32_t colours = packed[32] | packed[33] << 8;
  std::uint32_t offset = 14 + kInfoHeaderSize + 4 * colours;
  Put32(b, static_cast<std::uint32_t>(14 + packed.size()));
  Put32(b, 0);
  Put32(b, offset);
  b.insert(b.end(), packed.begin(), packed.end());
  return b;
}

}  // namespace artwork
