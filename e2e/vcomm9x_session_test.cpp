// The session over the Windows 9x port drivers, in the 32-bit build where they run: the
// program's projector link switches the projector on and sends a JPEG at 200 % through COM3,
// a port that TAVROVPD (with TAVROVCM.SYS) or TAVROPD (with Tavrocom.sys) serves, with the
// simulated projector as the USB COM driver's device. The line speed goes up for the blocks
// and back; the bytes reach the projector unchanged.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "ImageSender.h"
#include "ProjectorComm.h"
#include "projector_device.h"
#include "support.h"
#include "vmm/testing.h"

namespace e2e {
namespace {

// Nothing may go wrong: a message the program would show fails the session.
class NoMessages final : public CImageSendUi {
 public:
  BOOL RetryCommError(ImageSendFailure failure, int detail) override {
    ADD_FAILURE() << "communication error " << failure << " (" << detail << ")";
    return FALSE;
  }
  void ShowNotSupported() override { ADD_FAILURE() << "not supported"; }
  void OpenProgress(LPCSTR) override {}
  void SetProgress(int, DWORD, DWORD) override {}
  void DispatchPending() override {}
  void CloseProgress() override {}
};

class Vcomm9xSession : public ::testing::TestWithParam<PortDriverRoute> {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/corvane-e2e9x-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("TMPDIR", dir, 1);  // the JPEG's temporary bitmap goes here
    vcomm::testing::Reset();
    driver_ = vxd::LoadDynamic(*GetParam().ddb);
    ASSERT_TRUE(driver_);
    ASSERT_NE(vcomm::InitializePort("COM3"), 0u);  // Configuration Manager adds the name
    projector_ = std::make_shared<ProjectorDevice>(SessionProjector());
    GetParam().stand_in().Plug("COM3", projector_);
    ASSERT_TRUE(GetParam().stand_in().Load());
  }
  void TearDown() override {
    comm_.Disconnect();
    GetParam().stand_in().Unload();
    GetParam().stand_in().Unplug("COM3");
    if (driver_) {
      EXPECT_TRUE(vxd::Unload(driver_));
    }
    vcomm::testing::Reset();
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  CProjectorComm comm_;
  std::shared_ptr<ProjectorDevice> projector_;
  std::unique_ptr<vxd::LoadedDevice> driver_;
};

TEST_P(Vcomm9xSession, PowerOnAndAPictureAt200Percent) {
  const std::string jpeg = dir_ + "/photo.jpg";
  ASSERT_TRUE(WriteJpeg(jpeg, kPictureWidth, kPictureHeight));
  EngineProjector projector(projector_->engine);
  const auto start = std::chrono::steady_clock::now();
  {
    IdleClock clock([&] { return projector.Activity(); });
    ASSERT_EQ(comm_.Connect(3), COMM_OK);
    // The power button against a projector in standby: ask, then switch on (answered when it
    // has warmed up).
    EXPECT_EQ(comm_.SendCommand("PWR?", nullptr, nullptr, 2000), 0);
    EXPECT_EQ(comm_.SendCommand("PWR", " ON", nullptr, 60000), COMM_OK);
    NoMessages ui;
    const ImageSendReport report = SendImageFile(comm_, jpeg.c_str(), 200, ui);
    EXPECT_EQ(report.result, IMAGE_SENT);
    EXPECT_EQ(report.baudRate, 57600u);
    EXPECT_TRUE(report.speedRestored);
    comm_.Disconnect();
  }
  RecordProperty("session_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - start).count()));
  EXPECT_EQ(projector.Lines(), (std::vector<std::string>{"PWR?", "PWR ON", "IMAGE?", "SPEED 03", "IMAGE", "SPEED 00"}));
  EXPECT_EQ(projector.Texts("power"), (std::vector<std::string>{"02", "01"}));
  EXPECT_EQ(projector.Texts("rate"), (std::vector<std::string>{"57600", "9600"}));
  CheckPicture(projector, jpeg, 200);
  EXPECT_EQ(vmm::testing::PendingTimeOuts(), 0u) << "the receive timer stops with the port";
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, Vcomm9xSession, ::testing::ValuesIn(kPortDriverRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
