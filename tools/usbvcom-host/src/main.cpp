// usbvcom-host: runs the USB virtual COM driver over its kernel substitute with the simulated
// projector's USB face on the bus, and offers the driver's COM port to other programs as a
// pseudo-terminal linked as comN in the dosdevices folder. Bytes written to the terminal become
// write requests; bytes the driver's read requests return appear on the terminal.
//
//   usbvcom-host [--port-name COM5] [--polling-speed MS] [--receive-buffer-size BYTES]
//                [--dosdevices DIR] [--scenario FILE] [--power-on] [--transcript FILE]
//
// SIGTERM or SIGINT ends it: the device is surprise-removed with the port open, the driver
// unloaded, and any pool it left behind reported (exit code 2).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ntos/harness.h"
#include "ntos/ntddser.h"
#include "ntos/testing.h"
#include "projector_sim/engine.h"
#include "projector_sim/usb_device.h"
#include "usbvcom.h"
#include "usbvcom/projector_on_bus.h"
#include "win32/clock.h"
#include "win32/nocase.h"
#include "win32/pseudo_terminal.h"
#include "win32/scoped.h"
#include "corvane_version.h"

namespace {

struct Options {
  std::string port_name = "COM5";
  unsigned long polling_speed = 10;       // ms: a quick answer for an interactive terminal
  unsigned long receive_buffer = 4096;    // bytes, 1..65535
  std::string dosdevices;
  std::string scenario;
  std::string transcript;
  bool power_on = false;
  bool help = false;
  bool version = false;
};

const char kUsage[] =
    "usage: usbvcom-host [--port-name COMn] [--polling-speed MS] [--receive-buffer-size BYTES]\n"
    "                    [--dosdevices DIR] [--scenario FILE] [--power-on] [--transcript FILE]\n"
    "       usbvcom-host --help | --version\n";

void Usage() { std::fputs(kUsage, stderr); }

void Help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Runs the USB virtual COM port driver with a simulated projector on its USB bus and offers\n"
      "the driver's COM port to other programs as a pseudo-terminal linked as comN in the\n"
      "dosdevices folder, where Corvane and projectorctl find it.\n"
      "  --port-name COMn           the port's name, COM1..COM255 (default COM5)\n"
      "  --polling-speed MS         how often the driver asks the projector for data (default 10)\n"
      "  --receive-buffer-size N    the driver's receive ring in bytes, 1..65535 (default 4096)\n"
      "  --dosdevices DIR           where the link goes (default $CORVANE_DOSDEVICES, else\n"
      "                             ~/.config/corvane/dosdevices)\n"
      "  --scenario FILE            the simulated projector's scenario (see corvane-projector-sim)\n"
      "  --power-on                 the projector starts switched on\n"
      "  --transcript FILE          the projector's transcript, JSON lines as corvane-projector-sim\n"
      "                             writes them\n"
      "SIGTERM or Ctrl+C ends it; exit 2 when the driver left memory behind.\n",
      stdout);
}

bool ParseNumber(const char* text, unsigned long low, unsigned long high, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
  *out = v;
  return true;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      o->help = true;
      return true;
    } else if (a == "--version") {
      o->version = true;
      return true;
    } else if (a == "--power-on") {
      o->power_on = true;
    } else if (a == "--port-name" && (v = value())) {
      o->port_name = v;
    } else if (a == "--polling-speed" && (v = value())) {
      if (!ParseNumber(v, 1, 60000, &o->polling_speed)) return false;
    } else if (a == "--receive-buffer-size" && (v = value())) {
      if (!ParseNumber(v, 1, 65535, &o->receive_buffer)) return false;
    } else if (a == "--dosdevices" && (v = value())) {
      o->dosdevices = v;
    } else if (a == "--scenario" && (v = value())) {
      o->scenario = v;
    } else if (a == "--transcript" && (v = value())) {
      o->transcript = v;
    } else {
      return false;
    }
  }
  // COM1..COM255 only: the name becomes a link name and a file name.
  if (o->port_name.size() < 4 || o->port_name.size() > 6 || o->port_name.compare(0, 3, "COM") != 0)
    return false;
  unsigned long n;
  if (!ParseNumber(o->port_name.c_str() + 3, 1, 255, &n) || o->port_name[3] == '0') return false;
  if (o->dosdevices.empty()) {
    const char* env = std::getenv("CORVANE_DOSDEVICES");
    const char* home = std::getenv("HOME");
    o->dosdevices = env && *env ? env : std::string(home && *home ? home : "/root") + "/.config/corvane/dosdevices";
  }
  return true;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }

// Terminal to driver: each chunk read from the terminal is one write request.
void PumpOut(ntos::File& file, int master) {
  std::uint8_t buffer[4096];
  while (!g_stop.load()) {
    pollfd p{master, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready <= 0 || !(p.revents & POLLIN)) continue;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) continue;
    ntos::IoResult r = file.Write(buffer, static_cast<ULONG>(n));
    if (!NT_SUCCESS(r.status) || r.status == STATUS_TIMEOUT)
      std::fprintf(stderr, "usbvcom-host: write of %zd bytes ended with 0x%08X after %lu bytes\n",
                   n, static_cast<unsigned>(r.status), static_cast<unsigned long>(r.information));
  }
}

