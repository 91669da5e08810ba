// FitDibToProjector and the conversion steps that work on a CDIB.
#include <cstdint>
#include <cstring>

#include "image/dib.h"
#include "image/dib_convert.h"
#include "image/global_block.h"
#include "image/picture_stream.h"
#include "message.h"
#include "smooth_resample.h"

namespace {

// The object holds a picture whose pixel block has every row its header states.
bool HoldsWholeRows(const CDIB& dib) {
  return dib.info != nullptr && dib.bits != nullptr && dib.info->biWidth > 0 &&
         dib.info->biHeight > 0 && dib.BitsSize() >= dib.RowsSize();
}

}  // namespace

template <int Bits>
BYTE* ExpandTo24Bit(const CDIB& dib) {
  const DibQuad* colors = dib.Colors();
  if (!HoldsWholeRows(dib) || dib.info->biBitCount != Bits || colors == nullptr) return nullptr;
  return ExpandTo24Bit<Bits>(*dib.info, colors, dib.bits);
}

template BYTE* ExpandTo24Bit<1>(const CDIB&);
template BYTE* ExpandTo24Bit<4>(const CDIB&);
template BYTE* ExpandTo24Bit<8>(const CDIB&);

int FitDibToProjector(CDIB& dib) {
  if (dib.info == nullptr) return 0;
  const WORD bit_count = dib.info->biBitCount;
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 24) {
    ShowDibMessage(kUnsupportedFormatMessage);
    return 0;
  }
  // No size to fit (FitSize would divide by 0), or rows missing from the pixel block.
  if (!HoldsWholeRows(dib)) return 0;
  const DWORD w = static_cast<DWORD>(dib.info->biWidth);
  const DWORD h = static_cast<DWORD>(dib.info->biHeight);

  BYTE* expanded = nullptr;
  switch (bit_count) {
    case 1: expanded = ExpandTo24Bit<1>(dib); break;
    case 4: expanded = ExpandTo24Bit<4>(dib); break;
    case 8: expanded = ExpandTo24Bit<8>(dib); break;
    default: break;
  }
  if (bit_count != 24 && expanded == nullptr) return 0;
  BYTE* source = expanded != nullptr ? expanded + kInfoHeaderSize : dib.bits;
  const DibInfoHeader& source_header =
      expanded != nullptr ? *reinterpret_cast<const DibInfoHeader*>(expanded) : *dib.info;

  const SIZE target = FitSize(w, h);
  const DibScaleJob job{w, h, static_cast<DWORD>(target.cx), static_cast<DWORD>(target.cy), source,
                        AllocLockedBlock(DibStride(target.cx, 24) * static_cast<std::uint64_t>(target.cy))};
  if (job.dstBits == nullptr) {
    FreeLockedBlock(expanded);
    return 0;
  }
  // The filter and the resampling in one pass: only the pixels the target takes are filtered,
  // and the source stays as loaded.
  auto* header = SmoothAndResample(job, 24, nullptr) != 0
                     ? reinterpret_cast<DibInfoHeader*>(AllocLockedBlock(kInfoHeaderSize))
                     : nullptr;
  if (header == nullptr) {
    FreeLockedBlock(job.dstBits);
    FreeLockedBlock(expanded);
    return 0;
  }
  std::memcpy(header, &source_header, kInfoHeaderSize);
  header->biWidth = target.cx;
  header->biHeight = target.cy;

  FreeLockedBlock(dib.info);
  FreeLockedBlock(dib.bits);
  dib.info = header;
  dib.bits = job.dstBits;
  FreeLockedBlock(expanded);
  return 1;
}

BYTE* BuildPictureStream(const CDIB& dib, WORD zoom, DWORD* length) {
  if (dib.info == nullptr) return nullptr;
  return BuildPictureStream(*dib.info, dib.bits, dib.BitsSize(), zoom, length);
}
