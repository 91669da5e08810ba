#include "panel_session.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <sstream>

#include "CorvaneDlg.h"
#include "PanelLayout.h"
#include "afx/afxwin.h"
#include "ui/commdlg.h"
#include "ui/screenshot.h"
#include "ui/testing.h"
#include "win32/testing.h"

extern char** environ;

namespace e2e {

std::vector<std::string> SessionLines(int held) {
  std::vector<std::string> lines = {
      "PWR?",                        // the start-up search
      "PWR?",                        // the second start brings the panel up: its port check
      "PWR?",       "PWR ON",        // power
      "MUTE?",      "MUTE ON",       // mute
      "SOURCE F1",                   // computer source
      "BRIGHT?",    "CONTRAST?", "VOL?", "SHARP?", "HKEYSTONE?", "VKEYSTONE?",  // adjustment page
  };
  for (int i = 0; i < held; ++i) lines.push_back("VOL INC");  // held: repeats, one on release
  for (const char* l : {"IMAGE?",                               // image page
                        "IMAGE?", "SPEED 03", "IMAGE", "SPEED 00"})  // the picture
    lines.push_back(l);
  return lines;
}

namespace {

// Fails the session with `what` when `done` does not come true within `limit_ms`.
class Failed {
 public:
  std::string what;
};

void Expect(bool ok, const std::string& what) {
  if (!ok) throw Failed{what};
}

std::string Join(const std::vector<std::string>& v) {
  std::ostringstream out;
  for (const auto& s : v) out << s << " | ";
  return out.str();
}

// The person at the desktop.
class Person {
 public:
  Person(const SessionSetup& setup, IdleClock* clock) : setup_(setup), clock_(clock) {}

  void Run() {
    Projector& p = *setup_.projector;
    // The program has started: its hidden panel searched the projector.
    Expect(WaitFor([&] { return Panel() != nullptr && p.Lines().size() >= 1; }), "no panel, or no start-up search");
    Settle();
    Expect(!::IsWindowVisible(panel_), "the panel shows before anyone asked for it");

    // Started again: the running panel comes up and checks the projector.
    SecondStart();
    Expect(WaitFor([&] { return ::IsWindowVisible(panel_) && p.Lines().size() >= 2; }),
           "the second start did not bring the panel up");
    Settle();
    Picture("01-shown");

    ClickAndWait(kPowerButton, 4, "power");
    Expect(WaitFor([&] { return !p.Texts("power").empty() && p.Texts("power").back() == "01"; }),
           "the projector did not come on");
    ClickAndWait(kMuteButton, 6, "mute");
    ClickAndWait(kComputerButton, 7, "computer source");
    ClickAndWait(kAdjustButton, 13, "adjustment page");
    Expect(Size().cx == 199 && Size().cy == 129, "the adjustment page did not open");
    Picture("02-adjustment-page");
    HoldIncrease(kAdjustItems[kVolume].increase, 13);
    ClickAndWait(kImageButton, setup_.projector->Lines().size() + 1, "image page");
    ChoosePicture();
    Click(kZoomUpButton);
    Settle();
    Picture("03-image-page-chosen");
    Send();
    Picture("04-sent");
    Exit();
  }

 private:
  HWND Panel() {
    if (!panel_) panel_ = ::FindWindowA(WC_DIALOG, "Corvane");
    return panel_;
  }
  SIZE Size() {
    RECT r{};
    ::GetWindowRect(panel_, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }
  POINT At(HWND w, POINT client) {
    ::ClientToScreen(w, &client);
    return client;
  }
  static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  // Until the program looks idle: nothing new from the projector and the program's thread
  // asleep (waiting for input, or for an answer still to come), for 120 ms on end. A person
  // cannot tell more; the input that follows is queued behind whatever still runs.
  void Settle() {
    Projector& p = *setup_.projector;
    std::uintmax_t last = p.Activity();
    int quiet = 0;
    Expect(WaitFor(
               [&] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 const std::uintmax_t now = p.Activity();
                 quiet = now == last && ThreadAsleep(getpid()) ? quiet + 1 : 0;
                 last = now;
                 return quiet >= 6;
               },
               60000),
           "the session never became idle");
  }

  void Click(const RECT& button) {
    const POINT s = At(panel_, Centre(button));
    ui::testing::Click(s.x, s.y);
  }
  // A click on a strip or page button; the projector has then received `lines` lines in all.
  void ClickAndWait(const RECT& button, size_t lines, const char* what) {
    Click(button);
    Expect(WaitFor([&] { return setup_.projector->Lines().size() >= lines; }),
           std::string(what) + ": the projector received " + Join(setup_.projector->Lines()));
    Settle();
  }

  void SecondStart() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("corvane"), nullptr};
    Expect(posix_spawn(&pid, setup_.program.c_str(), nullptr, nullptr, argv, environ) == 0,
           "corvane could not be started");
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    Expect(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0, "the second start did not end by itself");
  }

  // Holds the increase control: the panel repeats the step every 750 ms on the tick clock
  // while it is held, and steps once more on release. The person moves the clock 750 ms once
  // each step is over, until three repeats came, then lets go. The clock also runs in real
  // time, so a slow step may see a repeat more.
  void HoldIncrease(const RECT& control, size_t before) {
    Projector& p = *setup_.projector;
    if (clock_) clock_->Pause(true);
    const POINT s = At(panel_, Centre(control));
    ui::testing::MouseMove(s.x, s.y);
    ui::testing::MouseDown(s.x, s.y);
    Settle();
    for (int attempt = 0; p.Lines().size() < before + 3; ++attempt) {
      Expect(attempt < 20, "holding: " + std::to_string(p.Lines().size() - before) + " repeats");
      // A tick that comes before the panel started its timer again is spent; the next goes.
      const size_t seen = p.Lines().size();
      win32::testing::AdvanceTicks(750);
      if (WaitFor([&] { return p.Lines().size() > seen; }, 3000)) Settle();
    }
    ui::testing::MouseUp(s.x, s.y);
    Settle();
    if (clock_) clock_->Pause(false);
  }

