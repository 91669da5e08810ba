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
#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "fixture.h"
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
      kill(pid_, SIGCONT);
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
  pid_t Pid() const { return pid_; }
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
    if (!wm_running_) GTEST_SKIP() << "openbox did not start (is it installed?)";
    target_ = CreateWindowExA(0, "X11TestWindow", "qh-target", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
    StartClient({});
  }
  void StartClient(std::vector<std::string> args) {
    client_.reset();
    args.insert(args.begin(), QH_X11_CLIENT);
    client_ = std::make_unique<Child>(args);
    ASSERT_EQ(client_->Line(5000), "ready");
  }
  // Types a keycode (not a keysym: the layout may have none for it) through XTEST.
  void TypeCode(int keycode, bool down) {
    ASSERT_NE(Keyboard(), nullptr);
    XTestFakeDeviceKeyEvent(dpy_, keyboard_, static_cast<unsigned>(keycode), down ? True : False, nullptr, 0,
                            CurrentTime);
    XSync(dpy_, False);
    PumpUntil([] { return false; }, 30);
  }
  static constexpr int kMaxHotKeyId = 8;
  void TearDown() override {
    for (int id = 1; id <= kMaxHotKeyId; ++id) UnregisterHotKey(target_, id);
    if (keyboard_) XCloseDevice(dpy_, keyboard_);
    keyboard_ = nullptr;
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
  // Types on the server's own keyboard device, as a person would (XTEST is the device of our
  // replays and playback), while this thread answers the hook.
  void Type(unsigned long keysym, bool down) {
    Physical(keysym, down);
    PumpUntil([] { return false; }, 30);
  }
  void Physical(unsigned long keysym, bool down) {
    if (!Keyboard()) {
      Key(keysym, down);
      return;
    }
    XTestFakeDeviceKeyEvent(dpy_, keyboard_, XKeysymToKeycode(dpy_, keysym), down ? True : False, nullptr, 0,
                            CurrentTime);
    XSync(dpy_, False);
  }
  XDevice* Keyboard() {
    if (!keyboard_) {
      int n = 0;
      XIDeviceInfo* devices = XIQueryDevice(dpy_, XIAllDevices, &n);
      for (int i = 0; i < n && !keyboard_; ++i)
        if (devices[i].use == XISlaveKeyboard && std::string(devices[i].name).find("XTEST") == std::string::npos)
          keyboard_ = XOpenDevice(dpy_, static_cast<XID>(devices[i].deviceid));
      if (devices) XIFreeDeviceInfo(devices);
    }
    return keyboard_;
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

  // The client's lines without the lone release of a press that was thrown away: a release that
  // comes before the desktop ended the grab of its press is the grab's, not the window's.
  std::vector<std::string> ClientLinesWithoutLoneRelease(size_t want) {
    std::vector<std::string> out;
    std::vector<std::string>& held = held_;
    for (const auto& l : ClientLines(want)) {
      if (l.rfind("press ", 0) == 0) held.push_back(l.substr(6));
      if (l.rfind("release ", 0) == 0) {
        auto it = std::find(held.begin(), held.end(), l.substr(8));
        if (it == held.end()) continue;
        held.erase(it);
      }
      out.push_back(l);
    }
    return out;
  }

  static inline Child* wm_ = nullptr;
  static inline bool wm_running_ = false;
  HWND target_ = nullptr;
  std::unique_ptr<Child> client_;
  XDevice* keyboard_ = nullptr;
  std::vector<std::string> held_;  // keys the client has seen go down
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

// The hook's answer throws away only what the program claimed: every other key goes on, the
// window manager's keys (Alt+F12) to the window manager.
TEST_F(Desktop, UnclaimedKeysGoOnWhateverTheHookAnswers) {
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
  Lines lines = ClientLines(4);
  for (const char* l : {"press Alt_L", "release Alt_L", "press d", "release d"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "press F12"), lines.end());
}

// A claimed press goes through the hook: answered 1 it never arrives; answered 0 it reaches the
// focused window after all, with its modifiers, typed whole once the key is up.
TEST_F(Desktop, ClaimedPressIsTheHooksToThrowAway) {
  struct Case {
    LRESULT answer;
    Lines f2;
  } cases[] = {
      {1, {"press Shift_L"}},
      {0, {"press Shift_L", "press F2", "release F2"}},
  };
  ASSERT_TRUE(RegisterHotKey(target_, 1, MOD_SHIFT, VK_F2));
  HookKeyboard(target_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    AnswerKeys([&](WPARAM vk, LPARAM) { return vk == VK_F2 ? c.answer : 0; });
    x11test::Recorder::Get().Clear();
    Type(XK_Shift_L, true);
    Type(XK_F2, true);
    Type(XK_F2, false);
    EXPECT_EQ(ClientLinesWithoutLoneRelease(c.f2.size()), c.f2);  // with Shift still held
    Type(XK_Shift_L, false);
    Type(XK_c, true);
    Type(XK_c, false);
    EXPECT_EQ(ClientLinesWithoutLoneRelease(3), (Lines{"release Shift_L", "press c", "release c"}));
    ASSERT_TRUE(PumpUntil([&] { return Hooked().size() >= 6; })) << HookedText();
    EXPECT_EQ(Hooked(), (std::vector<std::pair<WPARAM, bool>>{{VK_SHIFT, false}, {VK_F2, false}, {VK_F2, true},
                                                              {VK_SHIFT, true}, {'C', false}, {'C', true}}));
  }
  // F2 without Shift is not claimed: it goes on whatever the answer.
  AnswerKeys([](WPARAM, LPARAM) { return 1; });
  Type(XK_F2, true);
  Type(XK_F2, false);
  EXPECT_EQ(ClientLines(2), (Lines{"press F2", "release F2"}));
}

TEST_F(Desktop, ClaimWithoutAHookBecomesWmHotkey) {
  ASSERT_TRUE(RegisterHotKey(target_, 7, MOD_CONTROL, 'W'));
  Type(XK_Control_L, true);
  Type(XK_w, true);
  Type(XK_w, false);
  Type(XK_Control_L, false);
  ASSERT_TRUE(PumpUntil([&] { return !x11test::Recorder::Get().Only(WM_HOTKEY).empty(); }));
  auto hot = x11test::Recorder::Get().Only(WM_HOTKEY);
  ASSERT_EQ(hot.size(), 1u);
  EXPECT_EQ(hot[0].wparam, WPARAM{7});
  EXPECT_EQ(hot[0].lparam, MAKELPARAM(MOD_CONTROL, 'W'));
  EXPECT_EQ(ClientLinesWithoutLoneRelease(2), (Lines{"press Control_L", "release Control_L"}));
  ASSERT_TRUE(UnregisterHotKey(target_, 7));
  EXPECT_FALSE(UnregisterHotKey(target_, 7));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_HOTKEY_NOT_REGISTERED});
  Type(XK_Control_L, true);
  Type(XK_w, true);
  Type(XK_w, false);
  Type(XK_Control_L, false);
  EXPECT_EQ(ClientLines(4), (Lines{"press Control_L", "press w", "release w", "release Control_L"}));
}

