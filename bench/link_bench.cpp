// The command channel: CPU spent while waiting for an answer that never comes, the round trip
// of "PWR?", and a 400 x 300 picture's blocks, against the simulated projector over a
// pseudo-terminal.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "ImageSendUi.h"
#include "ProjectorComm.h"
#include "projector_sim/pty_face.h"

namespace {

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Projector {
  std::string folder;
  std::unique_ptr<projsim::PtyFace> face;
  std::thread thread;
  explicit Projector(bool answering) : Projector(answering ? projsim::Config{} : Silent(), false) {}
  static projsim::Config Silent() {
    projsim::Config config;
    config.scenario.silent = true;
    return config;
  }
  Projector(projsim::Config config, bool pace) {
    char tmpl[] = "/tmp/corvane-bench-XXXXXX";
    folder = mkdtemp(tmpl);
    setenv("CORVANE_DOSDEVICES", folder.c_str(), 1);
    projsim::FaceOptions options;
    options.link = folder + "/com1";
    options.window = false;
    options.pace = pace;
    face = std::make_unique<projsim::PtyFace>(config, options);
    std::string error;
    if (!face->Open(&error)) throw std::runtime_error(error);
    thread = std::thread([this] {
      std::string e;
      face->Run(&e);
    });
  }
  ~Projector() {
    face->RequestStop();
    thread.join();
    face->Close();
    std::filesystem::remove_all(folder);
  }
};

// Goal: under 2% of one core while a query waits 2000 ms in vain.
void BM_WaitForSilentProjector(benchmark::State& state) {
  Projector projector(false);
  CProjectorComm comm;
  if (comm.Connect(1) != COMM_OK) {
    state.SkipWithError("no port");
    return;
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = CpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    int r = comm.SendCommand("PWR?", nullptr, nullptr, 2000);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += CpuSeconds() - c0;
    benchmark::DoNotOptimize(r);
  }
  comm.Disconnect();
  state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_WaitForSilentProjector)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PowerQueryRoundTrip(benchmark::State& state) {
  Projector projector(true);
  CProjectorComm comm;
  if (comm.Connect(1) != COMM_OK) {
    state.SkipWithError("no port");
    return;
  }
  std::vector<double> ms;
  int failures = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int r = comm.SendCommand("PWR?", nullptr, nullptr, 2000);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (r < 0) ++failures;
  }
  comm.Disconnect();
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["failures"] = failures;
}
BENCHMARK(BM_PowerQueryRoundTrip)->Iterations(1000)->Unit(benchmark::kMillisecond);

// CPU seconds of one thread of this process.
double ThreadCpuSeconds(pthread_t thread) {
  clockid_t id;
  timespec t{};
  if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Notes when each block was acknowledged; every failure cancels.
class TimingUi : public CImageSendUi {
 public:
  std::vector<std::chrono::steady_clock::time_point> acknowledged;
  int failures = 0;
  BOOL RetryCommError(ImageSendFailure, int) override {
    ++failures;
    return FALSE;
  }
  void ShowNotSupported() override {}
  void OpenProgress(LPCSTR) override {}
  void SetProgress(int, DWORD, DWORD) override { acknowledged.push_back(std::chrono::steady_clock::now()); }
  void DispatchPending() override {}
  void CloseProgress() override {}
};

// A 400 x 300 picture's stream: 240014 bytes in 235 blocks.
std::vector<BYTE> PictureStream() {
  std::vector<BYTE> stream(235 * 1024, 0x1A);
  const BYTE header[] = {0x49, 0x47, 400 >> 8, 400 & 0xFF, 300 >> 8, 300 & 0xFF, 0, 0, 0, 0, 0, 0, 0, 100};
  static_assert(sizeof header == 14);
  std::copy(header, header + sizeof header, stream.begin());
  for (size_t i = sizeof header; i < 240014; ++i) stream[i] = static_cast<BYTE>(i * 31);
  return stream;
}

// The blocks of a 400 x 300 picture at 57600 baud. Paced, the simulated projector takes each
// byte at the line rate: payload_share is the payload rate from the first to the last
// acknowledgement as a share of the line's 5760 bytes per second (goal: at least 97 %), and
// cpu_percent what this program's threads (the simulator's excluded) spent meanwhile. Unpaced,
// blocks_per_second is the protocol's own speed (goal: at least 500).
void BM_PictureBlocks(benchmark::State& state) {
  const bool pace = state.range(0) != 0;
  projsim::Config config;
  config.model.initial_power = projsim::Power::kOn;
  Projector projector(config, pace);
  CProjectorComm comm;
  if (comm.Connect(1) != COMM_OK || comm.SendCommand("SPEED", " 03", nullptr, 10000) != COMM_OK) {
    state.SkipWithError("no projector");
    return;
  }
  comm.SetLineFormat(CBR_57600, 8, NOPARITY, ONESTOPBIT);
  CProjectorComm::Pause(1000);
  const std::vector<BYTE> stream = PictureStream();
  double seconds = 0, cpu = 0;
  int failures = 0;
  for (auto _ : state) {
    TimingUi ui;
    const double process0 = CpuSeconds(), sim0 = ThreadCpuSeconds(projector.thread.native_handle());
    if (comm.SendImageData(stream.data(), static_cast<DWORD>(stream.size()), ui) != 0) ++failures;
    cpu += (CpuSeconds() - process0) - (ThreadCpuSeconds(projector.thread.native_handle()) - sim0);
    if (ui.acknowledged.size() == 235)
      seconds += std::chrono::duration<double>(ui.acknowledged.back() - ui.acknowledged.front()).count();
  }
  comm.SendCommand("SPEED", " 00", nullptr, 10000);
  comm.Disconnect();
  const double blocks = 234.0 * static_cast<double>(state.iterations());  // first to last ACK
  state.counters["failures"] = failures;
  if (seconds <= 0) return;
  state.counters["blocks_per_second"] = blocks / seconds;
  state.counters["payload_share_percent"] = 100.0 * blocks * 1024 / seconds / 5760.0;
  state.counters["cpu_ms"] = 1000.0 * cpu / static_cast<double>(state.iterations());
  state.counters["cpu_percent_of_core"] = 100.0 * cpu / seconds;
}
BENCHMARK(BM_PictureBlocks)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PictureBlocks)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
