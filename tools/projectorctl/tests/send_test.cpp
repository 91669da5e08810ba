// `projectorctl send` run as a person or a script runs it, against the simulated projector
// served in this test: what arrives, the exit status, the one-line reasons and the progress bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg_fixture.h"
#include "picture_fixture.h"
#include "sim_projector.h"

namespace {

using simtest::OnProjector;

const auto* const g_temp = ::testing::AddGlobalTestEnvironment(new simtest::PrivateTempFolder);

struct CtlRun {
  int status;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// `signal` is waiting for process `pid` to take it.
bool SignalPending(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

class Send : public ::testing::Test {
 protected:
  // Runs projectorctl with `args`; its standard error is a pseudo-terminal when `terminal`.
  // `during` is called with the program's process id every 20 ms while it runs.
  CtlRun Ctl(std::vector<std::string> args, bool terminal = false,
             const std::function<void(pid_t)>& during = nullptr) {
    const std::string out = files.Path("stdout"), err = files.Path("stderr");
    int master = -1;
    std::string slave;
    if (terminal) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(master, 0);
      grantpt(master);
      unlockpt(master);
      slave = ptsname(master);
    }
    args.insert(args.begin(), PROJECTORCTL);
    const pid_t child = fork();
    if (child == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = terminal ? open(slave.c_str(), O_RDWR | O_NOCTTY)
                             : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::string seen;
    int status = 0;
    for (;;) {  // keep the terminal drained while the program runs
      if (terminal) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          char buf[512];
          const ssize_t n = read(master, buf, sizeof buf);
          if (n > 0) seen.append(buf, static_cast<size_t>(n));
        }
      } else {
        usleep(20000);
      }
      if (waitpid(child, &status, WNOHANG) == child) break;
      if (during) during(child);
    }
    if (terminal) {
      char buf[512];
      fcntl(master, F_SETFL, O_NONBLOCK);
      for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
      close(master);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), terminal ? seen : ReadFile(err)};
  }

  std::string Picture(const std::string& name, LONG w, LONG h) {
    return files.Write(name, fixture::PatternedBmp(w, h));
  }
  std::vector<BYTE> Stored() {
    auto picture = sim.State().picture;
    return picture ? picture->stream : std::vector<BYTE>{};
  }

  fixture::TempDir files;
  simtest::SimProjector sim{3};
};

