// The pieces of the fit that work on plain memory.
#include <cstdint>
#include <cstring>

#include "image/dib_convert.h"
#include "image/global_block.h"
#include "smooth_resample.h"
#include "win32/kernel32.h"

SIZE FitSize(DWORD w, DWORD h) {
  // 64-bit products: the same results as 32-bit arithmetic wherever that does not overflow.
  const std::uint64_t w64 = w, h64 = h;
  if (w64 <= kProjectorWidth && h64 <= kProjectorHeight)
    return SIZE{static_cast<LONG>(w), static_cast<LONG>(h)};
  const std::uint64_t g = h64 * kProjectorWidth / w64;
  if (g <= kProjectorHeight) return SIZE{static_cast<LONG>(kProjectorWidth), static_cast<LONG>(g)};
  return SIZE{static_cast<LONG>(w64 * kProjectorHeight / h64), static_cast<LONG>(kProjectorHeight)};
}

namespace {

// Eight bytes at a time, widened so the sum of four cannot overflow.
using Bytes8 = BYTE __attribute__((vector_size(8)));
using Words8 = std::uint16_t __attribute__((vector_size(16)));

inline Words8 Load8(const BYTE* p) {
  Bytes8 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, Words8);
}

}  // namespace

void SmoothBox2x2(DWORD w, DWORD h, BYTE* bits) {
  if (w == 0 || h == 0) return;
  const std::uint64_t stride = DibStride(w, 24);
  const std::uint64_t inner = (std::uint64_t{w} - 1) * 3;  // bytes that have a right neighbour
  for (std::uint64_t y = 0; y < h; ++y) {
    BYTE* row = bits + y * stride;
    // The last stored row has no next row; it stands in for it itself.
    const BYTE* next = y + 1 < h ? row + stride : row;
    // Each byte is written after the bytes to its right and below were read, and nothing
    // filtered is read again, so the in-place result equals filtering a copy. A group of 8
    // reads up to 3 bytes past itself, all still unfiltered, before it is stored.
    std::uint64_t i = 0;
    for (; i + 8 <= inner; i += 8) {
      const Words8 sum = Load8(row + i) + Load8(row + i + 3) + Load8(next + i) + Load8(next + i + 3);
      const Bytes8 mean = __builtin_convertvector(sum >> 2, Bytes8);
      std::memcpy(row + i, &mean, sizeof mean);
    }
    for (; i < inner; ++i)
      row[i] = static_cast<BYTE>((row[i] + row[i + 3] + next[i] + next[i + 3]) >> 2);
    for (std::uint64_t i = inner; i < inner + 3; ++i)
      row[i] = static_cast<BYTE>((row[i] + row[i] + next[i] + next[i]) >> 2);
  }
}

void MakeSampleMap(DWORD n, DWORD m, DWORD* map) {
  if (m == 0) return;
  map[0] = 0;
  // Wide error term: 2(n - 1) does not fit 16 or 32 signed bits for every n.
  std::int64_t e = -(static_cast<std::int64_t>(n) - 1);
  const std::int64_t up = 2 * (static_cast<std::int64_t>(m) - 1);
  const std::int64_t down = 2 * (static_cast<std::int64_t>(n) - 1);
  DWORD k = 1;
  for (DWORD x = 0; x < n && k < m; ++x) {
    e += up;
    if (e >= 0) {
      e -= down;
      map[k++] = x + 1;
    }
  }
}

namespace {

// The column and row maps of a resampling, each in a zero-filled block of its own.
struct SampleMaps {
  DWORD* columns = nullptr;
  DWORD* rows = nullptr;

  explicit SampleMaps(const DibScaleJob& job)
      : columns(reinterpret_cast<DWORD*>(AllocLockedBlock(std::uint64_t{job.dstWidth} * sizeof(DWORD)))),
        rows(reinterpret_cast<DWORD*>(AllocLockedBlock(std::uint64_t{job.dstHeight} * sizeof(DWORD)))) {
    if (!ok()) return;
    MakeSampleMap(job.srcWidth, job.dstWidth, columns);
    MakeSampleMap(job.srcHeight, job.dstHeight, rows);
  }
  ~SampleMaps() {
    FreeLockedBlock(columns);
    FreeLockedBlock(rows);
  }
  SampleMaps(const SampleMaps&) = delete;
  SampleMaps& operator=(const SampleMaps&) = delete;
  bool ok() const { return columns != nullptr && rows != nullptr; }
};

}  // namespace

int ResampleNearest(const DibScaleJob& job) {
  const SampleMaps maps(job);
  if (!maps.ok()) return 0;
  const std::uint64_t src_stride = DibStride(job.srcWidth, 24);
  const std::uint64_t dst_stride = DibStride(job.dstWidth, 24);
  for (DWORD r = 0; r < job.dstHeight; ++r) {
    const BYTE* src = job.srcBits + maps.rows[r] * src_stride;
    BYTE* dst = job.dstBits + r * dst_stride;
    for (DWORD c = 0; c < job.dstWidth; ++c, dst += 3) {
      const BYTE* p = src + std::uint64_t{maps.columns[c]} * 3;
      dst[0] = p[0];
      dst[1] = p[1];
      dst[2] = p[2];
    }
  }
  return 1;
}

