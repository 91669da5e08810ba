// The simulated projector on a pseudo-terminal: the slave end is linked where a COM port is
// looked up, the engine serves the master end. Optional: line-rate pacing, garbling of bytes
// sent while both ends disagree on the rate, a JSON-lines transcript, the screen as PNG and
// window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "projector_sim/engine.h"
#include "win32/scoped.h"

namespace projsim {

struct FaceOptions {
  std::string link;        // symlink to create for the slave ("" = none)
  std::string screen_png;  // "" = no PNG
  std::string transcript;  // "" = none
  bool strict = false;     // garble bytes while the two rates differ
  bool pace = false;       // bytes flow at the line rate, 10 bits per byte
  std::uint64_t time_limit_ms = 0;  // 0 = run until stopped
  bool window = true;      // a window when DISPLAY is set
};

// Bytes that a UART at `send_baud` sends back to back (8 data bits, no parity, 1 stop bit,
// the line idle before and after), as a UART at `recv_baud` reads them. A byte whose stop bit
// reads low arrives as 0, as a terminal in raw mode delivers a framing error.
std::vector<std::uint8_t> ReceiveAtRate(const std::uint8_t* data, std::size_t n,
                                        std::uint32_t send_baud, std::uint32_t recv_baud);

class PtyFace {
 public:
  PtyFace(Config config, FaceOptions options);
  ~PtyFace();
  PtyFace(const PtyFace&) = delete;
  PtyFace& operator=(const PtyFace&) = delete;

  // Opens the pseudo-terminal pair, links the slave, opens the transcript and the window.
  bool Open(std::string* error);
  // The slave's device path ("/dev/pts/N") once open.
  const std::string& slave_path() const { return slave_path_; }
  // Serves until RequestStop, the time limit or a closed window. Returns false on an I/O
  // failure (with the reason in *error).
  bool Run(std::string* error);
  // Safe to call from a signal handler or another thread.
  void RequestStop();
  // Removes the link (if it still points at our slave) and closes everything. Run's caller
  // calls it; the destructor does too.
  void Close();

  Engine& engine() { return engine_; }

 private:
  class Loop;
  Engine engine_;
  FaceOptions options_;
  win32::UniqueFd master_;
  win32::UniqueFd slave_;  // held open so the master never sees a hang-up between clients
  win32::UniqueFd stop_fd_;
  std::string slave_path_;
  bool linked_ = false;
  std::unique_ptr<Loop> loop_;
};

}  // namespace projsim
