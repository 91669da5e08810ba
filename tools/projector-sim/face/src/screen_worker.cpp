#include "screen_worker.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>

#include "projector_sim/screen.h"
#include "win32/clock.h"

namespace projsim {
namespace {
constexpr std::uint64_t kMinIntervalMs = 100;  // a busy transfer redraws at most this often
constexpr std::uint64_t kWindowPollMs = 50;    // window events are looked at this often
}  // namespace

ScreenWorker::ScreenWorker(Model model, std::string png, bool window, std::string title,
                           std::function<void()> on_closed)
    : model_(std::move(model)),
      png_(std::move(png)),
      want_window_(window),
      title_(std::move(title)),
      on_closed_(std::move(on_closed)) {
  thread_ = std::thread([this] { Loop(); });
}

ScreenWorker::~ScreenWorker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ScreenWorker::Post(const Snapshot& state) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    posted_ = state;
  }
  cv_.notify_all();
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
    bool stopping;
    {
      std::unique_lock<std::mutex> lock(lock_);
      const std::uint64_t now = win32::clock::Now64();
      std::uint64_t wake = ~std::uint64_t{0};
      if (window) wake = now + kWindowPollMs;
      if (due) wake = std::min(wake, *due);
      if (dirty) wake = std::min(wake, last_draw + kMinIntervalMs);
      auto ready = [&] { return stopping_ || (posted_ && !dirty); };
      if (wake == ~std::uint64_t{0})
        cv_.wait(lock, ready);
      else if (wake > now)
        cv_.wait_for(lock, std::chrono::milliseconds(wake - now), ready);
      if (posted_) {
        current = std::move(posted_);
        posted_.reset();
        dirty = true;
      }
      stopping = stopping_;
    }
    if (window) {
      window->Pump();
      if (window->closed() && !closed_reported) {
        closed_reported = true;
        on_closed_();
      }
    }
    const std::uint64_t now = win32::clock::Now64();
    if (due && now >= *due) dirty = true;
    if (current && dirty && (stopping || now >= last_draw + kMinIntervalMs)) {
      Image img = RenderScreen(*current, model_, now);
      if (!png_.empty()) {
        std::string why;
        if (!WritePng(png_, img, &why)) std::fprintf(stderr, "projector-sim: %s\n", why.c_str());
      }
      if (window && !window->closed()) window->Show(img);
      due = ScreenNextChange(*current, now);
      last_draw = now;
      dirty = false;
    }
    if (stopping) break;
  }
}

}  // namespace projsim
