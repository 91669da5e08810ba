// A person's session with a projector on a serial port, on a desktop: IceWM under Xvfb, the
// simulated projector on a pseudo-terminal linked as COM1, and every step given by XTEST
// clicks at the panel's button rectangles: the panel brought up by a second start, power on,
// mute, a source, the adjustment page with an increase control held down, a JPEG picked in the
// file dialog and sent at 200 %, and Exit from the tray icon's menu. The projector's
// transcript, the picture it received and the settings file are checked; a screenshot of the
// screen is written to the build folder after each step (desktop-session-NN-*.png).
#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IniFile.h"
#include "PanelLayout.h"
#include "desktop_fixture.h"
#include "projector_sim/pty_face.h"
#include "jpeg_fixture.h"

#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t

namespace {

using desktop::Desktop;
namespace fs = std::filesystem;

// A JPEG of w x h pixels: colour bands, so the projector's screen shows where it landed.
void WriteJpeg(const std::string& path, int w, int h) {
  static const JSAMPLE bands[4][3] = {{220, 40, 40}, {40, 170, 60}, {40, 80, 220}, {240, 200, 40}};
  ASSERT_TRUE(fixture::WriteJpegFile(path, w, h, 75, [&](int x, int, JSAMPLE* rgb) {
    for (int k = 0; k < 3; ++k) rgb[k] = bands[x * 4 / w][k];
  }));
}

// The simulated projector serving COM1 of the session's dosdevices folder, in standby.
class Projector {
 public:
  Projector(const std::string& folder, const std::string& transcript, const std::string& screen) {
    projsim::Config config;
    config.model.warmup_ms = 1000;
    projsim::FaceOptions options;
    options.link = folder + "/com1";
    options.transcript = transcript;
    options.screen_png = screen;
    options.window = false;
    face_ = std::make_unique<projsim::PtyFace>(std::move(config), options);
    std::string error;
    EXPECT_TRUE(face_->Open(&error)) << error;
    runner_ = std::thread([this] {
      std::string error;
      face_->Run(&error);
    });
  }
  ~Projector() {
    face_->RequestStop();
    runner_.join();
    face_->Close();
  }
  projsim::Snapshot State() { return face_->engine().State(); }

