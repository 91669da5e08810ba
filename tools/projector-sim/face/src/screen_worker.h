// Draws the screen on its own thread, so PNG writes and the window never hold up the line. The
// thread sleeps on the window's connection, its wake event and moves of the tick clock, with a
// deadline only while the screen changes by time alone or a redraw is held back.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "projector_sim/engine.h"
#include "win32/clock.h"

namespace projsim {

class ScreenWorker final : private win32::clock::Listener {
 public:
  // `png` may be empty; `window` asks for a window when a display is there. `on_closed` runs
  // on the worker thread when the user closes the window.
  ScreenWorker(Model model, std::string png, bool window, std::string title,
               std::function<void()> on_closed);
  ~ScreenWorker();  // draws what was posted last, then ends
  // The latest state; older ones not yet drawn are skipped.
  void Post(const Snapshot& state);

 private:
  void Loop();
  void Wake();
  void OnTicksMoved() override { Wake(); }

  const Model model_;
  const std::string png_;
  const bool want_window_;
  const std::string title_;
  const std::function<void()> on_closed_;
  const int wake_fd_;  // an eventfd: a post, the stop, or a move of the tick clock
  std::mutex lock_;
  std::optional<Snapshot> posted_;  // lock_
  bool stopping_ = false;           // lock_
  std::thread thread_;
};

}  // namespace projsim
