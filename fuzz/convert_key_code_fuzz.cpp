// Arbitrary key text with an arbitrary capacity given to ConvertKeyCode: the first two bytes
// are the capacity (0 to 4095), the rest the text. The array is exactly that large, so a code
// written past it is caught; every answer must be one of the documented ones.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quillhaven/quillhaven.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int capacity = ((data[0] << 8) | data[1]) & 0xFFF;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<int> codes(static_cast<size_t>(capacity));
  int count = capacity;
  int r = ConvertKeyCode(text.c_str(), codes.data(), &count);  // the text ends at its first NUL
  if (r != 0 && r != 1 && r != 2 && r != 4 && r != 5) std::abort();
  if (count < 0 || count > capacity) std::abort();
  if (r == 5 && count != capacity) std::abort();
  for (int i = 0; i < count; ++i)
    if (codes[static_cast<size_t>(i)] < 1 || codes[static_cast<size_t>(i)] > 255) std::abort();
  return 0;
}