TEST_F(Send, PictureArrivesQuietlyForAScript) {
  ASSERT_TRUE(sim.Start(OnProjector()));
  const std::string path = Picture("card.bmp", 40, 30);
  const CtlRun r = Ctl({"--port", "3", "send", path, "--zoom", "300"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Stored(), fixture::ExpectedStream(path, 300));
  EXPECT_EQ(sim.Texts("line"), (std::vector<std::string>{"IMAGE?", "SPEED 03", "IMAGE", "SPEED 00"}));
  EXPECT_EQ(sim.State().line_rate, 9600u);
}

TEST_F(Send, TerminalShowsAProgressBar) {
  ASSERT_TRUE(sim.Start(OnProjector()));
  const std::string path = files.Write("photo.jpg", fixture::RedBlueJpeg());
  const CtlRun r = Ctl({"--port", "3", "send", path}, /*terminal=*/true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\rphoto.jpg [...."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("] 100 %  3/3 blocks"), std::string::npos) << r.err;
  EXPECT_EQ(Stored(), fixture::ExpectedStream(path, 100));
  EXPECT_EQ(simtest::TempFilesLeft(), std::vector<std::string>{});
}

TEST_F(Send, FailuresSayWhyInOneLineWithTheirStatus) {
  struct Case {
    const char* what;
    void (*setup)(projsim::Config&);
    std::vector<std::string> args;  // after --port 3
    int status;
    const char* reason;
  };
  const std::string card = Picture("card.bmp", 40, 30);
  const Case cases[] = {
      {"no pictures", [](projsim::Config& c) { c.model.image = false; }, {"send", card}, 1,
       "the projector does not take pictures (it refused IMAGE? three times)"},
      {"projector cancels",
       [](projsim::Config& c) { c.scenario.blocks.push_back({.index = 1, .action = projsim::BlockAction::kCancel}); },
       {"send", card}, 1, "the projector cancelled the transfer at block 2 of 3"},
      {"missing file", [](projsim::Config&) {}, {"send", files.Path("gone.bmp")}, 4,
       "cannot be read as a BMP or JPEG picture"},
      {"JPEG named .bmp", [](projsim::Config&) {}, {"send", files.Write("photo.bmp", fixture::RedBlueJpeg())},
       4, "not a picture that can be sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    projsim::Config config = OnProjector();
    c.setup(config);
    ASSERT_TRUE(sim.Start(config));
    std::vector<std::string> args = {"--port", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CtlRun r = Ctl(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(sim.State().picture);
    EXPECT_EQ(sim.State().line_rate, 9600u);  // whatever happened, the projector is back at 9600
    EXPECT_EQ(simtest::TempFilesLeft(), std::vector<std::string>{});
  }
}

// A signal at any step of a send, the projector pacing bytes at the line rate (the 235 blocks
// would take 42 s): the program stops at its next step, a transfer under way ends with the
// host's CAN, and the projector is back at 9600 baud, out of its transfer, answering commands.
// A second signal quits at once; a projector that hangs up as the signal comes still gives a
// prompt end.
TEST_F(Send, SignalStopsTheSendCleanlyAtEveryStep) {
  const std::string path = Picture("card.bmp", 400, 300);
  struct Case {
    const char* what;
    const char* event;  // the transcript event after which the signal goes, its n-th time
    const char* text;   // ... with this text (any when null)
    size_t nth;
    int signal;
    bool twice, hangUp;
  };
  const Case cases[] = {
      {"after IMAGE?", "line", "IMAGE?", 1, SIGINT, false, false},
      {"after SPEED 03", "line", "SPEED 03", 1, SIGINT, false, false},
      {"at the start request", "line", "IMAGE", 1, SIGINT, false, false},
      {"in the blocks", "block", nullptr, 3, SIGINT, false, false},
      {"terminated in the blocks", "block", nullptr, 2, SIGTERM, false, false},
      {"Ctrl-C twice", "block", nullptr, 2, SIGINT, true, false},
      {"projector gone at the same time", "block", nullptr, 2, SIGINT, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sim.Start(OnProjector(), /*pace=*/true));
    bool sent = false, again = false;
    auto signalled = std::chrono::steady_clock::now();
    const CtlRun r = Ctl({"--port", "3", "send", path}, false, [&](pid_t child) {
      // The second signal once the first is taken (two pending ones would count as one).
      if (sent && c.twice && !again && !SignalPending(child, c.signal)) {
        kill(child, c.signal);
        again = true;
      }
      if (sent) return;
      size_t seen = 0;
      for (const simtest::Event& e : sim.Events())
        if (e.event == c.event && (!c.text || e.text == c.text)) ++seen;
      if (seen < c.nth) return;
      if (c.hangUp) sim.HangUp();
      kill(child, c.signal);
      sent = true;
      signalled = std::chrono::steady_clock::now();
    });
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(sent);
    ASSERT_EQ(again, c.twice);
    EXPECT_EQ(r.status, 128 + c.signal) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.twice ? 2 : 1) << r.err;
    EXPECT_NE(r.err.find(c.twice ? "quitting at once" : "interrupted"), std::string::npos) << r.err;
    if (c.twice) {
      EXPECT_LT(took, std::chrono::seconds(2));
      continue;
    }
    if (c.hangUp) {
      EXPECT_LT(took, std::chrono::seconds(15));
      continue;
    }
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(sim.State().picture);
    EXPECT_EQ(sim.State().line_rate, 9600u);
    EXPECT_EQ(sim.State().transfer, projsim::TransferPhase::kNone);
    const auto lines = sim.Texts("line");
    const auto ends = sim.Texts("end");
    // The first case's signal may come before the speed is asked or just after.
    if (lines == std::vector<std::string>{"IMAGE?"}) {
      // Stopped before anything was asked of the picture: no speed change, no transfer.
      EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "SPEED 00");
      EXPECT_NE(r.err.find("back at 9600 baud"), std::string::npos) << r.err;
      if (!sim.Texts("start").empty()) {
        EXPECT_EQ(ends, std::vector<std::string>{"CAN"});
      }
    }
    // Still answering: a command goes through at 9600 baud.
    EXPECT_EQ(Ctl({"--port", "3", "PWR?"}).status, 0);
  }
}

TEST_F(Send, UsageAndPortErrors) {
  ASSERT_TRUE(sim.Start(OnProjector()));
  const std::string card = Picture("card.bmp", 1, 1);
  EXPECT_EQ(Ctl({"--port", "5", "send", card}).status, 3);  // no such port
  EXPECT_EQ(Ctl({"--port", "3", "send"}).status, 64);
  EXPECT_EQ(Ctl({"--port", "3", "send", card, "--zoom", "150"}).status, 64);
  EXPECT_EQ(Ctl({"--port", "3", "--timeout", "100", "send", card}).status, 64);
  EXPECT_EQ(Ctl({"--port", "3", "PWR?", "--zoom", "200"}).status, 64);
  EXPECT_TRUE(sim.Texts("line").empty());
}

}  // namespace
