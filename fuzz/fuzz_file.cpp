/*
 * Gives each fuzz input a path by rewriting one in-memory file for the whole process, and makes a
 * single temporary output folder that an exit handler removes.
 */
#include "fuzz_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

const std::string& FuzzInputFile(const std::uint8_t* data, std::size_t size) {
  // Made once; every call truncates and rewrites this same memfd, so callers always get the same
  // path back.
  static const int fd = memfd_create("fuzz-input", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 ||
      (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
    std::perror("fuzz input file");
    std::abort();
  }
  return path;
}

const std::string& FuzzOutputDir() {
  // Never destroyed, so the exit handler that removes the folder can still name it.
  static const std::string* dir = [] {
    char pattern[] = "/tmp/corvane-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*dir, ignored);
    });
    return made;
  }();
  return *dir;
}