// Driver to terminal: reads that end after 50 ms at most.
void PumpIn(ntos::File& file, int master) {
  while (!g_stop.load()) {
    ntos::IoResult r = file.Read(256);
    if (!NT_SUCCESS(r.status)) {
      if (r.status == STATUS_DELETE_PENDING) break;
      continue;
    }
    size_t done = 0;
    while (done < r.output.size() && !g_stop.load()) {
      ssize_t n = write(master, r.output.data() + done, r.output.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (errno == EAGAIN || errno == EINTR) {
        usleep(1000);
      } else {
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    Usage();
    return 64;
  }
  if (options.help) {
    Help();
    return 0;
  }
  if (options.version) return corvane::PrintVersion("usbvcom-host");
  projsim::Config config;
  if (!options.scenario.empty()) {
    std::string error;
    if (!projsim::LoadConfigFile(options.scenario, &config, &error)) {
      std::fprintf(stderr, "usbvcom-host: %s: %s\n", options.scenario.c_str(), error.c_str());
      return 66;
    }
  }
  if (options.power_on) config.model.initial_power = projsim::Power::kOn;
  std::ofstream transcript;
  if (!options.transcript.empty()) {
    transcript.open(options.transcript, std::ios::out | std::ios::trunc);
    if (!transcript) {
      std::fprintf(stderr, "usbvcom-host: %s: cannot be written\n", options.transcript.c_str());
      return 73;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int exit_code = 0;
  std::string leftovers;
  std::string link_name;
  {
    ntos::Driver driver(DriverEntry);
    projsim::Engine engine(config);
    auto node = std::make_unique<ntos::DeviceNode>(
        std::make_shared<usbvcom::ProjectorFunction>(usbvcom::MakeProjectorModel(engine)));
    usbvcom::StorePortSettings(node->HardwareKeyPath(),
                               {Wide(options.port_name), static_cast<ULONG>(options.polling_speed),
                                static_cast<ULONG>(options.receive_buffer)});

    NTSTATUS status = node->AddDevice(driver);
    if (NT_SUCCESS(status)) status = node->Start();
    std::unique_ptr<ntos::File> file;
    if (NT_SUCCESS(status)) status = ntos::File::Open(u"\\DosDevices\\" + Wide(options.port_name), &file);
    if (NT_SUCCESS(status)) {
      SERIAL_TIMEOUTS t{0, 0, 50, 0, 0};
      status = file->Ioctl(IOCTL_SERIAL_SET_TIMEOUTS, &t, sizeof t, 0).status;
    }
    // The host keeps the terminal's slave side open, so that the master never sees a hang-up
    // between clients.
    win32::PseudoTerminal terminal;
    std::string why;
    const std::string lower = win32::LowerCase(options.port_name);
    if (!NT_SUCCESS(status)) {
      std::fprintf(stderr, "usbvcom-host: the driver did not start: 0x%08X\n", static_cast<unsigned>(status));
      exit_code = 69;
    } else if (!win32::OpenPseudoTerminal(&terminal, &why) ||
               !win32::LinkPseudoTerminal(options.dosdevices + "/" + lower, terminal.path, &why)) {
      std::fprintf(stderr, "usbvcom-host: cannot offer the terminal: %s\n",
                   why.empty() ? std::strerror(errno) : why.c_str());
      exit_code = 71;
    } else {
      link_name = options.dosdevices + "/" + lower;
      std::printf("%s %s -> %s\n", options.port_name.c_str(), link_name.c_str(), terminal.path.c_str());
      std::fflush(stdout);
      std::thread out([&] { PumpOut(*file, terminal.master.Get()); });
      std::thread in([&] { PumpIn(*file, terminal.master.Get()); });
      // The projector's events, written as they come (line by line, so a reader sees each
      // whole line at once).
      const std::uint64_t start = win32::clock::Now64();
      auto log = [&] {
        for (const projsim::Event& e : engine.TakeEvents())
          if (transcript.is_open())
            transcript << projsim::TranscriptLine(e.time_ms - std::min(e.time_ms, start), projsim::EventKindName(e.kind), e.text)
                       << '\n' << std::flush;
      };
      while (!g_stop.load()) {
        usleep(options.transcript.empty() ? 50000 : 5000);
        log();
      }
      out.join();
      in.join();
      log();
      unlink(link_name.c_str());
    }
    // The projector is pulled out while the port is open: the driver removes the device at once.
    if (file && node->top() != node->pdo()) node->SurpriseRemove();
    if (file) file->Close();
    file.reset();
    if (node->top() != node->pdo()) node->Remove();
    node.reset();
    leftovers = driver.Unload();
  }
  if (!leftovers.empty()) {
    std::fprintf(stderr, "usbvcom-host: the driver left behind:\n%s", leftovers.c_str());
    return 2;
  }
  return exit_code;
}
