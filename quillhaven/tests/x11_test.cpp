// The hooks and the playback on an X11 desktop (Xvfb) with a real window manager that holds key
// grabs of its own, and another client in its own process that records the keys it receives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "fixture.h"
#include "x11_desktop.h"
#include "x11_fixture.h"

namespace qhtest {
namespace {

using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A child process with its standard input and output on pipes.
class Child {
 public:
  Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // The next line of output, or "" after `ms` without one.
  std::string Line(int ms = 3000) {
    auto until = Clock::now() + Ms(ms);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      int left = std::max(0, static_cast<int>(std::chrono::duration_cast<Ms>(until - Clock::now()).count()));
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) {
        if (Clock::now() >= until) return {};
        continue;
      }
      char buf[256];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // Lines until none comes for `quiet` ms.
  std::vector<std::string> Lines(int quiet = 300) {
    std::vector<std::string> out;
    for (std::string l = Line(quiet); !l.empty(); l = Line(quiet)) out.push_back(l);
    return out;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

class Desktop : public x11test::X11Test {
 public:
  static void SetUpTestSuite() {
    wm_running_ = false;
    const char* display = std::getenv("DISPLAY");
    if (!display) return;
    Display* d = XOpenDisplay(display);
    if (!d) return;
    Window root = DefaultRootWindow(d);
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    XDeleteProperty(d, root, check);  // left by an earlier one
    XSync(d, False);
    wm_ = new Child({"openbox", "--sm-disable", "--config-file", QH_OPENBOX_RC});
    // Running once it manages the root and announces itself there.
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until && !wm_running_) {
      XWindowAttributes a{};
      Atom type;
      int format;
      unsigned long n = 0, after;
      unsigned char* data = nullptr;
      bool announced = XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                                          &data) == Success && n == 1;
      if (data) XFree(data);
      wm_running_ = announced && XGetWindowAttributes(d, root, &a) && (a.all_event_masks & SubstructureRedirectMask);
      if (!wm_running_) std::this_thread::sleep_for(Ms(20));
    }
    XCloseDisplay(d);
  }
  static void TearDownTestSuite() {
    delete wm_;
    wm_ = nullptr;
  }

 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    // Answers come from this thread; on a loaded machine they may take longer than the real
    // deadline, which the test of the deadline sets back.
    ui::SetX11KeyHookDeadline(3000);
    if (!wm_running_) GTEST_SKIP() << "openbox did not start (is it installed?)";
    target_ = CreateWindowExA(0, "X11TestWindow", "qh-target", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
    client_ = std::make_unique<Child>(std::vector<std::string>{QH_X11_CLIENT});
    ASSERT_EQ(client_->Line(5000), "ready");
  }
  void TearDown() override {
    ui::SetX11KeyHookDeadline(ui::x11::kKeyAnswerDeadlineMs);
    UnhookKeyboard();
    UnhookMouse();
    client_.reset();
    X11Test::TearDown();
  }

  // The target answers WM_HOOKKEY with answer(vk, flags) and records it.
  void AnswerKeys(std::function<LRESULT(WPARAM, LPARAM)> answer) {
    x11test::Recorder::Get().handler = [this, answer](HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
      if (h != target_ || m != WM_HOOKKEY) return false;
      *r = answer(w, l);
      return true;
    };
  }
  // Types through XTEST while this thread answers the hook.
  void Type(unsigned long keysym, bool down) {
    Key(keysym, down);
    PumpUntil([] { return false; }, 30);
  }
  std::string HookedText() {
    std::string t;
    for (auto [vk, up] : Hooked()) t += std::to_string(vk) + (up ? "u " : "d ");
    return t;
  }
  std::vector<std::pair<WPARAM, bool>> Hooked() {  // (vk, released)
    std::vector<std::pair<WPARAM, bool>> out;
    for (const auto& s : x11test::Recorder::Get().Only(WM_HOOKKEY))
      out.emplace_back(s.wparam, (static_cast<DWORD>(s.lparam) & 0x80000000u) != 0);
    return out;
  }
  // What the client received, read while this thread goes on answering the hooks: until
  // `want` lines came (then a little longer, for any extra) or nothing came for a while.
  std::vector<std::string> ClientLines(size_t want = 0) {
    std::vector<std::string> lines;
    auto quiet_since = Clock::now();
    auto settle = Ms(want ? 150 : 500);
    while (Clock::now() - quiet_since < (want && lines.size() < want ? Ms(3000) : settle)) {
      PumpUntil([] { return false; }, 10);
      for (std::string l = client_->Line(0); !l.empty(); l = client_->Line(0)) {
        lines.push_back(l);
        quiet_since = Clock::now();
      }
    }
    return lines;
  }

