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

TEST(IniFile, LivesBesideTheExecutableAndReadsMinusOneWhenMissing) {
  char exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
  CIniFile ini;
  EXPECT_EQ(std::string(ini.Path()), std::string(exe) + ".ini");  // no extension to drop here
  fs::remove(ini.Path());
  EXPECT_EQ(ini.GetInt("Corvane", "CommPort"), -1);
  EXPECT_TRUE(ini.WriteInt("Corvane", "WindowPosX", -40));
  EXPECT_EQ(CIniFile().GetInt("Corvane", "WindowPosX"), -40);
  EXPECT_EQ(CIniFile().GetInt("corvane", "windowposx"), -40);
  fs::remove(ini.Path());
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
