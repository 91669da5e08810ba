// Picture preparation at camera sizes: load + fit of 6000 x 4000 BMPs (24 and 8 bits), the
// JPEG conversion of a 24-megapixel JPEG, and reading the BMP file's bytes as the floor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image/dib.h"
#include "image/dib_convert.h"
#include "jpeg2bmp.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

fs::path Dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("corvane_image_bench_" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("corvane_image_bench_" + std::to_string(getpid()))); });
    return d;
  }();
  return dir;
}

// A picture with detail everywhere (gradients and a fine pattern), so no stage gets an easy run.
BYTE Sample(int x, int y, int c) { return static_cast<BYTE>((x * (c + 1) + y * (3 - c) + ((x ^ y) & 15) * 8) & 0xFF); }

void Put(std::ofstream& f, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) f.put(static_cast<char>(v >> (8 * i)));
}

std::string WriteBmp(int bits) {
  const fs::path path = Dir() / ("picture" + std::to_string(bits) + ".bmp");
  if (fs::exists(path)) return path.string();
  const std::uint32_t stride = static_cast<std::uint32_t>(DibStride(kWidth, bits));
  const std::uint32_t table = bits == 8 ? 1024 : 0;
  const std::uint32_t off = 54 + table;
  std::ofstream f(path, std::ios::binary);
  f.put('B'), f.put('M');
  Put(f, off + stride * kHeight, 4), Put(f, 0, 4), Put(f, off, 4);
  Put(f, 40, 4), Put(f, kWidth, 4), Put(f, kHeight, 4), Put(f, 1, 2), Put(f, bits, 2);
  Put(f, 0, 4), Put(f, stride * kHeight, 4), Put(f, 2835, 4), Put(f, 2835, 4), Put(f, 0, 4), Put(f, 0, 4);
  for (std::uint32_t i = 0; i < table / 4; ++i) Put(f, i * 0x010203u, 4);
  std::vector<char> row(stride, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (bits == 8) {
        row[x] = static_cast<char>(Sample(x, y, 0));
      } else {
        for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<char>(Sample(x, y, c));
      }
    }
    f.write(row.data(), stride);
  }
  return path.string();
}

std::string WriteJpeg() {
  const fs::path path = Dir() / "picture.jpg";
  if (fs::exists(path)) return path.string();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = kWidth, c.image_height = kHeight, c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<BYTE> row(kWidth * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < kWidth; ++x)
      for (int ch = 0; ch < 3; ++ch) row[3 * x + ch] = Sample(x, static_cast<int>(c.next_scanline), ch);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(out);
  return path.string();
}

// The floor: the 24-bit file's bytes read into fresh memory, as every load must.
void ReadFileBytes(benchmark::State& state) {
  const std::string path = WriteBmp(24);
  const size_t size = fs::file_size(path);
  for (auto _ : state) {
    std::unique_ptr<char[]> buffer(new char[size]);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(buffer.get(), 1, size, f));
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void LoadAndFit(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const std::string path = WriteBmp(bits);
  for (auto _ : state) {
    CDIB dib;
    if (dib.Load(path.c_str()) != DIB_OK || FitDibToProjector(dib) != 1) state.SkipWithError("fit failed");
    benchmark::DoNotOptimize(dib.bits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}

void ConvertJpeg(benchmark::State& state) {
  const std::string jpeg = WriteJpeg();
  const std::string bmp = (Dir() / "converted.bmp").string();
  for (auto _ : state) {
    if (CnvJpegToBmp(jpeg.c_str(), bmp.c_str()) != 0) state.SkipWithError("conversion failed");
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.counters["megapixels"] = kWidth * kHeight / 1e6;
}

}  // namespace

BENCHMARK(ReadFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadAndFit)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvertJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