  static inline Child* wm_ = nullptr;
  static inline bool wm_running_ = false;
  HWND target_ = nullptr;
  std::unique_ptr<Child> client_;
};

using Lines = std::vector<std::string>;

TEST_F(Desktop, KeysReachTheOtherClientUnchangedAndTheHookSeesEach) {
  AnswerKeys([](WPARAM, LPARAM) { return 0; });
  HookKeyboard(target_);
  ASSERT_NE(Words()[3], 0u);
  Type(XK_a, true);
  Type(XK_a, false);
  Type(XK_Shift_L, true);
  Type(XK_b, true);
  Type(XK_b, false);
  Type(XK_Shift_L, false);
  EXPECT_EQ(ClientLines(6), (Lines{"press a", "release a", "press Shift_L", "press b", "release b", "release Shift_L"}));
  ASSERT_TRUE(PumpUntil([&] { return Hooked().size() >= 6; })) << HookedText();
  EXPECT_EQ(Hooked(), (std::vector<std::pair<WPARAM, bool>>{
                          {'A', false}, {'A', true}, {VK_SHIFT, false}, {'B', false}, {'B', true}, {VK_SHIFT, true}}));
}

TEST_F(Desktop, AnsweredKeyNeverArrivesButItsReleaseDoes) {
  AnswerKeys([](WPARAM vk, LPARAM) { return vk == VK_F2 ? 1 : 0; });
  HookKeyboard(target_);
  Type(XK_F2, true);
  Type(XK_F2, false);
  Type(XK_c, true);
  Type(XK_c, false);
  EXPECT_EQ(ClientLines(3), (Lines{"release F2", "press c", "release c"}));
}

// Alt+F12 belongs to the window manager: the hook sees F12 but cannot keep it from the window
// manager, and every other key stays the hook's to decide.
TEST_F(Desktop, KeysTheWindowManagerHoldsAreSeenNotSwallowed) {
  AnswerKeys([](WPARAM, LPARAM) { return 1; });
  HookKeyboard(target_);
  Type(XK_Alt_L, true);
  Type(XK_F12, true);
  Type(XK_F12, false);
  Type(XK_Alt_L, false);
  Type(XK_d, true);
  Type(XK_d, false);
  ASSERT_TRUE(PumpUntil([&] { return Hooked().size() >= 6; })) << HookedText();
  EXPECT_EQ(Hooked(), (std::vector<std::pair<WPARAM, bool>>{{VK_MENU, false}, {VK_F12, false}, {VK_F12, true},
                                                            {VK_MENU, true}, {'D', false}, {'D', true}}));
  // Presses swallowed, releases went on, and F12 went to the window manager, not the client.
  Lines lines = ClientLines();
  for (const auto& l : lines) EXPECT_EQ(l.rfind("press", 0), std::string::npos) << l;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "release Alt_L"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "release d"), lines.end());
}

// A target whose thread never answers delays a key by the deadline at most, once; the keys
// after it pass at once.
TEST_F(Desktop, TargetThatNeverAnswersDelaysAKeyByTheDeadlineAtMost) {
  std::atomic<HWND> stuck{nullptr};
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    stuck = CreateWindowExA(0, "X11TestWindow", "qh-stuck", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                            nullptr);
    WaitForSingleObject(release, INFINITE);  // answers nothing meanwhile
    ui::testing::PumpMessages();
    DestroyWindow(stuck);
  });
  while (!stuck) std::this_thread::sleep_for(Ms(1));
  ui::SetX11KeyHookDeadline(ui::x11::kKeyAnswerDeadlineMs);
  HookKeyboard(stuck);
  auto start = Clock::now();
  Key(XK_e, true);
  EXPECT_EQ(client_->Line(3000), "press e");
  auto first = Clock::now() - start;
  start = Clock::now();
  Key(XK_e, false);
  Key(XK_f, true);
  Key(XK_f, false);
  EXPECT_EQ(client_->Lines(), (Lines{"release e", "press f", "release f"}));
  // It waited for the answer, and then stopped waiting (the answer never comes); the margin is
  // for a loaded machine, the benchmark gives the real figure.
  EXPECT_GE(std::chrono::duration_cast<Ms>(first).count(), ui::x11::kKeyAnswerDeadlineMs - 20);
  EXPECT_LT(std::chrono::duration_cast<Ms>(first).count(), ui::x11::kKeyAnswerDeadlineMs + 1000);
  UnhookKeyboard();
  SetEvent(release);
  owner.join();
  CloseHandle(release);
}

