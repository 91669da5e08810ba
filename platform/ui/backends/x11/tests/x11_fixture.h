// The X11 back end's test fixture: one Xvfb and one back end per test program, a window class
// that records its messages, and the test's own X connection for looking and injecting.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/testing.h"
#include "ui/user32.h"
#include "ui/x11.h"
#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11test {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

// What reached the windows of the recording classes.
class Recorder {
 public:
  static Recorder& Get();
  void Add(const Seen& s);
  std::vector<Seen> Only(UINT msg);
  std::vector<UINT> Messages();  // in order, all kinds
  void Clear();
  // Per-message answers (true when handled), for WM_NCHITTEST and the like.
  std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> handler;

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;
};

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A pop-up window of the recording class ("X11TestWindow", or "X11TestDbl" with
  // CS_DBLCLKS) with a unique title.
  HWND Popup(int x, int y, int w, int h, DWORD ex = 0, const char* cls = "X11TestWindow");
  // Shows the window and waits until the server has it on screen.
  void ShowAndWait(HWND hwnd);
  // The X window that stands for a top-level window (found by its unique title).
  Window XWindowOf(HWND hwnd);
  // Pumps this thread's messages until `done`, for up to `ms` of real time (a deadline for a
  // loaded machine, where a click can take seconds to come round: never a time to wait out).
  bool PumpUntil(const std::function<bool()>& done, DWORD ms = 15000);
  // Waits (pumping) until the root window shows `expected` at `rect`.
  bool RootShows(const RECT& rect, const std::vector<std::uint32_t>& expected, DWORD ms = 15000);
  std::vector<std::uint32_t> RootPixels(const RECT& rect);

  // Input through XTEST, as a user would give it.
  void MoveTo(int x, int y);
  void Button(unsigned button, bool down);
  void Click(int x, int y);
  void Key(unsigned long keysym, bool down);

  Display* dpy_ = nullptr;  // the test's own connection
  Window root_ = 0;
};

}  // namespace x11test
