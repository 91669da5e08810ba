// What every end-to-end session needs, whatever drives it: waits on conditions, the projector
// as the test sees it, a tick clock that runs on while the session is idle, the picture sent and
// what the projector must show for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "projector_sim/engine.h"

namespace e2e {

// Polls `done` in real time every 5 ms for up to `limit_ms`; returns done().
bool WaitFor(const std::function<bool()>& done, int limit_ms = 30000);

// One line of the projector's transcript: its event name ("line", "answer", "block", "end",
// "picture" ...) and text, as the simulated projector's transcript files hold them.
struct Entry {
  std::string event;
  std::string text;
};

// What the test sees of the projector, whatever the transport.
class Projector {
 public:
  virtual ~Projector() = default;
  virtual std::vector<Entry> Transcript() = 0;
  // Grows with everything the projector does (tells a busy session from an idle one).
  virtual std::uintmax_t Activity() = 0;
  // The last picture it received, where the test can see the projector's memory (in this
  // process); null otherwise.
  virtual std::shared_ptr<const projsim::Picture> Picture() { return nullptr; }

  std::vector<std::string> Texts(const std::string& event);
  std::vector<std::string> Lines() { return Texts("line"); }
};

// The transcript of an engine in this process, gathered as it goes.
class EngineProjector : public Projector {
 public:
  explicit EngineProjector(projsim::Engine& engine) : engine_(engine) {}
  std::vector<Entry> Transcript() override;
  std::uintmax_t Activity() override;
  std::shared_ptr<const projsim::Picture> Picture() override { return engine_.State().picture; }

 private:
  projsim::Engine& engine_;
  std::mutex lock_;
  std::vector<Entry> seen_;  // lock_
};

// A transcript file in the simulated projector's JSON-lines format.
class TranscriptFile : public Projector {
 public:
  explicit TranscriptFile(std::string path) : path_(std::move(path)) {}
  std::vector<Entry> Transcript() override;
  std::uintmax_t Activity() override;

 private:
  std::string path_;
};

// The simulated projector every session meets: switched off at first, a short warm-up, every
// source, adjustment, speed and the picture transfer with CRC; it never gives up on a quiet
// host by itself, so moving the tick clock ends nothing from its side.
projsim::Config SessionProjector();
// The same as a scenario file, for a projector in another process.
std::string SessionProjectorJson();

// Moves the tick clock on by a second whenever the session has been idle for `quiet_ms`: no
// new activity of the projector and every other thread of this process asleep. The pauses of
// seconds (the projector's warm-up, the rests after a change of line speed) pass in a fraction
// of their time, and work in progress is never overtaken. Paused while the person holds a
// button, whose repeat the person paces with the clock alone.
class IdleClock {
 public:
  IdleClock(std::function<std::uintmax_t()> activity, int quiet_ms = 100);
  ~IdleClock();
  void Pause(bool paused) { paused_ = paused; }

 private:
  std::function<std::uintmax_t()> activity_;
  int quiet_ms_;
  std::atomic<bool> stop_{false}, paused_{false};
  std::thread thread_;
};

// True when thread `tid` of this process is asleep.
bool ThreadAsleep(int tid);

// The picture every session sends: wider and taller than the projector takes, so it is fitted
// (to 400 x 92), in few blocks (72).
inline constexpr int kPictureWidth = 520, kPictureHeight = 120;

// A JPEG of `w` x `h` pixels with a pattern whose every pixel counts (gradients and a grid),
// written to `path`.
bool WriteJpeg(const std::string& path, int w, int h);

// What the projector must show for that JPEG: decoded, fitted into 400 x 300 (2 x 2 box
// filter, nearest sample), as RGB565 rows from the top.
struct Expected {
  unsigned width = 0, height = 0;
  std::vector<std::uint16_t> pixels;
};
Expected ExpectedPicture(const std::string& jpeg);

// Checks (as test expectations) that the projector received that JPEG at `zoom` percent in
// one clean transfer: every block acknowledged once, ended with EOT, and the picture shown is
// the expected one (its pixels where the projector's memory can be seen).
void CheckPicture(Projector& projector, const std::string& jpeg, unsigned zoom);

}  // namespace e2e