  // The folder button; in the open dialog the person types the folder, clicks the picture in
  // the list (its preview comes up) and clicks Open.
  void ChoosePicture() {
    Click(kFolderButton);
    HWND fd = nullptr;
    Expect(WaitFor([&] {
             HWND popup = ::GetLastActivePopup(panel_);
             if (popup != panel_ && ::IsWindowVisible(popup)) fd = popup;
             return fd != nullptr;
           }),
           "no file dialog");
    char title[32] = {};
    ::GetWindowTextA(fd, title, sizeof title);
    Expect(std::string(title) == "Open", std::string("the file dialog is titled ") + title);
    Settle();
    ui::testing::ClickWindow(::GetDlgItem(fd, edt1));
    Type(setup_.pictureFolder);
    ui::testing::KeyStroke(VK_RETURN);
    HWND list = ::GetDlgItem(fd, lst1);
    LRESULT item = LB_ERR;
    Expect(WaitFor([&] {
             item = ::SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                   reinterpret_cast<LPARAM>(setup_.pictureName.c_str()));
             return item != LB_ERR;
           }),
           "the picture is not in the dialog's list");
    RECT r{};
    ::SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    const POINT p = At(list, POINT{r.left + 20, (r.top + r.bottom) / 2});
    ui::testing::Click(p.x, p.y);
    Settle();
    Picture("03-file-dialog");
    ui::testing::ClickWindow(::GetDlgItem(fd, IDOK));
    Expect(WaitFor([&] { return !::IsWindow(fd); }), "the file dialog stayed open");
    Settle();
  }

  void Send() {
    Projector& p = *setup_.projector;
    Click(kSendButton);
    Expect(WaitFor([&] { return !p.Texts("picture").empty(); }, 120000),
           "no picture arrived; the projector received " + Join(p.Lines()));
    Expect(WaitFor([&] { return !p.Lines().empty() && p.Lines().back() == "SPEED 00" && ::IsWindowEnabled(panel_); }),
           "the send did not end: " + Join(p.Lines()));
    Settle();
  }

  // Right click on the tray icon, then the menu's last entry, "E&xit".
  void Exit() {
    Expect(ui::testing::TrayClick(panel_, kTrayIconId, ui::input::Button::Right), "no tray icon");
    HWND menu = nullptr;
    Expect(WaitFor([&] {
             menu = ::FindWindowA("#32768", nullptr);
             return menu != nullptr && ::IsWindowVisible(menu);
           }),
           "no tray menu");
    Settle();
    RECT r{};
    ::GetWindowRect(menu, &r);
    ui::testing::Click(r.left + 30, r.bottom - 3 - 8);
    Expect(WaitFor([&] { return !::IsWindow(panel_); }), "Exit did not end the program");
  }

  // Types `text` on the United States layout.
  static void Type(const std::string& text) {
    static const struct {
      char c;
      BYTE vk;
      bool shift;
    } kOthers[] = {{'/', VK_OEM_2, false}, {'-', VK_OEM_MINUS, false}, {'_', VK_OEM_MINUS, true},
                   {'.', VK_OEM_PERIOD, false}, {' ', VK_SPACE, false}};
    for (char c : text) {
      BYTE vk = 0;
      bool shift = false;
      if (std::isalpha(static_cast<unsigned char>(c))) {
        vk = static_cast<BYTE>(std::toupper(static_cast<unsigned char>(c)));
        shift = std::isupper(static_cast<unsigned char>(c));
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        vk = static_cast<BYTE>(c);
      } else {
        for (const auto& o : kOthers)
          if (o.c == c) vk = o.vk, shift = o.shift;
      }
      Expect(vk != 0, std::string("cannot type ") + c);
      if (shift) ui::testing::KeyDown(VK_SHIFT);
      ui::testing::KeyStroke(vk);
      if (shift) ui::testing::KeyUp(VK_SHIFT);
    }
  }

  void Picture(const std::string& name) {
    if (!setup_.screenshots.empty()) ui::SaveScreenshot(setup_.screenshots + "/" + name + ".png");
  }

  const SessionSetup& setup_;
  IdleClock* clock_;
  HWND panel_ = nullptr;
};

}  // namespace

std::string RunSession(const SessionSetup& setup) {
  std::unique_ptr<IdleClock> clock;
  if (setup.projectorInThisProcess) clock = std::make_unique<IdleClock>([&] { return setup.projector->Activity(); });
  const DWORD program = ::GetCurrentThreadId();
  std::atomic<bool> ended{false};
  std::string failure;
  std::thread person([&] {
    try {
      Person(setup, clock.get()).Run();
    } catch (const Failed& f) {
      failure = f.what;
      // Ends the program the hard way: its loop (or the modal one it is in) sees the quit.
      while (!ended) {
        ::PostThreadMessageA(program, WM_QUIT, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
  });
  AfxWinMain();
  ended = true;
  person.join();
  return failure;
}

}  // namespace e2e
