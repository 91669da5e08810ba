// A projector stand-in on the far side of a pty whose answers are scripted exactly: for each
// command line received, the next reply of the script is written back.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedPeer {
 public:
  explicit ScriptedPeer(int master_fd) : fd_(master_fd) {}
  ~ScriptedPeer() { Stop(); }

  // Queues the reply to the next line ("" answers nothing), sent `delay_ms` after the line.
  void Reply(std::string bytes, int delay_ms = 0) {
    std::lock_guard<std::mutex> hold(lock_);
    replies_.push_back({std::move(bytes), delay_ms});
  }
  void Start();
  void Stop();
  // The lines received so far, without their CR.
  std::vector<std::string> Lines();
  void Send(const std::string& bytes);  // unsolicited bytes

 private:
  void Run();

  int fd_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  struct Step {
    std::string bytes;
    int delay_ms;
  };
  std::vector<Step> replies_;
  size_t next_ = 0;
  std::vector<std::string> lines_;
};
