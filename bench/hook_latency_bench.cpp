// Latency of one key press from XTEST to another client's receipt, with Quillhaven's keyboard
// hook installed (its target answering 0 on a UI thread of its own) and without it. Each run
// types 1000 keys on a private Xvfb and reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "quillhaven/quillhaven.h"
#include "ui/testing.h"
#include "ui/user32.h"
#include "ui/x11.h"
#include "xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKeys = 1000;

struct Desk {
  std::unique_ptr<x11test::Xvfb> server;
  Display* typist = nullptr;  // types through XTEST
  Display* client = nullptr;  // the other application, with the focus
  Window window = 0;
  ~Desk() {
    if (typist) XCloseDisplay(typist);
    if (client) XCloseDisplay(client);
  }
};

Desk* TheDesk() {
  // Kept to the end of the program; its destruction stops the server (the window layer's own
  // connection then just sees it go).
  static std::unique_ptr<Desk> desk = [] {
    auto d = std::make_unique<Desk>();
    std::string why;
    d->server = x11test::Xvfb::Start(640, 480, &why);
    if (!d->server) return d;
    setenv("DISPLAY", d->server->display().c_str(), 1);
    ui::SetBackend(ui::MakeX11Backend(d->server->display().c_str()));
    d->typist = XOpenDisplay(d->server->display().c_str());
    d->client = XOpenDisplay(d->server->display().c_str());
    d->window = XCreateSimpleWindow(d->client, DefaultRootWindow(d->client), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(d->client, d->window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d->client, d->window);
    for (XEvent ev; XNextEvent(d->client, &ev), ev.type != MapNotify;) {
    }
    XSetInputFocus(d->client, d->window, RevertToParent, CurrentTime);
    XSync(d->client, False);
    return d;
  }();
  return desk.get();
}

// The target window's thread: answers WM_HOOKKEY with 0 as the messages come.
struct Target {
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<bool> stop{false};
  std::thread thread;
  Target() {
    thread = std::thread([this] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return m == WM_HOOKKEY ? 0 : DefWindowProcA(h, m, w, l);
      };
      wc.lpszClassName = "QhBenchTarget";
      RegisterClassA(&wc);
      hwnd = CreateWindowExA(0, "QhBenchTarget", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      while (!stop) {
        ui::testing::PumpMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      }
      DestroyWindow(hwnd);
    });
    while (!hwnd) std::this_thread::yield();
  }
  ~Target() {
    stop = true;
    PostMessageA(hwnd, WM_NULL, 0, 0);
    thread.join();
  }
};

// Microseconds from each XTEST press to the client's KeyPress.
std::vector<double> Type(Desk* d) {
  std::vector<double> us;
  KeyCode code = XKeysymToKeycode(d->typist, XK_x);
  for (int i = 0; i < kKeys; ++i) {
    auto start = Clock::now();
    XTestFakeKeyEvent(d->typist, code, True, CurrentTime);
    XFlush(d->typist);
    for (XEvent ev;;) {
      XNextEvent(d->client, &ev);
      if (ev.type == KeyPress) break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    XTestFakeKeyEvent(d->typist, code, False, CurrentTime);
    XFlush(d->typist);
    for (XEvent ev;;) {
      XNextEvent(d->client, &ev);
      if (ev.type == KeyRelease) break;
    }
  }
  std::sort(us.begin(), us.end());
  return us;
}

void KeyLatency(benchmark::State& state) {
  Desk* d = TheDesk();
  if (!d->server || !d->typist || !d->client) {
    state.SkipWithError("Xvfb cannot start");
    return;
  }
  const bool hooked = state.range(0) != 0;
  Target target;
  if (hooked) HookKeyboard(target.hwnd);
  for (auto _ : state) {
    std::vector<double> us = Type(d);
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
  if (hooked) UnhookKeyboard();
}

BENCHMARK(KeyLatency)->ArgName("hooked")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