// With the shortcut on, typing into another client changes nothing for it: no focus goes
// away for a grab, and combinations that programs started later want are theirs to take.
TEST_F(Desktop, ShortcutLeavesTheKeyboardToOthers) {
  StartClient({"--focus"});
  AnswerKeys([](WPARAM vk, LPARAM) { return vk == VK_F2 ? 1 : 0; });
  HookKeyboard(target_);
  ASSERT_TRUE(RegisterHotKey(target_, 1, 0, VK_F2));
  for (unsigned long k : {XK_a, XK_b, XK_Shift_L, XK_c}) Type(k, true);
  for (unsigned long k : {XK_c, XK_Shift_L, XK_b, XK_a}) Type(k, false);
  Lines lines = ClientLines(8);
  EXPECT_EQ(lines.size(), 8u);
  for (const auto& l : lines) EXPECT_EQ(l.rfind("focus", 0), std::string::npos) << l;

  // Another client grabs Ctrl+Shift+K, core and XInput2, after us.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  static int error = 0;
  error = 0;
  auto old = XSetErrorHandler([](Display*, XErrorEvent* e) {
    error = e->error_code;
    return 0;
  });
  KeyCode k = XKeysymToKeycode(other, XK_k);
  XGrabKey(other, k, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(error, 0);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XIGrabModifiers mods{ControlMask | ShiftMask | LockMask, 0};
  EXPECT_EQ(XIGrabKeycode(other, 3, k, DefaultRootWindow(other), XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1,
                          &mods),
            0);
  XSetErrorHandler(old);
  XCloseDisplay(other);
}

// A combination another client holds (core or XInput2) is refused, and said once.
TEST_F(Desktop, HeldCombinationIsRefusedAndSaidOnce) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  Window root = DefaultRootWindow(other);
  XGrabKey(other, XKeysymToKeycode(other, XK_l), ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XIGrabModifiers mods{Mod1Mask, 0};
  XIGrabKeycode(other, 3, XKeysymToKeycode(other, XK_j), root, XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1,
                &mods);
  XSync(other, False);
  struct Case {
    UINT mods;
    UINT vk;
    const char* name;
  } cases[] = {{MOD_CONTROL | MOD_SHIFT, 'L', "Ctrl+Shift+L"}, {MOD_ALT, 'J', "Alt+J"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RegisterHotKey(target_, 2, c.mods, c.vk));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_HOTKEY_ALREADY_REGISTERED});
    EXPECT_FALSE(RegisterHotKey(target_, 2, c.mods, c.vk));
    std::string said = testing::internal::GetCapturedStderr();
    size_t first = said.find(c.name);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(c.name, first + 1), std::string::npos) << "said once: " << said;
  }
  // The other client's grab is still its own: the key goes to it, not to the focused client.
  Type(XK_Control_L, true);
  Type(XK_Shift_L, true);
  Type(XK_l, true);
  Type(XK_l, false);
  Type(XK_Shift_L, false);
  Type(XK_Control_L, false);
  Lines lines = ClientLines(4);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "press l"), lines.end());
  // Free combinations are still ours.
  EXPECT_TRUE(RegisterHotKey(target_, 3, MOD_CONTROL | MOD_SHIFT, 'M'));
  XCloseDisplay(other);
}

