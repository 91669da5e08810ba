// The projector's picture stream: a 14-byte header, 16-bit pixels top row first, padding 0x1A
// up to whole 1024-byte blocks.
#pragma once

#include "image/dib_format.h"
#include "win32/types.h"

class CDIB;

struct ProjectorImageHeader {
  BYTE magic[2];     // 0x49 0x47
  BYTE width[2];     // high byte first, as are the others
  BYTE height[2];
  BYTE reserved[6];  // zero
  BYTE zoom[2];      // percent: 100, 200 or 300
};
static_assert(sizeof(ProjectorImageHeader) == 14);

constexpr DWORD kPictureBlockSize = 1024;
constexpr BYTE kPicturePadding = 0x1A;

// Length of the stream of a w x h picture: 2wh + 14 rounded up to whole blocks.
constexpr DWORD PictureStreamLength(DWORD w, DWORD h) {
  return (2 * w * h + 14 + kPictureBlockSize - 1) & ~(kPictureBlockSize - 1);
}

// Red, green and blue as one 5-6-5 pixel.
constexpr WORD PackPixel565(BYTE red, BYTE green, BYTE blue) {
  return static_cast<WORD>((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
}

// Builds the stream of a prepared picture (24 bits, at most 400 x 300, bottom-up rows) with
// `zoom` in its header. Returns a locked block to free with FreeLockedBlock and sets *length;
// null when the picture is not such a picture, its pixel block (`bits_size` bytes) is shorter
// than its rows, or memory runs out. Nothing is written on failure.
BYTE* BuildPictureStream(const DibInfoHeader& header, const BYTE* bits, SIZE_T bits_size, WORD zoom,
                         DWORD* length);
// The same for the picture a CDIB holds after FitDibToProjector.
BYTE* BuildPictureStream(const CDIB& dib, WORD zoom, DWORD* length);