 private:
  std::unique_ptr<projsim::PtyFace> face_;
  std::thread runner_;
};

// The transcript's events as "event: text", in order.
std::vector<std::string> Transcript(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  static const std::regex entry(R"re("event": *"([a-z_]+)".*"text": *"((?:[^"\\]|\\.)*)")re");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, entry)) out.push_back(m[1].str() + ": " + m[2].str());
  return out;
}

class DesktopSession : public Desktop {
 protected:
  // A click at the middle of a panel rectangle (client pixels of the panel at `panel`).
  void ClickAt(const RECT& panel, const RECT& button) {
    Pointer(panel.left + (button.left + button.right) / 2, panel.top + (button.top + button.bottom) / 2);
    Button(true);
    Button(false);
  }
  void Step(const char* what) {
    char name[96];
    std::snprintf(name, sizeof name, "desktop-session-%02d-%s.png", ++step_, what);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last paint reaches the screen
    Screenshot(name);
  }
  // Types plain text (letters, digits, '.', '-', '_', '/') into whatever has the keyboard.
  void Type(const std::string& text) {
    for (char ch : text) {
      KeySym sym = ch == '.' ? XK_period : ch == '-' ? XK_minus : ch == '_' ? XK_underscore : ch == '/' ? XK_slash
                                                                                                    : static_cast<KeySym>(ch);
      bool shift = (ch >= 'A' && ch <= 'Z') || ch == '_';
      if (shift) Key(XK_Shift_L, true);
      Key(sym, true);
      Key(sym, false);
      if (shift) Key(XK_Shift_L, false);
    }
  }
  // A window titled `title` that is viewable (the file dialog, a message box), or 0.
  Window Titled(Window w, const std::string& title) {
    char* name = nullptr;
    bool match = false;
    if (XFetchName(dpy_, w, &name) && name) {
      XWindowAttributes a;
      match = title == name && XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
      XFree(name);
    }
    if (match) return w;
    Window r, p, *children = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(dpy_, w, &r, &p, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) found = Titled(children[i], title);
    if (children) XFree(children);
    return found;
  }
  bool WindowTitled(const std::string& title) {
    XSync(dpy_, False);
    return Titled(root_, title) != 0;
  }
  // The window titled `title` has the keyboard.
  bool Focused(const std::string& title) {
    XSync(dpy_, False);
    Window w = Titled(root_, title), focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    return w && focus == w;
  }
  // True once `value()` has stayed the same for `quiet_ms`; false when it still changes after `ms`.
  bool Settles(const std::function<int()>& value, int quiet_ms, int ms) {
    int last = value();
    auto since = std::chrono::steady_clock::now();
    return WaitFor(
        [&] {
          int now = value();
          if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(quiet_ms);
        },
        ms);
  }

  int step_ = 0;
};

TEST_F(DesktopSession, SerialSessionByClicksOnThePanel) {
  const std::string out = CORVANE_TEST_OUTPUT;
  const std::string transcript = dir_ + "/transcript.jsonl";
  fs::create_directories(dir_ + "/home/Pictures");
  WriteJpeg(dir_ + "/home/Pictures/card.jpg", 320, 240);
  Projector projector(dir_ + "/dosdevices", transcript, out + "/desktop-session-projector.png");

  corvane_ = Start();
  auto lines = [&] {
    std::vector<std::string> got;
    for (const std::string& e : Transcript(transcript))
      if (e.rfind("line: ", 0) == 0) got.push_back(e.substr(6));
    return got;
  };
  auto saw = [&](const std::string& line) {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor([&] { return saw("PWR?"); }, 30000)) << "the start-up search finds the projector";
  RECT panel{};
  EXPECT_FALSE(Panel(&panel)) << "the first start shows only the tray icon";
  EXPECT_EQ(Reap(Start(), 30000), 0) << "the second start ends";
  ASSERT_TRUE(WaitFor([&] { return Panel(&panel); }, 30000)) << "the second start brings the panel up";
  WaitFor([&] { return Panel(&panel) && panel.bottom == work_.bottom; }, 10000);
  Step("panel");

  // Power on: the projector warms up, and the panel is usable again once it answers.
  ClickAt(panel, kPowerButton);
  ASSERT_TRUE(WaitFor([&] { return projector.State().power == projsim::Power::kOn; }, 30000)) << "power on";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Step("power-on");

  ClickAt(panel, kMuteButton);
  ASSERT_TRUE(WaitFor([&] { return projector.State().muted; }, 30000)) << "mute";
  Step("mute");

  const std::uint8_t source = projector.State().source;
  ClickAt(panel, kVideoButton);
  ASSERT_TRUE(WaitFor([&] { return projector.State().source != source; }, 30000)) << "the video source";
  EXPECT_EQ(projector.State().source, 0x40);
  Step("video-source");

  // The adjustment page, and its brightness increase held down: the steps repeat.
  ClickAt(panel, kAdjustButton);
  ASSERT_TRUE(WaitFor([&] { return Panel(&panel) && panel.bottom - panel.top == kPageSize.cy; }, 30000))
      << "the adjustment page opens";
  ASSERT_TRUE(WaitFor([&] { return saw("VKEYSTONE?"); }, 30000)) << "the page asks for its items";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Step("adjustment-page");
  const int bright = projector.State().adjustments[0];
  const RECT& increase = kAdjustItems[kBrightness].increase;
  Pointer(panel.left + (increase.left + increase.right) / 2, panel.top + (increase.top + increase.bottom) / 2);
  Button(true);
  ASSERT_TRUE(WaitFor([&] { return projector.State().adjustments[0] >= bright + 3; }, 30000))
      << "held, the increase control repeats";
  Step("brightness-held");
  Button(false);
  // The release adds its own step; then the steps stop (a repeat would come every 0.75 s).
  ASSERT_TRUE(Settles([&] { return projector.State().adjustments[0]; }, 2000, 30000)) << "released, it stops";
  const int held = projector.State().adjustments[0];

  // The image page: the folder button opens the file dialog in the Pictures folder; the
  // picture's name typed and Enter take it; one step up of the zoom is 200 %; Send.
  ClickAt(panel, kImageButton);
  ASSERT_TRUE(WaitFor([&] { return saw("IMAGE?"); }, 30000)) << "the image page asks for support";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Panel(&panel));
  Step("image-page");
  ClickAt(panel, kFolderButton);
  ASSERT_TRUE(WaitFor([&] { return Focused("Open"); }, 30000)) << "the file dialog opens with the keyboard";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Type("card.jpg");
  Step("file-dialog");
  Key(XK_Return, true);
  Key(XK_Return, false);
  ASSERT_TRUE(WaitFor([&] { return !WindowTitled("Open"); }, 30000)) << "Enter takes the picture";
  ASSERT_TRUE(Panel(&panel));
  ClickAt(panel, kZoomUpButton);
  Step("picture-chosen");
  ClickAt(panel, kSendButton);
  ASSERT_TRUE(WaitFor([&] { return projector.State().picture != nullptr; }, 120000)) << "the picture arrives";
  auto picture = projector.State().picture;
  EXPECT_EQ(picture->width, 320u);
  EXPECT_EQ(picture->height, 240u);
  EXPECT_EQ(picture->zoom, 200u);
  // Colour bands of the JPEG, as RGB565: red at the left quarter, blue at the third.
  ASSERT_EQ(picture->pixels.size(), 320u * 240u);
  auto rgb = [&](int x, int y) {
    std::uint16_t p = picture->pixels[static_cast<size_t>(y) * 320 + static_cast<size_t>(x)];
    return std::array<int, 3>{(p >> 11) << 3, ((p >> 5) & 63) << 2, (p & 31) << 3};
  };
  EXPECT_GT(rgb(40, 120)[0], 180);
  EXPECT_LT(rgb(40, 120)[2], 80);
  EXPECT_GT(rgb(200, 120)[2], 180);
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string& e : Transcript(transcript))
          if (e == "end: EOT") return true;
        return false;
      },
      30000))
      << "the transfer ends with EOT";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the progress dialog closes
  Step("picture-sent");

  // Exit from the tray icon's menu.
  RECT icon{};
  ASSERT_TRUE(SettledTrayIcon(&icon, 20000));
  Pointer((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2);
  Button(true, 3);
  Button(false, 3);
  RECT menu{};
  ASSERT_TRUE(WaitFor([&] { return Menu(&menu); }, 20000)) << "the right click opens the menu";
  Step("tray-menu");
  Pointer(menu.left + 30, menu.bottom - 3 - 8);  // "E&xit", the last entry
  Button(true);
  Button(false);
  EXPECT_EQ(Reap(corvane_, 30000), 0) << "Exit ends the program";
  corvane_ = -1;
  Step("after-exit");

  // What the projector heard, in order (queries between them left out).
  std::vector<std::string> commands;
  for (const std::string& l : lines())
    if (l.find('?') == std::string::npos) commands.push_back(l);
  const std::vector<std::string> want = {"PWR ON", "MUTE ON", "SOURCE F2", "BRIGHT INC"};
  size_t at = 0;
  for (const std::string& c : commands)
    if (at < want.size() && c == want[at]) ++at;
  EXPECT_EQ(at, want.size()) << "in order: PWR ON, MUTE ON, SOURCE F2, BRIGHT INC";
  int increases = 0;
  for (const std::string& c : commands) increases += c == "BRIGHT INC";
  EXPECT_EQ(increases, held - bright) << "one step per BRIGHT INC";
  bool pictured = false;
  for (const std::string& e : Transcript(transcript)) pictured |= e == "picture: 320x240 zoom 200";
  EXPECT_TRUE(pictured);

  CIniFile settings((dir_ + "/config/corvane/corvane.ini").c_str());
  EXPECT_EQ(settings.GetInt("Corvane", "CommPort"), -1) << "COM1 answered: the default stays unwritten";
  EXPECT_EQ(settings.GetInt("Corvane", "Style"), 3) << "the image page was open at the end";
  // The strip's place: in the corner, the page opens above it.
  EXPECT_EQ(settings.GetInt("Corvane", "WindowPosX"), panel.left);
  EXPECT_EQ(settings.GetInt("Corvane", "WindowPosY"), panel.bottom - kStripSize.cy);
}

}  // namespace
