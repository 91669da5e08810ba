// System sleep and wake over the driver: the sleep query, the device power requests asked for,
// the pause and resume of the receive poll, and a refused device request.
#include "driver_fixture.h"
#include "win32/testing.h"

TEST_F(DriverTest, SleepQueryRefusedWhileHandleOpen) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  EXPECT_EQ(node_->QueryPower(PowerSystemSleeping3), STATUS_UNSUCCESSFUL);
  file_->Close();
  EXPECT_EQ(node_->QueryPower(PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(ext()->OutstandingIo, 1);
}

TEST_F(DriverTest, SleepPausesPollAndWakeResumesItWithErrorCleared) {
  AddAndStart();
  ASSERT_TRUE(ext()->PollingActive);
  ASSERT_EQ(node_->SetPower(PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(node_->BusPowerState(), PowerDeviceD3);  // no wait-wake armed: D3
  EXPECT_EQ(ext()->DevicePowerState, PowerDeviceD3);
  EXPECT_FALSE(ext()->PollingActive);
  EXPECT_EQ(ext()->PendingSystemPowerIrp, nullptr);

  // While paused, moving time sends nothing to the device.
  size_t before = node_->TransferLog().size();
  win32::testing::AdvanceTicks(500);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(node_->TransferLog().size(), before);

  ext()->DeviceError = TRUE;
  ASSERT_EQ(node_->SetPower(PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(node_->BusPowerState(), PowerDeviceD0);
  EXPECT_EQ(ext()->DevicePowerState, PowerDeviceD0);
  EXPECT_TRUE(ext()->PollingActive);
  EXPECT_FALSE(ext()->DeviceError);
  EXPECT_EQ(ext()->OutstandingIo, 1);

  // Polling again: a count request goes out once the period has passed.
  for (int i = 0; i < 200 && node_->TransferLog().size() == before; ++i) {
    win32::testing::AdvanceTicks(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto log = node_->TransferLog();
  ASSERT_GT(log.size(), before);
  EXPECT_EQ(log.back().function, URB_FUNCTION_VENDOR_DEVICE);
  EXPECT_EQ(log.back().setup.bmRequestType, 0xC0);
}

TEST_F(DriverTest, RefusedDeviceRequestStillPassesSystemRequestOn) {
  AddAndStart();
  ntos::testing::RefuseNextPowerRequest(STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(node_->SetPower(PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(ext()->PendingSystemPowerIrp, nullptr);
  EXPECT_EQ(node_->BusPowerState(), PowerDeviceD0);
  EXPECT_TRUE(ext()->PollingActive);  // the device stayed up, so the poll goes on
  EXPECT_EQ(ext()->OutstandingIo, 1);
}

TEST_F(DriverTest, WaitWakeArmedSleepsToTheCapabilityStateAndWakes) {
  AddAndStart();
  // Wait-wake is refused while the device is in D0 (or its state is still unknown).
  node_->StartWaitWake(PowerSystemSleeping3);
  EXPECT_EQ(node_->WaitWakeResult(), STATUS_INVALID_DEVICE_STATE);

  ASSERT_EQ(node_->SetPower(PowerSystemSleeping1), STATUS_SUCCESS);  // D3 without wait-wake
  node_->StartWaitWake(PowerSystemSleeping1);
  for (int i = 0; i < 2000 && !ReadShared(ext()->WaitWakeArmed); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(ext()->WaitWakeArmed);
  ASSERT_EQ(node_->SetPower(PowerSystemSleeping1), STATUS_SUCCESS);
  EXPECT_EQ(node_->BusPowerState(), PowerDeviceD2);  // DeviceState[S1] while armed

  node_->SignalWake();  // the device wakes the system: the driver asks for D0 itself
  EXPECT_EQ(node_->WaitWakeResult(), STATUS_SUCCESS);
  ntos::testing::DrainPowerRequests();
  EXPECT_FALSE(ext()->WaitWakeArmed);
  EXPECT_EQ(ext()->DevicePowerState, PowerDeviceD0);
  EXPECT_TRUE(ext()->PollingActive);
  EXPECT_EQ(ext()->OutstandingIo, 1);
}
