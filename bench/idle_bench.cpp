// Wake-ups of idle programs, counted as the kernel counts them: the context switches (voluntary
// and involuntary) of every thread of the process over a window, per second, with the resident
// memory at its end. Runs the installed-program binaries as a user's session does:
//   - the simulated projector with no host;
//   - Corvane with its panel hidden (as it starts at login), headless and under Xvfb;
//   - Corvane with its panel shown, connected to the projector and nothing to say.
// The window is CORVANE_IDLE_SECONDS long (default 10; 60 for the minute of the goal).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double WindowSeconds() {
  const char* s = std::getenv("CORVANE_IDLE_SECONDS");
  double v = s ? std::atof(s) : 0;
  return v > 0 ? v : 10;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long StatusField(const std::string& status, const std::string& key) {
  auto at = status.find(key + ":");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + key.size() + 1);
}

struct ThreadCount {
  std::string name;
  long switches;
};

// Context switches of each thread of `pid` now, by thread id.
std::map<int, ThreadCount> Switches(pid_t pid) {
  std::map<int, ThreadCount> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string status = ReadFile(task.path() / "status");
    if (status.empty()) continue;
    std::string name = ReadFile(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    out[std::atoi(task.path().filename().c_str())] = {
        name, StatusField(status, "voluntary_ctxt_switches") + StatusField(status, "nonvoluntary_ctxt_switches")};
  }
  return out;
}

// A child process, ended (SIGTERM, then waited for) when this goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_changes,
        const std::string& log) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env_changes) {
      if (v.empty())
        env.erase(k);
      else
        env[k] = v;
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { Stop(); }
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // Waits for the program to end by itself (a second start handing over to the first).
  int Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A private session: COM links, settings and the folder of windows and mutexes.
struct Session {
  fs::path dir;
  std::map<std::string, std::string> env;
  Session() {
    char tmpl[] = "/tmp/corvane-idle-XXXXXX";
    dir = mkdtemp(tmpl);
    fs::create_directories(dir / "dosdevices");
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "tmp");
    chmod((dir / "tmp").c_str(), 0700);
    env = {{"CORVANE_DOSDEVICES", (dir / "dosdevices").string()},
           {"XDG_CONFIG_HOME", (dir / "config").string()},
           {"TMPDIR", (dir / "tmp").string()},
           {"CORVANE_BACKEND", ""},
           {"DISPLAY", ""}};
  }
  ~Session() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // With `display`, its screen in a window there (and in a PNG file); else neither.
  std::unique_ptr<Child> Projector(const std::string& display = "") {
    std::vector<std::string> argv{PROJECTOR_SIM, "--link", (dir / "dosdevices" / "com1").string()};
    auto sim_env = env;
    if (display.empty()) {
      argv.push_back("--no-window");
    } else {
      argv.insert(argv.end(), {"--screen", (dir / "screen.png").string()});
      sim_env["DISPLAY"] = display;
    }
    auto sim = std::make_unique<Child>(argv, sim_env, (dir / "projector-sim.log").string());
    for (int i = 0; i < 100 && ReadFile(dir / "projector-sim.log").find("serving") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return sim;
  }
  std::unique_ptr<Child> Corvane(const std::string& log) {
    return std::make_unique<Child>(std::vector<std::string>{CORVANE}, env, (dir / log).string());
  }
};

void Settle() { std::this_thread::sleep_for(std::chrono::seconds(3)); }

// Counts the wake-ups of `pid` over the window and reports them.
void Measure(benchmark::State& state, const char* what, pid_t pid) {
  const double seconds = WindowSeconds();
  const auto before = Switches(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = Switches(pid);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long rss_kb = StatusField(ReadFile("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
  state.SetIterationTime(elapsed);
  double total = 0;
  std::printf("  %-34s %8s  %-16s %s\n", what, "tid", "thread", "wake-ups/s");
  for (const auto& [tid, now] : after) {
    auto it = before.find(tid);
    const long then = it == before.end() ? 0 : it->second.switches;
    const double rate = static_cast<double>(now.switches - then) / elapsed;
    total += rate;
    std::printf("  %-34s %8d  %-16s %.2f%s\n", "", tid, now.name.c_str(), rate,
                tid == pid ? "  (main)" : "");
  }
  std::printf("  %-34s %8s  %-16s %.2f; RSS %.1f MB over %.0f s\n", "", "", "all threads", total,
              static_cast<double>(rss_kb) / 1024, elapsed);
  state.counters["wakeups_per_s"] = total;
  state.counters["threads"] = static_cast<double>(after.size());
  state.counters["rss_MB"] = static_cast<double>(rss_kb) / 1024;
}

// A private X server for the runs that want one; empty when none can start.
const std::string& XDisplay() {
  static std::unique_ptr<x11test::Xvfb> server;
  static std::string display = [] {
    std::string why;
    server = x11test::Xvfb::Start(1024, 768, &why);
    if (!server) std::fprintf(stderr, "idle_bench: no Xvfb: %s\n", why.c_str());
    return server ? server->display() : std::string();
  }();
  return display;
}

void BM_ProjectorSimIdle(benchmark::State& state) {
  for (auto _ : state) {
    Session s;
    auto sim = s.Projector();
    Settle();
    Measure(state, "projector-sim, no host", sim->pid());
  }
}

void BM_ProjectorSimIdleWindowXvfb(benchmark::State& state) {
  if (XDisplay().empty()) {
    state.SkipWithError("no Xvfb");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    Session s;
    auto sim = s.Projector(XDisplay());
    Settle();
    Measure(state, "projector-sim, window + PNG", sim->pid());
  }
}

// Corvane as it runs after login: started once, its panel hidden; `display` empty for headless.
void HiddenCorvane(benchmark::State& state, const std::string& display) {
  const std::string what = display.empty() ? "corvane hidden, headless" : "corvane hidden, Xvfb";
  for (auto _ : state) {
    Session s;
    if (!display.empty()) s.env["DISPLAY"] = display;
    auto sim = s.Projector();
    auto corvane = s.Corvane("corvane.log");
    Settle();  // the search for the projector
    Measure(state, what.c_str(), corvane->pid());
  }
}

void BM_CorvaneHiddenHeadless(benchmark::State& state) { HiddenCorvane(state, ""); }

void BM_CorvaneHiddenXvfb(benchmark::State& state) {
  if (XDisplay().empty()) {
    state.SkipWithError("no Xvfb");
    for (auto _ : state) {
    }
    return;
  }
  HiddenCorvane(state, XDisplay());
}

// The panel brought up by a second start: connected, the reader thread reading a silent line.
void BM_CorvaneShownConnectedHeadless(benchmark::State& state) {
  for (auto _ : state) {
    Session s;
    auto sim = s.Projector();
    auto corvane = s.Corvane("corvane.log");
    Settle();
    s.Corvane("second.log")->Wait();
    Settle();
    Measure(state, "corvane shown, connected, silent", corvane->pid());
  }
}

}  // namespace

BENCHMARK(BM_ProjectorSimIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ProjectorSimIdleWindowXvfb)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CorvaneHiddenHeadless)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CorvaneHiddenXvfb)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CorvaneShownConnectedHeadless)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
