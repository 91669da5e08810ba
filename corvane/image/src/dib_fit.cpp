// FitDibToProjector and the conversion steps that work on a CDIB.
#include <cstdint>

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

  // Indexed pixels are looked up in the colour table as the target takes them, with no
  // 24-bit copy of the whole picture; the header is the one that copy would have.
  const DibQuad* colors = nullptr;
  DibInfoHeader source_header = *dib.info;
  if (bit_count != 24) {
    colors = dib.Colors();
    if (colors == nullptr) return 0;
    source_header = ExpandedHeader(*dib.info);
  }

  const SIZE target = FitSize(w, h);
  const DibScaleJob job{w, h, static_cast<DWORD>(target.cx), static_cast<DWORD>(target.cy), dib.bits,
                        AllocLockedBlock(DibStride(target.cx, 24) * static_cast<std::uint64_t>(target.cy))};
  if (job.dstBits == nullptr) return 0;
  // The filter and the resampling in one pass: only the pixels the target takes are filtered,
  // and the source stays as loaded.
  auto* header = SmoothAndResample(job, bit_count, colors) != 0
                     ? reinterpret_cast<DibInfoHeader*>(AllocLockedBlock(kInfoHeaderSize))
                     : nullptr;
  if (header == nullptr) {
    FreeLockedBlock(job.dstBits);
    return 0;
  }
  *header = source_header;
  header->biWidth = target.cx;
  header->biHeight = target.cy;

  FreeLockedBlock(dib.info);
  FreeLockedBlock(dib.bits);
  dib.info = header;
  dib.bits = job.dstBits;
  return 1;
}

BYTE* BuildPictureStream(const CDIB& dib, WORD zoom, DWORD* length) {
  if (dib.info == nullptr) return nullptr;
  return BuildPictureStream(*dib.info, dib.bits, dib.BitsSize(), zoom, length);
}
