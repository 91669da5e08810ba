// The driver index rebuild of UPDVDB32 over an inf folder of the test's own: what each setup
// file gives, which files count, and a failed rebuild that leaves the old index alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "win32/kernel32.h"
#include "win32/updvdb32.h"

namespace {

namespace fs = std::filesystem;

class DriverIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-updvdb32-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    windir_ = tmpl;
    setenv("CORVANE_WINDIR", windir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CORVANE_WINDIR");
    fs::remove_all(windir_);
  }
  void Put(const std::string& name, const std::string& text) {
    fs::create_directories(windir_ + "/inf");
    std::ofstream(windir_ + "/inf/" + name, std::ios::binary) << text;
  }
  std::string Index() const {
    std::ifstream in(windir_ + "/inf/drvidx.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string windir_;
};

TEST_F(DriverIndex, IndexesEverySetupFileWithItsClassProviderAndModels) {
  Put("TAVROVCM.inf",
      "; the projector's USB COM port\r\n"
      "[Version]\r\n"
      "Signature = \"$Windows NT$\"\r\n"
      "Class = Ports\r\n"
      "Provider = %Mfg%\r\n"
      "[Manufacturer]\r\n"
      "%Mfg% = Tessaro, NTamd64\r\n"
      "[Tessaro.NTamd64]\r\n"
      "%Projector% = Install, USB\\VID_0F5E&PID_0514&MI_02 ; interface 2 only\r\n"
      "[Strings]\r\n"
      "Mfg = \"Tessaro\"\r\n"
      "Projector = \"Projector (USB; COM)\"\r\n");
  Put("oem3.INF",
      "[version]\n"
      "signature=$CHICAGO$\n"
      "class=Ports\n"
      "provider=\"Someone, Inc.\"\n"
      "[MANUFACTURER]\n"
      "Someone=Models\n"
      "[Models]\n"
      "\"Adapter A\" = Inst, USB\\VID_1111&PID_2222, USB\\Class_02\n"
      "Adapter B = Inst, \\\n"
      "    USB\\VID_1111&PID_3333\n"
      "Adapter C = Inst, usb\\vid_1111&pid_2222\n");  // the same ID again, in other case
  // UTF-16 with its mark, as setup files may be stored.
  std::string wide = "\xFF\xFE";
  for (char c : std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\nProvider=Wide\r\n"
                            "[Manufacturer]\r\nWide=W\r\n[W]\r\nCard=I,PCI\\VEN_1234\r\n")) {
    wide += c;
    wide += '\0';
  }
  Put("wide.inf", wide);
  Put("notes.txt", "[Version]\nSignature=$CHICAGO$\n");  // not a setup file
  Put("stray.inf", "nothing of a setup file\n");       // no signature: not indexed
  Put("drvidx.txt", "an older index\n");

  EXPECT_EQ(DiBuildDriverIndex32(1), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Index(),
            "Corvane Driver Index 1\n"
            "oem3.INF\tPorts\tSomeone, Inc.\tUSB\\VID_1111&PID_2222\tUSB\\Class_02\tUSB\\VID_1111&PID_3333\n"
            "TAVROVCM.inf\tPorts\tTessaro\tUSB\\VID_0F5E&PID_0514&MI_02\n"
            "wide.inf\tNet\tWide\tPCI\\VEN_1234\n");
  for (const auto& entry : fs::directory_iterator(windir_ + "/inf"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(DriverIndex, AFailedRebuildSaysSoAndKeepsTheOldIndex) {
  // No inf folder at all.
  EXPECT_EQ(DiBuildDriverIndex32(1), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(fs::exists(windir_ + "/inf"));

  // A setup file that cannot be read: the index would lack it.
  Put("good.inf", "[Version]\nSignature=$CHICAGO$\nClass=Ports\n");
  Put("drvidx.txt", "the old index\n");
  fs::create_directory(windir_ + "/inf/unreadable.inf");
  EXPECT_NE(DiBuildDriverIndex32(1), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Index(), "the old index\n");
  fs::remove(windir_ + "/inf/unreadable.inf");
  EXPECT_EQ(DiBuildDriverIndex32(1), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Index(), "Corvane Driver Index 1\ngood.inf\tPorts\t\n");
}

}  // namespace
