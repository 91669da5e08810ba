// Tiny BMP files written by the tests themselves.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/dib_format.h"

namespace fixture {

struct Bmp {
  DWORD header_size = 40;  // 40, 12 (core) or a longer one (108, 124 ...)
  LONG width = 2;
  LONG height = 2;         // negative: top-down
  WORD bits = 24;
  DWORD compression = 0;
  DWORD clr_used = 0;
  std::vector<DibQuad> colors;  // written as 4-byte entries, or 3-byte ones for a core header
  // Colour masks (red, green, blue): after a 40-byte header, else in a longer header's bytes
  // from 40 on.
  std::vector<DWORD> masks;
  std::vector<BYTE> pixels;     // exactly as stored
  // Overrides of the file header; -1 keeps the computed value.
  std::int64_t bf_size = -1;
  std::int64_t bf_off_bits = -1;

  std::vector<BYTE> Bytes() const {
    std::vector<BYTE> out;
    auto put = [&](std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    const bool core = header_size == 12;
    const std::uint64_t table = colors.size() * (core ? 3 : 4);
    const std::uint64_t after = header_size == 40 ? masks.size() * 4 : 0;
    const std::uint64_t off = 14 + header_size + after + table;
    const std::uint64_t size = off + pixels.size();
    put('B', 1), put('M', 1);
    put(bf_size >= 0 ? static_cast<std::uint64_t>(bf_size) : size, 4);
    put(0, 4);
    put(bf_off_bits >= 0 ? static_cast<std::uint64_t>(bf_off_bits) : off, 4);
    put(header_size, 4);
    if (core) {
      put(static_cast<std::uint64_t>(width), 2), put(static_cast<std::uint64_t>(height), 2);
      put(1, 2), put(bits, 2);
    } else {
      put(static_cast<std::uint32_t>(width), 4), put(static_cast<std::uint32_t>(height), 4);
      put(1, 2), put(bits, 2), put(compression, 4), put(0, 4), put(2835, 4), put(2835, 4);
      put(clr_used, 4), put(0, 4);
      DWORD i = 40;
      if (header_size > 40)
        for (DWORD m : masks) put(m, 4), i += 4;
      for (; i < header_size; ++i) out.push_back(0xEE);  // the longer headers' rest
      if (header_size == 40)
        for (DWORD m : masks) put(m, 4);
    }
    for (const DibQuad& q : colors) {
      out.push_back(q.rgbBlue), out.push_back(q.rgbGreen), out.push_back(q.rgbRed);
      if (!core) out.push_back(q.rgbReserved);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }
};

// A folder of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("corvane_image_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::vector<BYTE>& bytes) const {
    std::filesystem::path p = path_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace fixture
