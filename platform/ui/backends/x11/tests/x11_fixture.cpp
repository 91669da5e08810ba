/*
 * Sets up one Xvfb for the whole test program through a global gtest environment: it starts the
 * server, points DISPLAY at it, installs the X11 back end on it and opens a second connection for
 * the tests, keeping both in a shared struct. Each X11Test's SetUp skips when that connection is
 * missing, and otherwise uses it as dpy_. Windows of the recording classes log every message into
 * a mutex-guarded Recorder singleton, and a per-test handler may answer before DefWindowProcA. The
 * helpers find a window's X counterpart by its unique title, wait while pumping messages, read
 * root pixels, and inject input through XTEST.
 */
#include "x11_fixture.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include <X11/extensions/XTest.h>

namespace x11test {

namespace {

struct Shared {
  std::unique_ptr<Xvfb> server;
  // The reason shown when tests skip, filled in by whichever step failed.
  std::string why;
  Display* dpy = nullptr;
};

Shared& TheShared() {
  static Shared s;
  return s;
}

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Shared& s = TheShared();
    s.server = Xvfb::Start(kScreenWidth, kScreenHeight, &s.why);
    if (!s.server) return;
    // Anything that opens the default display reaches this server.
    setenv("DISPLAY", s.server->display().c_str(), 1);
    auto backend = ui::MakeX11Backend(s.server->display().c_str());
    if (!backend) {
      s.why = "the back end cannot open " + s.server->display();
      // Dropping the server leaves dpy null, which makes every test skip.
      s.server.reset();
      return;
    }
    ui::SetBackend(std::move(backend));
    s.dpy = XOpenDisplay(s.server->display().c_str());
    if (!s.dpy) {
      s.why = "cannot open " + s.server->display();
      s.server.reset();
    }
  }
  void TearDown() override {
    Shared& s = TheShared();
    if (s.dpy) XCloseDisplay(s.dpy);
    s.dpy = nullptr;
    s.server.reset();  // the back end sees its connection end and stays quiet
  }
};

// Registered during static initialisation, before main runs the tests. gtest owns the environment.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Recorded before the handler runs, so handled messages are logged too.
  Recorder::Get().Add(Seen{h, m, w, l});
  LRESULT r = 0;
  // The handler is copied, so changing it mid-dispatch does not affect this call.
  auto handler = Recorder::Get().handler;
  if (handler && handler(h, m, w, l, &r)) return r;
  return DefWindowProcA(h, m, w, l);
}

void RegisterClasses() {
  // The static initialiser runs once per process. Both classes share RecordingProc, and the second
  // adds CS_DBLCLKS.
  static bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "X11TestWindow";
    RegisterClassA(&wc);
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = "X11TestDbl";
    RegisterClassA(&wc);
    return true;
  }();
  (void)done;
}

}  // namespace

Recorder& Recorder::Get() {
  static Recorder r;
  return r;
}

void Recorder::Add(const Seen& s) {
  std::lock_guard<std::mutex> hold(lock_);
  seen_.push_back(s);
}

// Copies under the lock, so callers get a snapshot while windows keep adding to the log.
std::vector<Seen> Recorder::Only(UINT msg) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Seen> out;
  for (auto& s : seen_)
    if (s.msg == msg) out.push_back(s);
  return out;
}

std::vector<UINT> Recorder::Messages() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<UINT> out;
  for (auto& s : seen_) out.push_back(s.msg);
  return out;
}

void Recorder::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  seen_.clear();
}

void X11Test::SetUp() {
  Shared& s = TheShared();
  // Skipping here also leaves dpy_ null, which TearDown checks.
  if (!s.dpy) GTEST_SKIP() << "Xvfb cannot start: " << s.why;
  dpy_ = s.dpy;
  root_ = DefaultRootWindow(dpy_);
  RegisterClasses();
  // Clears the handler and the log so nothing from an earlier test leaks into this one.
  Recorder::Get().handler = nullptr;
  Recorder::Get().Clear();
}

void X11Test::TearDown() {
  // A skipped test never took the connection.
  if (!dpy_) return;
  // The handler is cleared first, so the windows ResetDesktop closes get default processing.
  Recorder::Get().handler = nullptr;
  ui::testing::ResetDesktop();
  ui::testing::PumpMessages();
  Recorder::Get().Clear();
  XSync(dpy_, False);
}

HWND X11Test::Popup(int x, int y, int w, int h, DWORD ex, const char* cls) {
  // The counter makes each title "x11test-N" unique across the program, which XWindowOf depends
  // on.
  static int next = 0;
  std::string title = "x11test-" + std::to_string(++next);
  return CreateWindowExA(ex, cls, title.c_str(), WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
}

Window X11Test::XWindowOf(HWND hwnd) {
  char title[64] = {};
  GetWindowTextA(hwnd, title, sizeof title);
  Window found = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Polls for up to 3 seconds and returns 0 if no match is found. Only direct children of the root
  // are searched.
  while (!found && std::chrono::steady_clock::now() < until) {
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    XSync(dpy_, False);
    if (XQueryTree(dpy_, root_, &r, &parent, &children, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy_, children[i], &name) && name) {
          if (std::string(name) == title) found = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return found;
}

void X11Test::ShowAndWait(HWND hwnd) {
  ShowWindow(hwnd, SW_SHOW);
  Window xwin = XWindowOf(hwnd);
  ASSERT_NE(xwin, 0u);
  // Waits for IsViewable, not just for the map request to be sent.
  bool viewable = PumpUntil([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, xwin, &a) && a.map_state == IsViewable;
  });
  ASSERT_TRUE(viewable);
}

bool X11Test::PumpUntil(const std::function<bool()>& done, DWORD ms) {
  return ui::testing::PumpUntil(done, ms);
}

std::vector<std::uint32_t> X11Test::RootPixels(const RECT& r) {
  std::vector<std::uint32_t> out;
  // Reading the root includes whatever mapped windows show there.
  XImage* img = XGetImage(dpy_, root_, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                          static_cast<unsigned>(r.bottom - r.top), AllPlanes, ZPixmap);
  // A failed read yields an empty vector, which never equals a non-empty expectation.
  if (!img) return out;
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
  XDestroyImage(img);
  return out;
}

bool X11Test::RootShows(const RECT& rect, const std::vector<std::uint32_t>& expected, DWORD ms) {
  // Exact pixel equality, retried until it holds or the deadline passes.
  return PumpUntil([&] { return RootPixels(rect) == expected; }, ms);
}

void X11Test::MoveTo(int x, int y) {
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
  // Sync so the server has taken the fake event before the caller goes on.
  XSync(dpy_, False);
}

void X11Test::Button(unsigned button, bool down) {
  XTestFakeButtonEvent(dpy_, button, down ? True : False, CurrentTime);
  XSync(dpy_, False);
}

void X11Test::Click(int x, int y) {
  MoveTo(x, y);
  // Press and release are sent back to back, with no pause between.
  Button(1, true);
  Button(1, false);
}

void X11Test::Key(unsigned long keysym, bool down) {
  KeyCode code = XKeysymToKeycode(dpy_, keysym);
  XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime);
  XSync(dpy_, False);
}

}  // namespace x11test