// Under a Wayland session the X11 keyboard is the X11 windows' only: said once.
TEST_F(Desktop, WaylandSessionSaysWhereTheShortcutWorks) {
  setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  testing::internal::CaptureStderr();
  bool first = RegisterHotKey(target_, 1, MOD_CONTROL, VK_SPACE);
  bool second = RegisterHotKey(target_, 2, MOD_ALT, VK_INSERT);
  std::string said = testing::internal::GetCapturedStderr();
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(said, "This is a Wayland session: the key combination Ctrl+Space works only while an X11 window has the "
                  "focus.\n");
}

// A stopped program that holds the shortcut disturbs nobody: keys typed into another client
// arrive at once.
TEST_F(Desktop, StoppedHolderOfTheShortcutFreezesNothing) {
  Child hooker({QH_X11_HOOKER});
  ASSERT_EQ(hooker.Line(10000), "ready");
  Type(XK_F2, true);
  Type(XK_F2, false);
  EXPECT_EQ(hooker.Line(5000), "F2");
  EXPECT_EQ(ClientLinesWithoutLoneRelease(0), Lines{});
  ASSERT_EQ(kill(hooker.Pid(), SIGSTOP), 0);
  auto start = Clock::now();
  for (unsigned long k : {XK_a, XK_b}) {
    Key(k, true);
    Key(k, false);
  }
  EXPECT_EQ(client_->Line(3000), "press a");
  EXPECT_EQ(ClientLines(3), (Lines{"release a", "press b", "release b"}));
  EXPECT_LT(std::chrono::duration_cast<Ms>(Clock::now() - start).count(), 2500);
  kill(hooker.Pid(), SIGCONT);
}

