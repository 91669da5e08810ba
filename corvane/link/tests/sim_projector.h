// The simulated projector served in this process on a pseudo-terminal linked as COM<n> of a
// private dosdevices folder, with its transcript read back as events.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "projector_sim/pty_face.h"
#include "threads_asleep.h"
#include "win32/kernel32.h"
#include "win32/testing.h"

namespace simtest {

struct Event {
  std::string event;  // line, answer, start, block, end, picture, rate, client_rate ...
  std::uint64_t t;    // tick milliseconds since the projector started serving
  std::string text;
};

// A projector that is on and never gives up on a quiet host by itself, so moving the tick
// clock never ends a transfer from its side.
inline projsim::Config OnProjector() {
  projsim::Config c;
  c.model.initial_power = projsim::Power::kOn;
  c.block_idle_ms = 0;
  c.transfer_idle_ms = 0;
  return c;
}

class SimProjector {
 public:
  explicit SimProjector(unsigned port = 1) {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-sim-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(dir_ / "dosdevices");
    link_ = (dir_ / "dosdevices" / ("com" + std::to_string(port))).string();
    setenv("CORVANE_DOSDEVICES", (dir_ / "dosdevices").c_str(), 1);
  }
  ~SimProjector() {
    HangUp();
    unsetenv("CORVANE_DOSDEVICES");
    std::filesystem::remove_all(dir_);
  }
  SimProjector(const SimProjector&) = delete;
  SimProjector& operator=(const SimProjector&) = delete;

  // Serves a new projector (a new pseudo-terminal at the same link) with a new transcript.
  bool Start(projsim::Config config, bool pace = false, bool strict = true) {
    HangUp();
    projsim::FaceOptions o;
    o.link = link_;
    o.transcript = (dir_ / ("transcript-" + std::to_string(++starts_) + ".jsonl")).string();
    o.strict = strict;
    o.pace = pace;
    o.window = false;
    transcript_ = o.transcript;
    face_ = std::make_unique<projsim::PtyFace>(std::move(config), o);
    std::string error;
    if (!face_->Open(&error)) return false;
    running_ = true;
    thread_ = std::thread([this] {
      std::string e;
      face_->Run(&e);
    });
    return true;
  }

  // Stops serving and closes the pseudo-terminal: a program holding the port sees a hang-up.
  void HangUp() {
    if (!face_) return;
    if (running_.exchange(false)) {
      face_->RequestStop();
      thread_.join();
    }
    face_->Close();
  }

  projsim::Snapshot State() { return face_->engine().State(); }

  std::vector<Event> Events() const {
    std::vector<Event> out;
    std::ifstream in(transcript_);
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;  // a line still being written
      out.push_back({j["event"], j["t"], j["text"]});
    }
    return out;
  }
  std::vector<std::string> Texts(const std::string& event) const {
    std::vector<std::string> out;
    for (const Event& e : Events())
      if (e.event == event) out.push_back(e.text);
    return out;
  }
  // Grows with every transcript line.
  std::uintmax_t Activity() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(transcript_, ec);
    return ec ? 0 : size;
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string link_;
  std::string transcript_;
  int starts_ = 0;
  std::unique_ptr<projsim::PtyFace> face_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

// Moves the tick clock on by a second whenever the whole process has been idle for 100 ms: no
// new activity and every thread asleep. Pauses and time-outs of seconds then pass in a fraction
// of their time, while work in progress (even a thread the scheduler keeps waiting) is never
// overtaken by the clock.
class IdleClock {
 public:
  explicit IdleClock(std::function<std::uintmax_t()> activity) : activity_(std::move(activity)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~IdleClock() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    std::uintmax_t last = activity_();
    int quiet = 0;
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const std::uintmax_t now = activity_();
      quiet = now == last && OtherThreadsAsleep() ? quiet + 1 : 0;
      last = now;
      if (quiet >= 4) {
        win32::testing::AdvanceTicks(1000);
        quiet = 0;
      }
    }
  }
  std::function<std::uintmax_t()> activity_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A temporary folder of the test program's own (TMPDIR, also for the programs it starts), so
// that temporary files left behind are ours and no other test's.
class PrivateTempFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("corvane-tmp-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path dir_;
};

// The picture converter's temporary files still in the temporary folder.
inline std::vector<std::string> TempFilesLeft() {
  char folder[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof folder, folder);
  std::vector<std::string> left;
  if (n == 0 || n >= sizeof folder) return left;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(folder, n), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("_temp_file")) left.push_back(name);
  }
  return left;
}

}  // namespace simtest
