// A window class that records what reaches its window procedure, for the window layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "ui/testing.h"
#include "ui/user32.h"

namespace uitest {

// One call of a recording window procedure: the window, the message and both parameters, kept in
// the order the calls happened.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

// Get hands out one function-local static, so every test and every thread's windows share a single
// log; the mutex guards it because windows created on other threads record from those threads.
class Recorder {
 public:
  static Recorder& Get() {
    static Recorder r;
    return r;
  }
  void Add(const Seen& s) {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back(s);
  }
  // Empties the log and returns everything in it, by swapping it with an empty vector under the
  // lock.
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Seen> out;
    out.swap(seen_);
    return out;
  }
  // Messages of one kind, in order.
  std::vector<Seen> Only(UINT msg) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Seen> out;
    for (auto& s : seen_)
      if (s.msg == msg) out.push_back(s);
    return out;
  }
  void Clear() { Take(); }
  // Answers for WM_NCHITTEST and per-message overrides (return true when handled).
  std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> handler;

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;
};

// Every message is logged before the handler sees it, so answered messages show up too; with no
// handler or a false return it falls through to DefWindowProcA.
inline LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Recorder::Get().Add(Seen{h, m, w, l});
  LRESULT r = 0;
  if (Recorder::Get().handler && Recorder::Get().handler(h, m, w, l, &r)) return r;
  return DefWindowProcA(h, m, w, l);
}

inline void RegisterClasses() {
  // The static initializer registers both classes once per process; they share RecordingProc and
  // differ only in CS_DBLCLKS.
  static bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "UiTestWindow";
    RegisterClassA(&wc);
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = "UiTestDbl";
    RegisterClassA(&wc);
    return true;
  }();
  (void)done;
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::UseHeadless();
    RegisterClasses();
    Recorder::Get().handler = nullptr;
    Recorder::Get().Clear();
  }
  // The handler is dropped before ResetDesktop, so windows destroyed there never call a lambda
  // that captured a finished test's locals; the messages they log are then cleared.
  void TearDown() override {
    Recorder::Get().handler = nullptr;
    ui::testing::ResetDesktop();
    Recorder::Get().Clear();
  }
  HWND Popup(int x, int y, int w, int h, DWORD ex = 0, HWND owner = nullptr,
             const char* cls = "UiTestWindow", const char* title = "test") {
    return CreateWindowExA(ex, cls, title, WS_POPUP, x, y, w, h, owner, nullptr, nullptr, nullptr);
  }
};

}  // namespace uitest
