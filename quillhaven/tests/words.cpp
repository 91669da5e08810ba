#include "words.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "../src/shared_data.h"

namespace qhtest {

std::array<std::uint32_t, 7> Words() {
  std::array<std::uint32_t, 7> out{};
  std::string path = quillhaven::SharedBlockPath();
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  void* at = mmap(nullptr, sizeof(quillhaven::SharedBlock), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (at == MAP_FAILED) return out;
  std::memcpy(out.data(), static_cast<quillhaven::SharedBlock*>(at)->words, sizeof out);
  munmap(at, sizeof(quillhaven::SharedBlock));
  return out;
}

void WriteWord(int index, std::uint32_t value) {
  std::string path = quillhaven::SharedBlockPath();
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* at = mmap(nullptr, sizeof(quillhaven::SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (at == MAP_FAILED) return;
  static_cast<quillhaven::SharedBlock*>(at)->words[index] = value;
  munmap(at, sizeof(quillhaven::SharedBlock));
}

std::string WordsText() {
  std::string s;
  for (std::uint32_t w : Words()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%x", s.empty() ? "" : " ", w);
    s += buf;
  }
  return s;
}

}  // namespace qhtest
