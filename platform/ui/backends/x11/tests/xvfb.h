// A private X server for a test program: Xvfb on a display number it picks itself.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace x11test {

class Xvfb {
 public:
  // Starts Xvfb with one screen of width x height x 24 and a black root; null (with the
  // reason in `why`) when it cannot start within a few seconds.
  static std::unique_ptr<Xvfb> Start(int width, int height, std::string* why);
  ~Xvfb();  // stops the server and waits for it
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

}  // namespace x11test
