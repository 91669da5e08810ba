// Arbitrary bytes loaded as a BMP file; whatever loads is fitted for the projector, turned into
// the picture stream and written back as a BMP.
#include <cstdint>
#include <cstdlib>

#include "fuzz_file.h"
#include "image/dib.h"
#include "image/dib_convert.h"
#include "image/global_block.h"
#include "image/picture_stream.h"

namespace {
void Quiet(LPCSTR) {}
BOOL NoDrawing(CDC*, const RECT&, const DibInfoHeader*, const BYTE*, DWORD) { return TRUE; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetDibMessageSink(Quiet);
  SetDibStretchFunction(NoDrawing);
  CDIB dib;
  if (dib.Load(FuzzInputFile(data, size).c_str()) != DIB_OK) return 0;
  // A loaded picture's pixel block always holds the rows its header states.
  if (dib.BitsSize() < dib.RowsSize()) std::abort();
  const RECT rect{0, 0, 158, 158};
  dib.Paint(nullptr, &rect, 0xCC0020);
  if (FitDibToProjector(dib) == 0) return 0;
  if (dib.info->biBitCount != 24 || dib.info->biWidth > 400 || dib.info->biHeight > 300) std::abort();
  DWORD length = 0;
  BYTE* stream = BuildPictureStream(dib, 100, &length);
  if (stream == nullptr || length % 1024 != 0) std::abort();
  FreeLockedBlock(stream);
  dib.Save((FuzzOutputDir() + "/fitted.bmp").c_str());
  return 0;
}
