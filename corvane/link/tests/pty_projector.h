// A projector stand-in on a pseudo-terminal linked as COM<n> in a dosdevices folder, whose far
// side answers the lines it receives with scripted replies.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scripted_peer.h"

class PtyProjector {
 public:
  // Answers the lines in order with `replies`, then every further line with `then` ("" answers
  // nothing).
  PtyProjector(const std::string& folder, int n, std::vector<std::string> replies, const std::string& then = "")
      : link_(folder + "/com" + std::to_string(n)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    std::filesystem::create_symlink(ptsname(master_), link_);
    peer_ = std::make_unique<ScriptedPeer>(master_);
    for (auto& r : replies) peer_->Reply(r);
    for (int i = 0; i < 64; ++i) peer_->Reply(then);
    peer_->Start();
  }
  // Answers every line with `reply`.
  PtyProjector(const std::string& folder, int n, const std::string& reply) : PtyProjector(folder, n, {}, reply) {}
  ~PtyProjector() {
    peer_->Stop();
    std::error_code ec;
    std::filesystem::remove(link_, ec);
    close(master_);
  }
  PtyProjector(const PtyProjector&) = delete;
  PtyProjector& operator=(const PtyProjector&) = delete;

  // The lines received so far, without their CR.
  std::vector<std::string> Lines() { return peer_->Lines(); }

 private:
  std::string link_;
  int master_ = -1;
  std::unique_ptr<ScriptedPeer> peer_;
};
