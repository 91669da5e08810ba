// The USB virtual COM driver over its substitute with the simulated projector: round trip of
// "PWR?" (write request, poll with vendor requests, read requests up to the ":" prompt) against
// the "PollingSpeed" period, and bulk write throughput.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "ntos/harness.h"
#include "ntos/ntddser.h"
#include "ntos/testing.h"
#include "projector_sim/engine.h"
#include "projector_sim/usb_device.h"
#include "usbvcom.h"
#include "usbvcom/projector_on_bus.h"
#include "win32/clock.h"

namespace {

// One driver, one projector (switched on), one open port.
struct Rig {
  // Powers the simulated projector on, exposes it as a USB function on a new device node, and
  // opens COM5 with read and write timeouts. ok is true only when adding, starting, opening and
  // setting the timeouts all succeed, and each benchmark skips otherwise.
  explicit Rig(ULONG polling_ms) {
    projsim::Config config;
    config.model.initial_power = projsim::Power::kOn;
    engine = std::make_unique<projsim::Engine>(config);
    model = usbvcom::MakeProjectorModel(*engine);
    node = std::make_unique<ntos::DeviceNode>(std::make_shared<usbvcom::ProjectorFunction>(model));
    usbvcom::PortSettings settings;
    settings.polling_speed = polling_ms;
    // The polling period goes into the node's hardware key ahead of AddDevice and Start.
    usbvcom::StorePortSettings(node->HardwareKeyPath(), settings);
    ok = NT_SUCCESS(node->AddDevice(driver)) && NT_SUCCESS(node->Start()) &&
         NT_SUCCESS(ntos::File::Open(u"\\DosDevices\\COM5", &file));
    // Read total timeout 1000 ms with no interval or per-byte part, write total 5000 ms: a
    // one-byte Read returns empty after a second of silence.
    SERIAL_TIMEOUTS t{0, 0, 1000, 0, 5000};
    if (ok) ok = NT_SUCCESS(file->Ioctl(IOCTL_SERIAL_SET_TIMEOUTS, &t, sizeof t, 0).status);
  }
  ~Rig() {
    // The port is closed before the node goes; Remove runs only while the node's top device is not
    // its PDO.
    file.reset();
    if (node->top() != node->pdo()) node->Remove();
    node.reset();
  }
  // Declared first, so it is destroyed after every other member.
  ntos::Driver driver{DriverEntry};
  std::unique_ptr<projsim::Engine> engine;
  std::shared_ptr<projsim::usb::ProjectorUsbDevice> model;
  std::unique_ptr<ntos::DeviceNode> node;
  std::unique_ptr<ntos::File> file;
  bool ok = false;
};

void BM_PwrRoundTrip(benchmark::State& state) {
  Rig rig(static_cast<ULONG>(state.range(0)));
  if (!rig.ok) {
    state.SkipWithError("driver did not start");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    rig.file->Write("PWR?\r", 5);
    std::string answer;
    // Collects the reply a byte at a time up to the ':' prompt. A timed-out read ends it early,
    // and the missing PWR=01 then marks the run failed.
    while (answer.empty() || answer.back() != ':') {
      ntos::IoResult r = rig.file->Read(1);
      if (r.output.empty()) break;  // 1 s without a byte
      answer += static_cast<char>(r.output[0]);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (answer.find("PWR=01") == std::string::npos) state.SkipWithError("no answer");
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    // With 40 samples, 40 * 99 / 100 = 39 is the last index; the min keeps the index in range for
    // any count.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["polling_ms"] = static_cast<double>(state.range(0));
  }
}
BENCHMARK(BM_PwrRoundTrip)->Arg(1)->Arg(10)->Arg(50)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BulkWrite(benchmark::State& state) {
  Rig rig(50);
  if (!rig.ok) {
    state.SkipWithError("driver did not start");
    return;
  }
  std::vector<std::uint8_t> data(static_cast<size_t>(state.range(0)), 0x55);
  for (auto _ : state) {
    ntos::IoResult r = rig.file->Write(data.data(), static_cast<ULONG>(data.size()));
    // information is the byte count the driver reports as written.
    if (r.information != data.size()) state.SkipWithError("short write");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_BulkWrite)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