namespace {

// Colour index of pixel x in a stored row of `Bits` per pixel, most significant bits first.
template <int Bits>
inline unsigned IndexAt(const BYTE* row, std::uint64_t x) {
  if constexpr (Bits == 8) {
    return row[x];
  } else if constexpr (Bits == 4) {
    return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
  } else {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

}  // namespace

DibInfoHeader ExpandedHeader(const DibInfoHeader& header) {
  DibInfoHeader out{};
  out.biSize = kInfoHeaderSize;
  out.biWidth = header.biWidth;
  out.biHeight = header.biHeight;
  out.biPlanes = 1;
  out.biBitCount = 24;
  out.biXPelsPerMeter = header.biXPelsPerMeter;
  out.biYPelsPerMeter = header.biYPelsPerMeter;
  return out;
}

template <int Bits>
BYTE* ExpandTo24Bit(const DibInfoHeader& header, const DibQuad* colors, const BYTE* bits) {
  static_assert(Bits == 1 || Bits == 4 || Bits == 8);
  const std::uint64_t w = header.biWidth > 0 ? static_cast<std::uint64_t>(header.biWidth) : 0;
  const std::uint64_t h = header.biHeight > 0 ? static_cast<std::uint64_t>(header.biHeight) : 0;
  const std::uint64_t src_stride = DibStride(w, Bits);
  const std::uint64_t dst_stride = DibStride(w, 24);
  BYTE* block = AllocLockedBlock(kInfoHeaderSize + h * dst_stride);
  if (block == nullptr) return nullptr;
  const DibInfoHeader out = ExpandedHeader(header);
  std::memcpy(block, &out, sizeof out);
  // An index beyond the entries the file supplied reads a zeroed entry: the table always has
  // 256 entries, and no index of 8 bits or fewer gets past them.
  for (std::uint64_t y = 0; y < h; ++y) {
    const BYTE* src = bits + y * src_stride;
    BYTE* dst = block + kInfoHeaderSize + y * dst_stride;
    for (std::uint64_t x = 0; x < w; ++x, dst += 3) {
      const DibQuad& q = colors[IndexAt<Bits>(src, x)];
      dst[0] = q.rgbBlue;
      dst[1] = q.rgbGreen;
      dst[2] = q.rgbRed;
    }
  }
  return block;
}

template BYTE* ExpandTo24Bit<1>(const DibInfoHeader&, const DibQuad*, const BYTE*);
template BYTE* ExpandTo24Bit<4>(const DibInfoHeader&, const DibQuad*, const BYTE*);
template BYTE* ExpandTo24Bit<8>(const DibInfoHeader&, const DibQuad*, const BYTE*);

namespace {

// Blue, green and red of pixel x of a stored row of `Bits` per pixel.
template <int Bits>
inline const BYTE* PixelAt(const BYTE* row, std::uint64_t x, const DibQuad* colors) {
  if constexpr (Bits == 24)
    return row + 3 * x;
  else
    return reinterpret_cast<const BYTE*>(&colors[IndexAt<Bits>(row, x)]);
}

template <int Bits>
void SmoothSampled(const DibScaleJob& job, const SampleMaps& maps, const DibQuad* colors) {
  const std::uint64_t src_stride = DibStride(job.srcWidth, Bits);
  const std::uint64_t dst_stride = DibStride(job.dstWidth, 24);
  const DWORD last_x = job.srcWidth - 1, last_y = job.srcHeight - 1;
  for (DWORD r = 0; r < job.dstHeight; ++r) {
    const DWORD y = maps.rows[r];
    const BYTE* row = job.srcBits + y * src_stride;
    // The last column and the last stored row stand in for their missing neighbours.
    const BYTE* next = y < last_y ? row + src_stride : row;
    BYTE* dst = job.dstBits + r * dst_stride;
    for (DWORD c = 0; c < job.dstWidth; ++c, dst += 3) {
      const DWORD x = maps.columns[c];
      const DWORD right = x < last_x ? x + 1 : x;
      const BYTE* p = PixelAt<Bits>(row, x, colors);
      const BYTE* q = PixelAt<Bits>(row, right, colors);
      const BYTE* s = PixelAt<Bits>(next, x, colors);
      const BYTE* t = PixelAt<Bits>(next, right, colors);
      for (int k = 0; k < 3; ++k) dst[k] = static_cast<BYTE>((p[k] + q[k] + s[k] + t[k]) >> 2);
    }
  }
}

}  // namespace

int SmoothAndResample(const DibScaleJob& job, int bits, const DibQuad* colors) {
  const SampleMaps maps(job);
  if (!maps.ok()) return 0;
  switch (bits) {
    case 1: SmoothSampled<1>(job, maps, colors); break;
    case 4: SmoothSampled<4>(job, maps, colors); break;
    case 8: SmoothSampled<8>(job, maps, colors); break;
    default: SmoothSampled<24>(job, maps, colors); break;
  }
  return 1;
}
