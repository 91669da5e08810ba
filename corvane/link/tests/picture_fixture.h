// Pictures for the transfer tests, and the stream the picture functions make of a file.
#pragma once

#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "image/dib.h"
#include "image/dib_convert.h"
#include "image/global_block.h"
#include "image/picture_file.h"
#include "image/picture_stream.h"

namespace fixture {

// A 24-bit BMP whose bytes all differ from their neighbours.
inline std::vector<BYTE> PatternedBmp(LONG w, LONG h) {
  Bmp b;
  b.width = w, b.height = h, b.bits = 24;
  b.pixels.resize(DibStride(w, 24) * h);
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = static_cast<BYTE>(i * 37 + 11);
  return b.Bytes();
}

// The stream of the picture at `path` as the projector should store it (empty if it cannot
// be made).
inline std::vector<BYTE> ExpectedStream(const std::string& path, WORD zoom) {
  CDIB dib;
  if (LoadPictureFile(dib, path.c_str()) != DIB_OK || !FitDibToProjector(dib)) return {};
  DWORD length = 0;
  BYTE* stream = BuildPictureStream(dib, zoom, &length);
  if (stream == nullptr) return {};
  std::vector<BYTE> bytes(stream, stream + length);
  FreeLockedBlock(stream);
  return bytes;
}

}  // namespace fixture
