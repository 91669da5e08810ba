#include "image/picture_stream.h"

#include <cstdint>
#include <cstring>

#include "image/dib_convert.h"
#include "image/global_block.h"

namespace {
void PutBig16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
}  // namespace

BYTE* BuildPictureStream(const DibInfoHeader& header, const BYTE* bits, SIZE_T bits_size, WORD zoom,
                         DWORD* length) {
  if (header.biBitCount != 24 || header.biWidth < 0 || header.biHeight < 0 ||
      static_cast<DWORD>(header.biWidth) > kProjectorWidth ||
      static_cast<DWORD>(header.biHeight) > kProjectorHeight)
    return nullptr;
  const DWORD w = static_cast<DWORD>(header.biWidth);
  const DWORD h = static_cast<DWORD>(header.biHeight);
  const std::uint64_t stride = DibStride(w, 24);
  if (h > 0 && (bits == nullptr || bits_size < stride * h)) return nullptr;

  const DWORD size = PictureStreamLength(w, h);
  BYTE* stream = AllocLockedBlock(size);
  if (stream == nullptr) return nullptr;
  std::memset(stream, kPicturePadding, size);
  auto* head = reinterpret_cast<ProjectorImageHeader*>(stream);
  head->magic[0] = 0x49;
  head->magic[1] = 0x47;
  PutBig16(head->width, w);
  PutBig16(head->height, h);
  std::memset(head->reserved, 0, sizeof head->reserved);
  PutBig16(head->zoom, zoom);

  BYTE* out = stream + sizeof(ProjectorImageHeader);
  for (DWORD r = 0; r < h; ++r) {
    const BYTE* src = bits + (h - 1 - r) * stride;  // stored bottom-up, sent top row first
    for (DWORD x = 0; x < w; ++x, src += 3, out += 2) PutBig16(out, PackPixel565(src[2], src[1], src[0]));
  }
  *length = size;
  return stream;
}
