#include "image/dib.h"
#include "afx/afxwin.h"
#include "ui/gdi32.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "image/global_block.h"

IMPLEMENT_DYNCREATE(CDIB, CObject)

namespace {

// Entries after the header in a written file: the colour table, or the three masks.
DWORD TableEntriesWritten(const DibInfoHeader& header) {
  if (header.biCompression == kCompressionBitfields) return 3;
  return std::min<DWORD>(CDIB::NumColors(header), kColorTableEntries);
}

// CFile throws CFileException* on I/O errors; the operations here
// report integer results instead.
bool ReadExactly(CFile& file, void* buffer, std::uint64_t count) {
  try {
    auto* out = static_cast<BYTE*>(buffer);
    while (count > 0) {
      const UINT chunk = static_cast<UINT>(std::min<std::uint64_t>(count, 0x40000000));
      const UINT got = file.Read(out, chunk);
      if (got != chunk) return false;
      out += got;
      count -= got;
    }
    return true;
  } catch (CFileException* e) {
    e->Delete();
    return false;
  }
}

bool SeekTo(CFile& file, ULONGLONG position) {
  try {
    return file.Seek(static_cast<LONGLONG>(position), CFile::begin) == position;
  } catch (CFileException* e) {
    e->Delete();
    return false;
  }
}

bool Length(CFile& file, ULONGLONG* length) {
  try {
    *length = file.GetLength();
    return true;
  } catch (CFileException* e) {
    e->Delete();
    return false;
  }
}

int WriteAll(CFile& file, const void* data, std::uint64_t count) {
  try {
    auto* in = static_cast<const BYTE*>(data);
    while (count > 0) {
      const UINT chunk = static_cast<UINT>(std::min<std::uint64_t>(count, 0x40000000));
      file.Write(in, chunk);
      in += chunk;
      count -= chunk;
    }
    return DIB_OK;
  } catch (CFileException* e) {
    e->Delete();
    return DIB_ERR_WRITE;
  }
}

// Header sizes of the later Windows and OS/2 headers; all begin with the 40-byte one's fields.
bool IsLongerInfoHeader(DWORD size) {
  return size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// The three colour masks of a 16- or 32-bit picture: each one run of set bits inside the
// pixel, none overlapping another. Drawing and the picture's colours depend on them.
bool MasksUsable(const DWORD masks[3], WORD bit_count) {
  const std::uint64_t limit = (std::uint64_t{1} << bit_count) - 1;
  DWORD seen = 0;
  for (int i = 0; i < 3; ++i) {
    const DWORD m = masks[i];
    if (m == 0 || m > limit || (m & seen) != 0) return false;
    const DWORD run = m >> __builtin_ctz(m);
    if ((run & (run + 1)) != 0) return false;
    seen |= m;
  }
  return true;
}

// Paints through GDI: the rectangle's corners to logical coordinates on the attribute context,
// COLORONCOLOR, then the whole bitmap stretched with the caller's raster operation.
// The source size is the header's full width and height (a 16-bit cut of a wider picture
// would draw only part of it).
BOOL GdiStretch(CDC* dc, const RECT& rect, const DibInfoHeader* info, const BYTE* bits, DWORD rop) {
  if (dc == nullptr) return FALSE;
  POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  ::DPtoLP(dc->m_hAttribDC ? dc->m_hAttribDC : dc->m_hDC, corners, 2);
  ::SetStretchBltMode(dc->m_hDC, COLORONCOLOR);
  int width = info->biWidth;
  int height = info->biHeight < 0 ? -info->biHeight : info->biHeight;
  return ::StretchDIBits(dc->m_hDC, corners[0].x, corners[0].y, corners[1].x - corners[0].x,
                         corners[1].y - corners[0].y, 0, 0, width, height, bits,
                         reinterpret_cast<const BITMAPINFO*>(info), DIB_RGB_COLORS, rop) != 0;
}

DibStretchFunction g_stretch = GdiStretch;

}  // namespace

DibStretchFunction SetDibStretchFunction(DibStretchFunction function) {
  DibStretchFunction previous = g_stretch;
  g_stretch = function;
  return previous;
}

CDIB::CDIB() : fileHeader(nullptr), info(nullptr), bits(nullptr) {}

CDIB::~CDIB() { FreeData(); }

void CDIB::FreeData() {
  FreeLockedBlock(fileHeader);
  fileHeader = nullptr;
  FreeLockedBlock(info);
  info = nullptr;
  FreeLockedBlock(bits);
  bits = nullptr;
}

DWORD CDIB::NumColors(const DibInfoHeader& header) {
  if (header.biClrUsed != 0) return header.biClrUsed;
  switch (header.biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

DibQuad* CDIB::Colors() const {
  if (info == nullptr || LockedBlockSize(info) < kInfoBlockSize) return nullptr;
  return reinterpret_cast<DibQuad*>(reinterpret_cast<BYTE*>(info) + kInfoHeaderSize);
}

SIZE_T CDIB::BitsSize() const { return LockedBlockSize(bits); }

std::uint64_t CDIB::RowsSize() const {
  if (info == nullptr) return 0;
  const std::int64_t w = info->biWidth, h = info->biHeight;
  return DibStride(static_cast<std::uint64_t>(w < 0 ? -w : w), info->biBitCount) *
         static_cast<std::uint64_t>(h < 0 ? -h : h);
}

int CDIB::Load(LPCSTR path) {
  CFile* file = nullptr;
  try {
    file = new CFile(path, CFile::modeRead | CFile::shareDenyWrite);
  } catch (CFileException* e) {
    e->Delete();
    return DIB_ERR_READ;
  }
  const int result = Read(*file);
  file->Abort();  // read-only: nothing to flush, and closing cannot lose data
  delete file;
  return result;
}

int CDIB::Read(CFile& file) {
  FreeData();
  ULONGLONG start = 0;
  try {
    start = file.GetPosition();
  } catch (CFileException* e) {
    e->Delete();
    return DIB_ERR_READ;
  }
  if (int r = ReadFileHeader(file); r != DIB_OK) return r;
  if (int r = ReadInfoHeader(file, *fileHeader, start); r != DIB_OK) return r;
  return ReadBits(file, *fileHeader, start);
}

int CDIB::ReadFileHeader(CFile& file) {
  DibFileHeader header;
  if (!ReadExactly(file, &header, sizeof header)) return DIB_ERR_READ;
  if (header.bfType != kBitmapSignature) return DIB_ERR_FORMAT;
  fileHeader = reinterpret_cast<DibFileHeader*>(AllocLockedBlock(sizeof header));
  if (fileHeader == nullptr) return DIB_ERR_MEMORY;
  *fileHeader = header;
  return DIB_OK;
}

int CDIB::ReadInfoHeader(CFile& file, const DibFileHeader& file_header, ULONGLONG start) {
  DibInfoHeader header;
  if (!ReadExactly(file, &header, sizeof header)) return DIB_ERR_READ;
  BOOL core = FALSE;
  // Colour masks of a 16- or 32-bit picture (BI_BITFIELDS): after a 40-byte header, or the
  // next 12 bytes of a later Windows header (the 64-byte OS/2 header means Huffman coding by
  // the same value, which is not decoded).
  const bool masked = header.biCompression == kCompressionBitfields &&
                      (header.biBitCount == 16 || header.biBitCount == 32) && header.biSize != 64;
  DWORD masks[3] = {0, 0, 0};
  if (IsLongerInfoHeader(header.biSize)) {
    if (masked && !ReadExactly(file, masks, sizeof masks)) return DIB_ERR_READ;
    // Their other fields past the first 40 bytes (alpha mask, colour space) are not used; the
    // colour table follows the whole header.
    if (!SeekTo(file, start + sizeof(DibFileHeader) + header.biSize)) return DIB_ERR_READ;
    header.biSize = kInfoHeaderSize;
  } else if (header.biSize == kCoreHeaderSize) {
    DibCoreHeader os2;
    if (!SeekTo(file, start + sizeof(DibFileHeader)) || !ReadExactly(file, &os2, sizeof os2))
      return DIB_ERR_READ;
    header = DibInfoHeader{};
    header.biSize = kInfoHeaderSize;
    header.biWidth = os2.bcWidth;
    header.biHeight = os2.bcHeight;
    header.biPlanes = os2.bcPlanes;
    header.biBitCount = os2.bcBitCount;
    core = TRUE;
  } else if (header.biSize != kInfoHeaderSize) {
    return DIB_ERR_FORMAT;  // a header we do not know: its sizes would mean nothing
  } else if (masked && !ReadExactly(file, masks, sizeof masks)) {
    return DIB_ERR_READ;
  }

  DibQuad table[kColorTableEntries] = {};  // entries the file does not supply stay zero
  if (masked) {
    // Kept where a BITMAPINFO keeps them, in place of the colour table, so drawing finds them.
    if (!MasksUsable(masks, header.biBitCount)) return DIB_ERR_FORMAT;
    std::memcpy(table, masks, sizeof masks);
  } else if (int r = ReadPalette(file, table, header, core); r != DIB_OK) {
    return r;
  }
  if (file_header.bfSize <= file_header.bfOffBits) return DIB_ERR_FORMAT;

  // What the pixel block must be for the fit and for painting to stay inside it: all rows of
  // the stated size present, and uncompressed (run-length and embedded JPEG or PNG pixels
  // are not decoded). Top-down rows (negative height) are turned over by ReadBits.
  if (header.biCompression != kCompressionRgb && !masked) return DIB_ERR_FORMAT;
  // No bits per pixel: no pixels, and no row length to bound the height by the file's size.
  if (header.biBitCount == 0) return DIB_ERR_FORMAT;
  if (header.biWidth <= 0 || header.biHeight == 0 ||
      header.biHeight == std::numeric_limits<LONG>::min())
    return DIB_ERR_FORMAT;
  const std::uint64_t rows = DibStride(static_cast<std::uint64_t>(header.biWidth), header.biBitCount) *
                             static_cast<std::uint64_t>(header.biHeight < 0 ? -header.biHeight : header.biHeight);
  if (rows > std::uint64_t{file_header.bfSize} - file_header.bfOffBits) return DIB_ERR_FORMAT;

  info = reinterpret_cast<DibInfoHeader*>(AllocLockedBlock(kInfoBlockSize));
  if (info == nullptr) return DIB_ERR_MEMORY;
  std::memcpy(info, &header, sizeof header);
  std::memcpy(reinterpret_cast<BYTE*>(info) + kInfoHeaderSize, table, sizeof table);
  return DIB_OK;
}

int CDIB::ReadPalette(CFile& file, DibQuad* table, const DibInfoHeader& header, BOOL core) {
  const DWORD n = std::min<DWORD>(NumColors(header), kColorTableEntries);
  if (!core) return ReadExactly(file, table, std::uint64_t{n} * sizeof(DibQuad)) ? DIB_OK : DIB_ERR_READ;
  for (DWORD i = 0; i < n; ++i) {
    DibTriple entry;
    if (!ReadExactly(file, &entry, sizeof entry)) return DIB_ERR_READ;
    std::memcpy(&table[i], &entry, sizeof entry);
  }
  return DIB_OK;
}

int CDIB::ReadBits(CFile& file, const DibFileHeader& file_header, ULONGLONG start) {
  const std::uint64_t size = std::uint64_t{file_header.bfSize} - file_header.bfOffBits;
  const std::uint64_t offset = start + file_header.bfOffBits;
  // A file shorter than its header says gives a short read; tell so before allocating what
  // its header claims.
  ULONGLONG length = 0;
  if (!Length(file, &length)) return DIB_ERR_READ;
  if (length < offset || length - offset < size) return DIB_ERR_READ;
  bits = AllocLockedBlock(size);
  if (bits == nullptr) return DIB_ERR_MEMORY;
  if (!SeekTo(file, offset) || !ReadExactly(file, bits, size)) return DIB_ERR_READ;

  if (info != nullptr && info->biHeight < 0) {
    // Top-down rows: stored the usual way round, so that every reader of the pixel block
    // sees bottom-up rows and a positive height.
    const std::uint64_t height = static_cast<std::uint64_t>(-static_cast<std::int64_t>(info->biHeight));
    const std::uint64_t stride = DibStride(static_cast<std::uint64_t>(info->biWidth), info->biBitCount);
    for (std::uint64_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
      std::swap_ranges(bits + top * stride, bits + (top + 1) * stride, bits + bottom * stride);
    info->biHeight = static_cast<LONG>(height);
  }
  return DIB_OK;
}

int CDIB::WriteFileHeader(CFile& file) {
  if (info == nullptr) return DIB_ERR_FORMAT;
  DibFileHeader header{};
  header.bfType = kBitmapSignature;
  const std::uint64_t colors = TableEntriesWritten(*info);
  const std::uint64_t offset = sizeof(DibFileHeader) + kInfoHeaderSize + colors * sizeof(DibQuad);
  const std::uint64_t size = offset + BitsSize();
  if (size > 0xFFFFFFFFu) return DIB_ERR_FORMAT;
  header.bfOffBits = static_cast<DWORD>(offset);
  header.bfSize = static_cast<DWORD>(size);
  return WriteAll(file, &header, sizeof header);
}

int CDIB::WriteInfo(CFile& file) {
  if (info == nullptr) return DIB_ERR_FORMAT;
  DibInfoHeader header = *info;
  header.biSize = kInfoHeaderSize;
  const DWORD colors = TableEntriesWritten(header);
  if (header.biCompression == kCompressionBitfields)
    header.biClrUsed = 0;  // only the masks are kept
  else if (header.biClrUsed > kColorTableEntries)
    header.biClrUsed = kColorTableEntries;
  DibQuad table[kColorTableEntries] = {};
  if (const DibQuad* own = Colors()) std::memcpy(table, own, sizeof table);
  if (int r = WriteAll(file, &header, sizeof header); r != DIB_OK) return r;
  return WriteAll(file, table, std::uint64_t{colors} * sizeof(DibQuad));
}

int CDIB::WriteBits(CFile& file) {
  if (bits == nullptr) return DIB_ERR_FORMAT;
  return WriteAll(file, bits, BitsSize());
}

int CDIB::Save(LPCSTR path) {
  if (info == nullptr || bits == nullptr) return DIB_ERR_FORMAT;
  CFile file;
  if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) return DIB_ERR_WRITE;
  int r = WriteFileHeader(file);
  if (r == DIB_OK) r = WriteInfo(file);
  if (r == DIB_OK) r = WriteBits(file);
  try {
    file.Close();
  } catch (CFileException* e) {
    e->Delete();
    if (r == DIB_OK) r = DIB_ERR_WRITE;
  }
  return r;
}

BOOL CDIB::Paint(CDC* dc, LPCRECT rect, DWORD rop) {
  if (bits == nullptr || info == nullptr || rect == nullptr) return FALSE;
  // The drawing layer reads every row the header states.
  if (BitsSize() < RowsSize()) return FALSE;
  if (g_stretch == nullptr) return FALSE;
  return g_stretch(dc, *rect, info, bits, rop);
}
