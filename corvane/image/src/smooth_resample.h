// The filter and the resampling of the fit in one pass over only the pixels the target needs.
#pragma once

#include "image/dib_convert.h"
#include "image/dib_format.h"

// Fills job.dstBits with what SmoothBox2x2 over the whole source followed by ResampleNearest
// gives, without writing the source: each target pixel is the 2 x 2 mean around its source
// pixel, read from the unfiltered rows. job.srcBits holds the source rows in their stored bit
// count `bits` (1, 4, 8 or 24); indexed pixels are looked up in the 256-entry `colors`, as
// ExpandTo24Bit does. 0 when a working table cannot be allocated (the same tables, in the same
// order, as ResampleNearest), else 1.
int SmoothAndResample(const DibScaleJob& job, int bits, const DibQuad* colors);

// The header of the 24-bit form of an indexed picture, as ExpandTo24Bit writes it: size 40,
// the same width and height, 1 plane, 24 bits, uncompressed, the resolution kept, no colours.
DibInfoHeader ExpandedHeader(const DibInfoHeader& header);