// Our own window active: keys reach it through its own input stream, the hook sees each once,
// and the focus changes our grab causes are no activation changes.
TEST_F(Desktop, OwnWindowGetsItsKeysOnceWithoutActivationChanges) {
  HWND app = Popup(100, 400, 200, 100);
  ShowWindow(app, SW_SHOW);
  SetForegroundWindow(app);
  SetFocus(app);
  char title[64] = {};
  GetWindowTextA(app, title, sizeof title);
  ASSERT_TRUE(PumpUntil([&] {  // the X focus is on our window (framed by the window manager)
    Window focus;
    int revert;
    XGetInputFocus(dpy_, &focus, &revert);
    char* name = nullptr;
    bool ours = focus > PointerRoot && XFetchName(dpy_, focus, &name) && name && std::string(name) == title;
    if (name) XFree(name);
    return ours;
  }, 5000));
  PumpUntil([] { return false; }, 100);
  AnswerKeys([](WPARAM vk, LPARAM) { return vk == 'H' ? 1 : 0; });
  HookKeyboard(target_);
  x11test::Recorder::Get().Clear();
  for (unsigned long k : {XK_g, XK_h}) {
    Type(k, true);
    Type(k, false);
  }
  ASSERT_TRUE(PumpUntil([&] { return Hooked().size() >= 4; }));  // H is swallowed down and up
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(Hooked(), (std::vector<std::pair<WPARAM, bool>>{{'G', false}, {'G', true}, {'H', false}, {'H', true}}));
  auto downs = x11test::Recorder::Get().Only(WM_KEYDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].wparam, WPARAM{'G'});
  for (UINT m : {UINT{WM_ACTIVATE}, UINT{WM_NCACTIVATE}, UINT{WM_KILLFOCUS}, UINT{WM_SETFOCUS}})
    EXPECT_TRUE(x11test::Recorder::Get().Only(m).empty()) << m;
  EXPECT_EQ(GetActiveWindow(), app);
  DestroyWindow(app);
}

// Hooking and unhooking while keys are typed and the target answers late now and then: no key
// is left frozen and every release reaches the client.
TEST_F(Desktop, HookAndUnhookWhileTypingLeavesNoKeyBehind) {
  ui::SetX11KeyHookDeadline(ui::x11::kKeyAnswerDeadlineMs);
  std::atomic<int> n{0};
  AnswerKeys([&](WPARAM, LPARAM) {
    if (++n % 5 == 0) std::this_thread::sleep_for(Ms(ui::x11::kKeyAnswerDeadlineMs + 50));  // too late
    return 0;
  });
  int typed = 0;
  for (int round = 0; round < 12; ++round) {
    if (round % 2 == 0) HookKeyboard(target_);
    Key(XK_q, true);
    if (round % 3 == 0) UnhookKeyboard();  // while the press may wait for its answer
    PumpUntil([] { return false; }, 20);
    Key(XK_q, false);
    if (round % 2 == 1) UnhookKeyboard();
    ++typed;
  }
  UnhookKeyboard();
  Lines lines = ClientLines(static_cast<size_t>(2 * typed));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "press q"), typed);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "release q"), typed);
  // The keyboard is not held: a last key arrives at once.
  Key(XK_z, true);
  Key(XK_z, false);
  EXPECT_EQ(client_->Lines(), (Lines{"press z", "release z"}));
}

TEST_F(Desktop, MouseOverAnotherClientIsSeenWithItsPlace) {
  x11test::Recorder::Get().handler = [this](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
    if (h != target_ || m != WM_HOOKMOUSE) return false;
    *r = 1;  // cannot stop it here
    return true;
  };
  HookMouse(target_);
  MoveTo(300, 20);
  Button(1, true);
  Button(1, false);
  auto seen = [&](UINT msg) {
    for (const auto& s : x11test::Recorder::Get().Only(WM_HOOKMOUSE))
      if (s.wparam == msg && static_cast<DWORD>(s.lparam) == 0x012C0014u) return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil([&] { return seen(WM_MOUSEMOVE) && seen(WM_LBUTTONDOWN) && seen(WM_LBUTTONUP); }));
  EXPECT_EQ(client_->Line(), "button 1 300 20");
  EXPECT_EQ(GetForegroundWindow(), nullptr);  // a click elsewhere brings none of ours forward
}

TEST_F(Desktop, PlayedTextArrivesAsKeys) {
  struct Case {
    const char* text;
    Lines keys;
  } cases[] = {
      {"abc", {"press a", "release a", "press b", "release b", "press c", "release c"}},
      {"+a", {"press Shift_L", "press a", "release a", "release Shift_L"}},
      {"%{F4}", {"press Alt_L", "press F4", "release F4", "release Alt_L"}},
      {"{F13}", {"press F13", "release F13"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int codes[16];
    int count = 16;
    ASSERT_EQ(ConvertKeyCode(c.text, codes, &count), 0);
    ASSERT_EQ(PostKeyMessages(codes, count), 0);
    EXPECT_TRUE(PumpUntil([] { return WaitForSingleObject(GetPostKeyEventHandle(), 0) == WAIT_OBJECT_0; }));
    EXPECT_EQ(ClientLines(c.keys.size()), c.keys);
  }
  // The spare keycode that typed F13 is given back.
  EXPECT_TRUE(PumpUntil([&] {
    XSync(dpy_, False);
    return XKeysymToKeycode(dpy_, XK_F13) == 0;
  }, 3000));
}

}  // namespace
}  // namespace qhtest
