// JPEG-to-BMP converter: the outside library Corvane imports CnvJpegToBmp from.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Reads the JPEG file at `jpeg` and writes a 24-bit bottom-up BMP (40-byte info header, no
// colour table) to `bmp`. Greyscale and CMYK/YCCK pictures come out as RGB.
// Returns 0 on success. On any failure (unreadable or corrupt or truncated JPEG, a picture too
// large to hold, an output that cannot be written) it returns nonzero and leaves no file at
// `bmp`, removing an older one. The one exception is `bmp` naming the JPEG file itself: that
// is refused and left alone. libjpeg's errors never end the process.
int CnvJpegToBmp(const char* jpeg, const char* bmp);

#ifdef __cplusplus
}
#endif
