// Canvases as packed DIBs (info header, colour table, bottom-up rows), the layout of a bitmap
// resource, and as .bmp files.
#pragma once

#include <cstdint>
#include <vector>

#include "Canvas.h"

namespace artwork {

using Bytes = std::vector<std::uint8_t>;

// 8 bits per pixel with the whole 256-entry palette.
Bytes PackedDib8(const Canvas& c);
// 1 bit per pixel: a set bit where `opaque` is 0 (an icon's mask: set bits are transparent).
Bytes PackedMask(const Canvas& opaque);
// A .bmp file of a packed DIB.
Bytes BmpFile(const Bytes& packed);

}  // namespace artwork
