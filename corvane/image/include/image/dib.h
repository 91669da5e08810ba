// CDIB: one device-independent bitmap as read from a BMP file, in three global memory blocks.
#pragma once

#include "afx/afx.h"
#include "image/dib_format.h"

class CDC;

// Results of the reading operations (and of the writing ones, which add DIB_ERR_WRITE).
constexpr int DIB_OK = 0;
constexpr int DIB_ERR_READ = 1;    // cannot open, or a read returned fewer bytes than asked
constexpr int DIB_ERR_WRITE = 2;   // a write failed
constexpr int DIB_ERR_FORMAT = 3;  // not "BM", size not above the pixel offset, or unusable
constexpr int DIB_ERR_MEMORY = 4;  // a memory block cannot be allocated

class CDIB : public CObject {
  DECLARE_DYNCREATE(CDIB)

 public:
  CDIB();
  ~CDIB() override;

  // Reading, from the file's current position. 0 or a DIB_ERR_ code; never throws.
  virtual int Read(CFile& file);
  virtual int ReadFileHeader(CFile& file);
  virtual int ReadInfoHeader(CFile& file, const DibFileHeader& file_header, ULONGLONG start);
  virtual int ReadPalette(CFile& file, DibQuad* table, const DibInfoHeader& header, BOOL core);
  virtual int ReadBits(CFile& file, const DibFileHeader& file_header, ULONGLONG start);
  // Writing a BMP file of what the object holds: a file header made for the blocks as they
  // are now, the 40-byte header and its colour entries, and the pixel block.
  virtual int WriteFileHeader(CFile& file);
  virtual int WriteInfo(CFile& file);
  virtual int WriteBits(CFile& file);

  // Reads the BMP file at `path`: 0, or DIB_ERR_READ when it cannot be opened, or Read's code.
  int Load(LPCSTR path);
  // Writes the object as a BMP file at `path` (created or replaced); 0 or a DIB_ERR_ code.
  int Save(LPCSTR path);
  // Stretches the whole bitmap into `rect` of `dc` with raster operation `rop`. Nonzero when
  // it was drawn; 0 for an object without info or pixel block, or when drawing failed.
  BOOL Paint(CDC* dc, LPCRECT rect, DWORD rop);
  void FreeData();
  // biClrUsed when not 0, else 2, 16 or 256 for 1, 4 or 8 bits, else 0.
  static DWORD NumColors(const DibInfoHeader& header);

  // The colour table that follows the header in a 1064-byte info block, null otherwise.
  DibQuad* Colors() const;
  // Size of the pixel block in bytes (0 without one).
  SIZE_T BitsSize() const;
  // Bytes the rows of the info header's width, height and bit count take.
  std::uint64_t RowsSize() const;

  // Each a locked block owned by the object, or null.
  DibFileHeader* fileHeader;
  DibInfoHeader* info;  // header, followed by 256 colour entries as loaded
  BYTE* bits;           // bottom-up rows, each padded to a multiple of 4 bytes
};

// Paint's way into the drawing layer: stretches `bits` described by `info` (a BITMAPINFO)
// into the device rectangle `rect` of `dc`, as Paint's steps after the empty check say
// (device-to-logical corners, COLORONCOLOR, StretchDIBits with DIB_RGB_COLORS and `rop`).
// Returns nonzero when it drew. Replaceable so that a test or a tool can draw without a GDI.
using DibStretchFunction = BOOL (*)(CDC* dc, const RECT& rect, const DibInfoHeader* info,
                                    const BYTE* bits, DWORD rop);
DibStretchFunction SetDibStretchFunction(DibStretchFunction function);
