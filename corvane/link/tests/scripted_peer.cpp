/*
 * Serves the far side of a pty on its own thread. Run splits what it reads at each CR into lines,
 * records them under the lock, and answers each with the next queued Step. Stop sets the flag and
 * joins the thread, and Lines returns a copy taken under the lock.
 */
#include "scripted_peer.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

void ScriptedPeer::Start() { thread_ = std::thread([this] { Run(); }); }

void ScriptedPeer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ScriptedPeer::Lines() {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

void ScriptedPeer::Send(const std::string& bytes) {
  [[maybe_unused]] ssize_t n = write(fd_, bytes.data(), bytes.size());
}

void ScriptedPeer::Run() {
  std::string pending;
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms timeout lets the loop notice stop_ soon after Stop.
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) continue;
    pending.append(buf, static_cast<size_t>(n));
    size_t cr;
    while ((cr = pending.find('\r')) != std::string::npos) {
      Step reply{"", 0};
      {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(pending.substr(0, cr));
        // Once the script is used up, reply stays empty: the line is recorded but not answered.
        if (next_ < replies_.size()) reply = replies_[next_++];
      }
      pending.erase(0, cr + 1);
      // The delay runs outside the lock, so Lines and Reply are not held up while a reply waits.
      if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
      if (!reply.bytes.empty()) Send(reply.bytes);
    }
  }
}
