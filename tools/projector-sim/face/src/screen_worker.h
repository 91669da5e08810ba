// Draws the screen on its own thread, so PNG writes and the window never hold up the line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "projector_sim/engine.h"

namespace projsim {

class ScreenWorker {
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

  const Model model_;
  const std::string png_;
  const bool want_window_;
  const std::string title_;
  const std::function<void()> on_closed_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::optional<Snapshot> posted_;  // lock_
  bool stopping_ = false;           // lock_
  std::thread thread_;
};

}  // namespace projsim
