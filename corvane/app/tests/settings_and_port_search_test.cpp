// The settings file and the start-up port search, against scripted peers on ptys.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "IniFile.h"
#include "PortSearch.h"
#include "pty_fixture.h"
#include "scripted_peer.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope (unset when `value` is null).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

TEST(IniFile, PlaceFollowsTheDesktopUnlessAPortableCopyStandsBesideTheProgram) {
  char tmpl[] = "/tmp/corvane-ini-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string tmp = tmpl;
  char exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
  const std::string name = fs::path(exe).filename().string() + ".ini";  // no extension to drop here
  const std::string beside = std::string(exe) + ".ini";
  fs::remove(beside);

  const struct {
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/XDG", nullptr, tmp + "/xdg/corvane/" + name},
      {nullptr, "/HOME", tmp + "/home/.config/corvane/" + name},
      {"relative/ignored", "/HOME", tmp + "/home/.config/corvane/" + name},
      {nullptr, nullptr, ""},  // nowhere to keep settings: every read gives -1
  };
  for (const auto& c : cases) {
    std::string xdg = c.xdg && c.xdg[0] == '/' ? tmp + "/xdg" : c.xdg ? c.xdg : "";
    std::string home = c.home ? tmp + "/home" : "";
    ScopedEnv e1("XDG_CONFIG_HOME", c.xdg ? xdg.c_str() : nullptr);
    ScopedEnv e2("HOME", c.home ? home.c_str() : nullptr);
    EXPECT_EQ(std::string(CIniFile().Path()), c.expected) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }

  // The first write makes the folder, for the user alone; reads see it at once.
  ScopedEnv e("XDG_CONFIG_HOME", (tmp + "/xdg").c_str());
  EXPECT_EQ(CIniFile().GetInt("Corvane", "CommPort"), -1);
  EXPECT_TRUE(CIniFile().WriteInt("Corvane", "WindowPosX", -40));
  EXPECT_EQ(CIniFile().GetInt("corvane", "windowposx"), -40);
  EXPECT_EQ(fs::status(tmp + "/xdg/corvane").permissions() & fs::perms::all, fs::perms::owner_all);

  // A copy beside the program is used as it is.
  std::ofstream(beside) << "[Corvane]\nCommPort=4\n";
  EXPECT_EQ(std::string(CIniFile().Path()), beside);
  EXPECT_EQ(CIniFile().GetInt("Corvane", "CommPort"), 4);
  fs::remove(beside);
  fs::remove_all(tmp);
}

TEST(IniFile, APathThatDoesNotFitIsNoSettingsFile) {
  char tmpl[] = "/tmp/corvane-ini-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // 259 characters fit the buffer; one more would have been cut to that same name.
  const std::string base = std::string(tmpl) + "/";
  const std::string fits = base + std::string(MAX_PATH - 1 - base.size(), 'a');
  const std::string longer = fits + "b";
  EXPECT_EQ(std::string(CIniFile(fits.c_str()).Path()), fits);
  CIniFile cut(longer.c_str());
  EXPECT_STREQ(cut.Path(), "");
  EXPECT_FALSE(cut.WriteInt("Corvane", "CommPort", 3));
  EXPECT_EQ(cut.GetInt("Corvane", "CommPort"), -1);
  EXPECT_FALSE(fs::exists(fits));
  fs::remove_all(tmpl);
}

class PortSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-search-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ini_ = dir_ + "/Corvane.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A pty linked as COMn in the current dosdevices folder; its peer answers `reply` to each line.
  void AddPort(PtyPort& base, int n, int* master) {
    *master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(*master);
    unlockpt(*master);
    fs::create_symlink(ptsname(*master), base.folder() + "/com" + std::to_string(n));
  }
  std::string dir_, ini_;
};

TEST_F(PortSearch, StoredPortThatAnswersEndsTheSearchWithoutWriting) {
  PtyPort com2(2);
  ScriptedPeer peer(com2.master());
  peer.Reply("PWR=00\r:");
  peer.Start();
  std::ofstream(ini_) << "[Corvane]\nCommPort=2\n";
  CProjectorComm comm;
  ProbeCommPort(comm, ini_.c_str());
  EXPECT_EQ(peer.Lines().size(), 1u);
  EXPECT_EQ(CIniFile(ini_.c_str()).GetInt("Corvane", "CommPort"), 2);
  EXPECT_FALSE(comm.IsOpen());
}

TEST_F(PortSearch, SilentStoredPortThenCom3AnsweringStoresThree) {
  PtyPort com5(5);  // stored, silent
  int master3;
  AddPort(com5, 3, &master3);
  ScriptedPeer silent(com5.master()), answering(master3);
  answering.Reply("PWR=01\r:");
  silent.Start();
  answering.Start();
  std::ofstream(ini_) << "[Corvane]\nCommPort=5\n";
  CProjectorComm comm;
  ProbeCommPort(comm, ini_.c_str());
  EXPECT_EQ(CIniFile(ini_.c_str()).GetInt("Corvane", "CommPort"), 3);
  EXPECT_EQ(silent.Lines().size(), 1u);
  EXPECT_FALSE(comm.IsOpen());
  answering.Stop();
  close(master3);
}

TEST_F(PortSearch, NothingAnsweringWritesNothingAndAMissingFileStartsAtOne) {
  PtyPort com1(1);  // a silent projector at the default port
  ScriptedPeer silent(com1.master());
  silent.Start();
  CProjectorComm comm;
  ProbeCommPort(comm, ini_.c_str());
  EXPECT_EQ(silent.Lines().size(), 1u);  // COM1 asked once, first
  EXPECT_FALSE(fs::exists(ini_));
}

}  // namespace
