// The corvane program as separate processes: one running instance, a second start that brings
// its panel up, and the end of the session saving the settings whatever the program is doing.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "IniFile.h"
#include "child_process.h"
#include "pty_projector.h"

namespace {

namespace fs = std::filesystem;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-program-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* sub : {"/dosdevices", "/config", "/tmp"}) fs::create_directories(dir_ + sub);
    fs::permissions(dir_ + "/tmp", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    for (pid_t pid : started_)
      if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    fs::remove_all(dir_);
  }

  // Starts the program headless with the test's folders; its windows, mutex and temporary files
  // live in a private temporary folder, so nothing else of the user's meets them.
  pid_t Start() {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE_BACKEND", "headless", 1);
      setenv("CORVANE_DOSDEVICES", (dir_ + "/dosdevices").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
      setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
      execl(CORVANE_PROGRAM, "corvane", static_cast<char*>(nullptr));
      _exit(127);
    }
    started_.push_back(pid);
    return pid;
  }
  int Stored(const char* key) {
    return CIniFile((dir_ + "/config/corvane/corvane.ini").c_str()).GetInt("Corvane", key);
  }
  std::unique_ptr<PtyProjector> Projector(std::vector<std::string> replies, const std::string& then) {
    return std::make_unique<PtyProjector>(dir_ + "/dosdevices", 1, std::move(replies), then);
  }

  std::string dir_;
  std::vector<pid_t> started_;
};

TEST_F(Program, SecondStartBringsTheRunningPanelUpAndEnds) {
  auto com1 = Projector({}, "PWR=01\r:");
  pid_t first = Start();
  ASSERT_TRUE(WaitFor([&] { return com1->Lines().size() == 1; }, 20000)) << "the start-up search";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the search's disconnect
  EXPECT_EQ(Reap(first, 0), -1) << "the first instance runs on, hidden";

  pid_t second = Start();
  EXPECT_EQ(Reap(second, 20000), 0);
  // The running panel came up: it connected and asked the projector.
  EXPECT_TRUE(WaitFor([&] { return com1->Lines().size() == 2; }, 20000));
  EXPECT_EQ(com1->Lines().back(), "PWR?");
  EXPECT_EQ(Reap(first, 0), -1);

  kill(first, SIGTERM);
  EXPECT_EQ(Reap(first, 20000), 0);
  EXPECT_EQ(Stored("WindowPosX"), 1024 - 199);
  EXPECT_EQ(Stored("WindowPosY"), 738 - 32);
  EXPECT_EQ(Stored("Style"), 1);
  EXPECT_EQ(Stored("CommPort"), -1) << "the default port answered: nothing to store";
}

// The end of the session arrives while the program waits for the projector: it saves and ends.
TEST_F(Program, EndOfSessionDuringACommandExchangeSavesAndEnds) {
  const struct {
    const char* when;
    std::vector<std::string> replies;
    size_t lines;  // signal once the projector has this many lines
    bool secondStart;
  } cases[] = {
      {"start-up search", {}, 1, false},
      {"the panel's port check", {"PWR=01\r:"}, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove_all(dir_ + "/config");
    auto com1 = Projector(c.replies, "");  // silent after the scripted replies
    pid_t first = Start();
    if (c.secondStart) {
      ASSERT_TRUE(WaitFor([&] { return com1->Lines().size() == 1; }, 20000));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(Reap(Start(), 20000), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return com1->Lines().size() == c.lines; }, 20000));
    kill(first, SIGTERM);
    EXPECT_EQ(Reap(first, 20000), 0);
    EXPECT_EQ(Stored("WindowPosX"), 1024 - 199);
    EXPECT_EQ(Stored("Style"), 1);
  }
}

}  // namespace
