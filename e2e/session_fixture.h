// The setting of a panel session: a headless desktop, private folders for the settings, the
// COM port links, the pictures and the program's temporary files (also the second start's,
// which inherits them), a JPEG to send; and what is checked after the program has ended.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "CorvaneApp.h"
#include "IniFile.h"
#include "panel_session.h"
#include "ui/testing.h"

namespace e2e {

class PanelSession : public ::testing::Test {
 protected:

  void SetUp() override {
    // Under TMPDIR, which the test program made its own before anything started.
    dir_ = (std::filesystem::temp_directory_path() / "session").string();
    for (const char* sub : {"/dosdevices", "/config", "/pictures", "/transcript"})
      std::filesystem::create_directories(dir_ + sub);
    setenv("CORVANE_BACKEND", "headless", 1);
    setenv("CORVANE_DOSDEVICES", (dir_ + "/dosdevices").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    ui::testing::UseHeadless();
    jpeg_ = dir_ + "/pictures/photo.jpg";
    ASSERT_TRUE(WriteJpeg(jpeg_, kPictureWidth, kPictureHeight));
    setup_.program = CORVANE_PROGRAM;
    setup_.pictureFolder = dir_ + "/pictures";
    setup_.pictureName = "photo.jpg";
    setup_.screenshots = std::string(E2E_OUTPUT) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(setup_.screenshots);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the whole session against `projector`, then checks what the projector received and
  // showed and what the program left in its settings file.
  void RunAndCheck(Projector& projector) {
    setup_.projector = &projector;
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = RunSession(setup_);
    // Here the program's process would end, and the application object's channel with it.
    static_cast<CCorvaneApp*>(AfxGetApp())->comm.Disconnect();
    RecordProperty("session_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - start).count()));
    EXPECT_EQ(failure, "");
    // Held for at least three repeats, and one step on release.
    const std::vector<std::string> lines = projector.Lines();
    const int held = static_cast<int>(std::count(lines.begin(), lines.end(), "VOL INC"));
    EXPECT_GE(held, 4);
    EXPECT_EQ(lines, SessionLines(held));
    CheckPicture(projector, jpeg_, 200);

    // The panel was last at its default corner with the image page open, and the projector was
    // found on COM2. The settings file is named after the program (here the test program).
    CIniFile ini;
    EXPECT_EQ(std::string(ini.Path()).rfind(dir_ + "/config/corvane/", 0), 0u) << ini.Path();
    EXPECT_EQ(ini.GetInt("Corvane", "Style"), 3);
    EXPECT_EQ(ini.GetInt("Corvane", "WindowPosX"), 1024 - 199);
    EXPECT_EQ(ini.GetInt("Corvane", "WindowPosY"), 768 - 30 - 32);
    EXPECT_EQ(ini.GetInt("Corvane", "CommPort"), 2);
    EXPECT_EQ(ini.GetInt("Corvane", "ShortCut"), -1) << "never written";
  }

  std::string dir_;
  std::string jpeg_;
  SessionSetup setup_;
};

}  // namespace e2e
