// The command channel: CPU spent while waiting for an answer that never comes, and the
// round trip of "PWR?" against the simulated projector over a pseudo-terminal.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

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
  explicit Projector(bool answering) {
    char tmpl[] = "/tmp/corvane-bench-XXXXXX";
    folder = mkdtemp(tmpl);
    setenv("CORVANE_DOSDEVICES", folder.c_str(), 1);
    projsim::FaceOptions options;
    options.link = folder + "/com1";
    options.window = false;
    projsim::Config config;
    if (!answering) config.scenario.silent = true;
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

}  // namespace

BENCHMARK_MAIN();
