// Bringing a picture into the form the projector takes: 24 bits, at most 400 x 300 pixels,
// aspect ratio kept, softened by a 2 x 2 box filter, resampled by nearest neighbour.
#pragma once

#include "image/dib_format.h"
#include "win32/types.h"

class CDIB;

constexpr DWORD kProjectorWidth = 400;
constexpr DWORD kProjectorHeight = 300;

// The working record of one FitDibToProjector call.
struct DibScaleJob {
  DWORD srcWidth;
  DWORD srcHeight;
  DWORD dstWidth;
  DWORD dstHeight;
  BYTE* srcBits;  // srcHeight stored rows: 24-bit for ResampleNearest, the picture's own bit
                  // count for the fit's single pass
  BYTE* dstBits;  // zero-filled, dstHeight 24-bit rows of DibStride(dstWidth, 24) bytes
};

// Replaces the picture in `dib` by its fitted 24-bit form: a bare 40-byte info block and
// bottom-up rows padded to 4 bytes. Nonzero on success. 0 when the object holds no picture,
// the picture cannot be fitted (bit count other than 1, 4, 8 or 24, which also shows the
// unsupported-format message; width or height 0; a pixel block shorter than its rows) or
// memory runs out; the object then still holds the picture exactly as loaded (the filter
// never writes the loaded pixels).
int FitDibToProjector(CDIB& dib);

// The picture of `dib` (1, 4 or 8 bits, per `Bits`) as a new locked block: a 40-byte header of a
// 24-bit picture followed by its rows in the same bottom-up order. Null when the block cannot
// be allocated or the object's pixel block is shorter than its rows.
template <int Bits>
BYTE* ExpandTo24Bit(const CDIB& dib);
// The same over a header, its 256-entry colour table and pixels known to hold every row.
template <int Bits>
BYTE* ExpandTo24Bit(const DibInfoHeader& header, const DibQuad* colors, const BYTE* bits);

// The target size of a w x h picture in the 400 x 300 box (w and h not 0).
SIZE FitSize(DWORD w, DWORD h);

// Box-filters w x h 24-bit rows in place: each byte becomes the truncated mean of itself, its
// right neighbour and the two below them in the next stored row (the last column and the last
// row stand in for their missing neighbours). Same result as filtering an unchanged copy.
void SmoothBox2x2(DWORD w, DWORD h, BYTE* bits);

// The source index of each of the m target indexes, m <= n, by a Bresenham walk.
void MakeSampleMap(DWORD n, DWORD m, DWORD* map);

// Copies the source pixel of every target pixel. 0 when a working table cannot be allocated.
int ResampleNearest(const DibScaleJob& job);

// The text shown for an unsupported bit count, in the Shift-JIS code page.
extern const char kUnsupportedFormatMessage[];

// Where that message goes. By default a message box (AfxMessageBox with MB_OK); a command-line
// tool sends it to its standard error instead. Returns the previous sink.
using DibMessageSink = void (*)(LPCSTR text);
DibMessageSink SetDibMessageSink(DibMessageSink sink);
