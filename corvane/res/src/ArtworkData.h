// The pictures the artwork generator draws at build time (the generated CorvaneArtwork.cpp).
#pragma once

#include <cstddef>

struct ArtworkBitmap {
  unsigned id;
  const unsigned char* dib;  // packed DIB
  std::size_t size;
};
struct ArtworkIcon {
  unsigned id;
  const unsigned char* image;  // packed DIB of the colours
  std::size_t image_size;
  const unsigned char* mask;  // packed 1-bit DIB, set bits transparent
  std::size_t mask_size;
};

extern const ArtworkBitmap kArtworkBitmaps[];
extern const std::size_t kArtworkBitmapCount;
extern const ArtworkIcon kArtworkIcon;
