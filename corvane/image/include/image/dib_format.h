// The records of a Windows bitmap file, as they lie in the file and in a CDIB's blocks.
// Little-endian, no padding; the field names are the file format's own.
#pragma once

#include <cstdint>

#include "win32/types.h"

#pragma pack(push, 2)
struct DibFileHeader {
  WORD bfType;  // "BM"
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(DibFileHeader) == 14);

struct DibInfoHeader {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(DibInfoHeader) == 40);

// The OS/2 header.
struct DibCoreHeader {
  DWORD bcSize;
  WORD bcWidth;
  WORD bcHeight;
  WORD bcPlanes;
  WORD bcBitCount;
};
static_assert(sizeof(DibCoreHeader) == 12);

struct DibQuad {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
static_assert(sizeof(DibQuad) == 4);

struct DibTriple {
  BYTE rgbtBlue;
  BYTE rgbtGreen;
  BYTE rgbtRed;
};
static_assert(sizeof(DibTriple) == 3);

constexpr WORD kBitmapSignature = 0x4D42;  // "BM" read little-endian
constexpr DWORD kInfoHeaderSize = 40;
constexpr DWORD kCoreHeaderSize = 12;
constexpr DWORD kColorTableEntries = 256;
constexpr DWORD kInfoBlockSize = kInfoHeaderSize + kColorTableEntries * sizeof(DibQuad);  // 1064

// biCompression values.
constexpr DWORD kCompressionRgb = 0;
constexpr DWORD kCompressionRle8 = 1;
constexpr DWORD kCompressionRle4 = 2;
constexpr DWORD kCompressionBitfields = 3;

// Bytes of one stored row: `bits` per pixel, padded to a multiple of 4. 64-bit, so no width
// a header can state overflows it.
constexpr std::uint64_t DibStride(std::uint64_t width, unsigned bits) {
  return (width * bits + 31) / 32 * 4;
}
