// Writes the tests' small JPEG to the file named by the one argument.
#include <cstdio>

#include "jpeg_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::vector<BYTE> jpeg = fixture::RedBlueJpeg();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
