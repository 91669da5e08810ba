/*
 * Runs the screen drawing on a thread of its own. Post stores only the newest snapshot under the
 * lock and writes the eventfd; the thread takes it, renders it, writes the PNG and shows the
 * window. Moves of the tick clock also write the eventfd, so the loop measures its deadlines
 * again. Redraws are held to one per 100 ms, and a time-driven change from ScreenNextChange forces
 * one when due. The destructor sets the stop flag and wakes the thread, which draws any pending
 * state at once before it ends and is joined.
 */
#include "screen_worker.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <cstdio>
#include <cstdlib>

#include "projector_sim/screen.h"
#include "win32/clock.h"

namespace projsim {
namespace {
constexpr std::uint64_t kMinIntervalMs = 100;  // a busy transfer redraws at most this often
}  // namespace

ScreenWorker::ScreenWorker(Model model, std::string png, bool window, std::string title,
                           std::function<void()> on_closed)
    : model_(std::move(model)),
      png_(std::move(png)),
      want_window_(window),
      title_(std::move(title)),
      on_closed_(std::move(on_closed)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // The listener is added before the thread starts and removed only after the join.
  win32::clock::AddListener(this);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "sim screen");
    Loop();
  });
}

ScreenWorker::~ScreenWorker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
  win32::clock::RemoveListener(this);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void ScreenWorker::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void ScreenWorker::Post(const Snapshot& state) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    posted_ = state;
  }
  Wake();
}

void ScreenWorker::Loop() {
  std::unique_ptr<ScreenWindow> window;
  if (want_window_) {
    std::string why;
    window = ScreenWindow::Open(title_, &why);
    if (!window && std::getenv("DISPLAY"))
      std::fprintf(stderr, "projector-sim: no window: %s\n", why.c_str());
  }
  std::optional<Snapshot> current;
  std::optional<std::uint64_t> due;  // the screen changes by time alone then
  std::uint64_t last_draw = 0;
  bool dirty = false, closed_reported = false;

  for (;;) {
    // Window events first: drawing may have read some into the connection's queue, where a
    // wait on the connection would not see them.
    if (window) {
      window->Pump();
      if (window->closed() && !closed_reported) {
        closed_reported = true;
        on_closed_();
      }
    }
    bool stopping;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping = stopping_;
    }
    if (!stopping) {
      const std::uint64_t now = win32::clock::Now64();
      std::uint64_t wake = ~std::uint64_t{0};
      if (due) wake = std::min(wake, *due);
      if (dirty) wake = std::min(wake, last_draw + kMinIntervalMs);
      int timeout = -1;
      if (wake != ~std::uint64_t{0})
        timeout = static_cast<int>(std::min<std::uint64_t>(wake > now ? wake - now : 0, INT_MAX));
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {window ? window->fd() : -1, POLLIN, 0}};
      // A zero timeout skips the poll. Reading the eventfd resets its counter, so posts, ticks and
      // the stop coalesce into one wake.
      if (timeout != 0 && poll(fds, window ? 2 : 1, timeout) > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t n;
        [[maybe_unused]] ssize_t r = read(wake_fd_, &n, sizeof n);
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (posted_) {
        current = std::move(posted_);
        posted_.reset();
        dirty = true;
      }
      stopping = stopping_;
    }
    const std::uint64_t now = win32::clock::Now64();
    if (due && now >= *due) dirty = true;
    // A post 30 ms after a draw stays dirty, and the poll sleeps until last_draw + 100. When
    // stopping, the last state is drawn at once, whatever the interval.
    if (current && dirty && (stopping || now >= last_draw + kMinIntervalMs)) {
      Image img = RenderScreen(*current, model_, now);
      if (!png_.empty()) {
        std::string why;
        if (!WritePng(png_, img, &why)) std::fprintf(stderr, "projector-sim: %s\n", why.c_str());
      }
      if (window && !window->closed()) window->Show(img);
      // Measured from the moment just drawn, so a time-driven change such as the end of the
      // on-screen display sets the next deadline.
      due = ScreenNextChange(*current, now);
      last_draw = now;
      dirty = false;
    }
    if (stopping) break;
  }
}

}  // namespace projsim
