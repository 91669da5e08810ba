// Arbitrary bytes given to CnvJpegToBmp as a JPEG file. Success must leave a BMP that CDIB
// loads with the same size; failure must leave no file.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_file.h"
#include "image/dib.h"
#include "jpeg2bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string out = FuzzOutputDir() + "/out.bmp";
  const int result = CnvJpegToBmp(FuzzInputFile(data, size).c_str(), out.c_str());
  struct stat st;
  const bool exists = stat(out.c_str(), &st) == 0;
  if (result != 0) {
    if (exists) std::abort();
    return 0;
  }
  if (!exists) std::abort();
  CDIB dib;
  if (dib.Load(out.c_str()) != DIB_OK || dib.info->biBitCount != 24 || dib.info->biHeight <= 0)
    std::abort();
  std::remove(out.c_str());
  return 0;
}
