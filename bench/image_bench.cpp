// Picture preparation at camera sizes: load + fit of 6000 x 4000 BMPs (24 and 8 bits), the
// JPEG conversion of a 24-megapixel JPEG, and reading the BMP file's bytes as the floor.
// Then whole processes, as a person would time them: `picture-tool stream` of the 72 MB BMP
// against `cat` of the same file, and against ImageMagick's convert resizing it to 400 x 300
// (skipped when convert is not installed). The two commands run in turn; the counters give
// the medians of the pair-by-pair ratios, of wall time and of CPU time (user + system).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The floor: the 24-bit file's bytes read through one 128 KiB buffer, as cat reads them.
void ReadFileBytes(benchmark::State& state) {
  const std::string path = WriteBmp(24);
  const size_t size = fs::file_size(path);
  std::vector<char> buffer(128 * 1024);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    while (read(fd, buffer.data(), buffer.size()) > 0) benchmark::DoNotOptimize(buffer.data());
    close(fd);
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

// One finished process: wall and CPU seconds, and whether it exited with 0.
struct Run {
  double wall = 0;
  double cpu = 0;
  bool ok = false;
};

// Runs `args` (looked up on PATH) with its output thrown away and waits for it.
Run RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
      run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// True when `convert` is ImageMagick's (a stand-in or another tool of that name is not).
bool HaveImageMagick() {
  std::FILE* p = popen("convert -version 2>/dev/null", "r");
  if (p == nullptr) return false;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  pclose(p);
  return out.rfind("Version: ImageMagick", 0) == 0;
}

#ifdef PICTURE_TOOL
// picture-tool's stream (A) against `other` (B) on the 24-bit picture, in turn. The time
// reported is A's wall time; the counters are the medians of A/B (or B/A when `faster`).
void StreamAgainst(benchmark::State& state, std::vector<std::string> other, bool faster) {
  const std::string picture = WriteBmp(24);
  for (std::string& arg : other) arg = arg == "FILE" ? picture : arg == "OUT" ? (Dir() / "other.bmp").string() : arg;
  const std::vector<std::string> tool = {PICTURE_TOOL, "stream", picture, "--zoom", "100", "-o",
                                         (Dir() / "picture.stream").string()};
  RunProcess(tool), RunProcess(other);  // warm-up: the file in the page cache, programs loaded
  std::vector<double> a_wall, b_wall, wall_ratio, cpu_ratio;
  for (auto _ : state) {
    const Run a = RunProcess(tool), b = RunProcess(other);
    if (!a.ok || !b.ok || a.wall <= 0 || b.wall <= 0 || a.cpu <= 0 || b.cpu <= 0) {
      state.SkipWithError("a command failed (or took no measurable time)");
      return;
    }
    state.SetIterationTime(a.wall);
    a_wall.push_back(a.wall), b_wall.push_back(b.wall);
    wall_ratio.push_back(faster ? b.wall / a.wall : a.wall / b.wall);
    cpu_ratio.push_back(faster ? b.cpu / a.cpu : a.cpu / b.cpu);
  }
  state.counters["tool_ms"] = Median(a_wall) * 1e3;
  state.counters["other_ms"] = Median(b_wall) * 1e3;
  state.counters[faster ? "faster_wall" : "ratio_wall"] = Median(wall_ratio);
  state.counters[faster ? "faster_cpu" : "ratio_cpu"] = Median(cpu_ratio);
}
#endif

}  // namespace

BENCHMARK(ReadFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadAndFit)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvertJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
#ifdef PICTURE_TOOL
  // Goal: ratio_* (picture-tool / cat) at most 5, faster_* (ImageMagick / picture-tool) at
  // least 10.
  benchmark::RegisterBenchmark("StreamVsCat", StreamAgainst, std::vector<std::string>{"cat", "FILE"}, false)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  if (HaveImageMagick()) {
    benchmark::RegisterBenchmark("StreamVsImageMagick", StreamAgainst,
                                 std::vector<std::string>{"convert", "FILE", "-resize", "400x300", "OUT"}, true)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  } else {
    std::fprintf(stderr, "image_bench: ImageMagick's convert is not installed: StreamVsImageMagick skipped\n");
  }
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
