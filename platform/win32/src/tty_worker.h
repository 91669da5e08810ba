// One direction of an open terminal port (reads or writes): its requests in order, served by a
// thread of its own that a cancel or a clock move can interrupt.
#pragma once

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "win32/comm_device.h"
#include "win32/scoped.h"

namespace win32::detail {

// One direction of the port: a queue of requests served by one thread.
class Worker {
 public:
  struct Job {
    char* buffer;
    DWORD length;
    CommDevice::Done done;
    bool drain = false;  // a flush: served in turn, after the writes before it
  };

  Worker() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  template <class Serve>
  void Start(const char* name, Serve serve) {
    thread_ = std::thread([this, name, serve] {
      pthread_setname_np(pthread_self(), name);  // as a debugger and /proc show it
      Loop(serve);
    });
  }

  void Push(Job job) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(std::move(job));
    }
    cv_.notify_all();
  }

  // Ends the queued requests and interrupts the one being served.
  void Cancel() {
    std::deque<Job> dropped;
    {
      std::lock_guard<std::mutex> hold(lock_);
      dropped.swap(queue_);
      ++cancel_generation_;
    }
    Poke();
    for (Job& j : dropped) j.done(ERROR_OPERATION_ABORTED, 0);
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    cv_.notify_all();
    Poke();
    if (thread_.joinable()) thread_.join();
  }

  void Poke() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_.Get(), &one, sizeof one);
  }

  int wake_fd() const { return wake_.Get(); }
  // True when Cancel was called since `generation` was read.
  bool Cancelled(std::uint64_t generation) {
    std::lock_guard<std::mutex> hold(lock_);
    return cancel_generation_ != generation;
  }

 private:
  template <class Serve>
  void Loop(Serve serve) {
    for (;;) {
      Job job;
      std::uint64_t generation;
      {
        std::unique_lock<std::mutex> lock(lock_);
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        generation = cancel_generation_;
      }
      DWORD bytes = 0;
      DWORD error = serve(job, generation, &bytes);
      auto done = std::move(job.done);
      done(error, bytes);
    }
  }

  const UniqueFd wake_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::uint64_t cancel_generation_ = 0;
  bool stopping_ = false;
};

}  // namespace win32::detail