// On a layout whose first group is not Latin, Ctrl+W is still the W key.
TEST_F(Desktop, CtrlWOnACyrillicLayout) {
  const int w_key = XKeysymToKeycode(dpy_, XK_w);
  ASSERT_EQ(std::system("setxkbmap -layout ru,us"), 0);
  ASSERT_TRUE(PumpUntil([] { return VkKeyScanA('w') == -1; }));  // the layout reached us
  AnswerKeys([](WPARAM vk, LPARAM) { return vk == 'W' ? 1 : 0; });
  HookKeyboard(target_);
  bool claimed = RegisterHotKey(target_, 1, MOD_CONTROL, 'W');
  Type(XK_Control_L, true);
  TypeCode(w_key, true);
  TypeCode(w_key, false);
  Type(XK_Control_L, false);
  Lines lines = ClientLinesWithoutLoneRelease(2);
  bool hooked = PumpUntil([&] { return Hooked().size() >= 4; });
  std::system("setxkbmap -layout us");
  ASSERT_TRUE(claimed);
  ASSERT_TRUE(hooked) << HookedText();
  EXPECT_EQ(Hooked()[1], (std::pair<WPARAM, bool>{'W', false}));
  EXPECT_EQ(lines, (Lines{"press Control_L", "release Control_L"}));  // the W press was ours
}

// Conversion and playback follow the active layout: on a German keyboard Z and Y trade places,
// + and ß are keys of their own, and } is AltGr+0 (only its key is converted).
TEST_F(Desktop, ConversionAndPlaybackFollowAGermanLayout) {
  ASSERT_EQ(std::system("setxkbmap -layout de"), 0);
  ASSERT_TRUE(PumpUntil([] { return VkKeyScanA('+') == VK_OEM_PLUS; }));  // the layout reached us
  struct Case {
    const char* text;
    Lines keys;
  } cases[] = {
      {"zy", {"press z", "release z", "press y", "release y"}},
      {"{+}", {"press plus", "release plus"}},
      {"*", {"press Shift_L", "press plus", "release plus", "release Shift_L"}},
      {"?", {"press Shift_L", "press ssharp", "release ssharp", "release Shift_L"}},
      {"{}}", {"press 0", "release 0"}},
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
  int codes[4];
  int count = 4;
  EXPECT_EQ(ConvertKeyCode("{}}", codes, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(codes[0], '0');
  std::system("setxkbmap -layout us");
}

// A list that leaves a key down: the key goes up when the playback ends.
TEST_F(Desktop, PlaybackLeavesNoKeyDown) {
  const int codes[] = {0x10, 'A'};
  ASSERT_EQ(PostKeyMessages(codes, 2), 0);
  EXPECT_TRUE(PumpUntil([] { return WaitForSingleObject(GetPostKeyEventHandle(), 0) == WAIT_OBJECT_0; }));
  EXPECT_EQ(ClientLines(4), (Lines{"press Shift_L", "press a", "release a", "release Shift_L"}));
  char keys[32] = {};
  XQueryKeymap(dpy_, keys);
  for (char byte : keys) EXPECT_EQ(byte, 0);
}

// Our own window active: keys reach it through its own input stream, the hook sees each once,
// and nothing of ours changes the activation.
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

// Hooking, unhooking, claiming and giving back while keys are typed and the target answers late
// now and then: no key is lost or left behind.
TEST_F(Desktop, HookAndClaimWhileTypingLeavesNoKeyBehind) {
  std::atomic<int> n{0};
  AnswerKeys([&](WPARAM, LPARAM) {
    if (++n % 5 == 0) std::this_thread::sleep_for(Ms(250));  // late
    return 0;
  });
  int typed = 0;
  for (int round = 0; round < 12; ++round) {
    if (round % 2 == 0) HookKeyboard(target_);
    if (round % 4 == 0) RegisterHotKey(target_, 1, MOD_SHIFT, 'Q');  // the key's grabs come and go
    Physical(XK_q, true);
    if (round % 3 == 0) UnhookKeyboard();  // while the press may wait for its answer
    PumpUntil([] { return false; }, 20);
    Physical(XK_q, false);
    if (round % 2 == 1) UnhookKeyboard();
    if (round % 4 == 3) UnregisterHotKey(target_, 1);
    ++typed;
  }
  UnhookKeyboard();
  UnregisterHotKey(target_, 1);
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
