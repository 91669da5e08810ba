// The projector's answers reach the receive ring through the poll (count, then data).
#include "driver_fixture.h"
#include "win32/testing.h"

namespace {

void Feed(projsim::usb::ProjectorUsbDevice& model, const char* text) {
  size_t accepted = 0;
  model.BulkOut(projsim::usb::kDataOutEndpoint, reinterpret_cast<const std::uint8_t*>(text),
                std::strlen(text), &accepted);
}

template <class Pred>
bool PollUntil(Pred done) {
  // Each of up to 400 rounds moves the tick clock 60 ms and gives the driver's threads 5 ms of
  // real time. That allows up to 24 s of ticks in about 2 s of wall time. The predicate is checked
  // once more on return, so a success after the last round still counts.
  for (int i = 0; i < 400 && !done(); ++i) {
    win32::testing::AdvanceTicks(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace

TEST_F(DriverTest, AnswerBytesArriveInTheRingWhilePortIsOpen) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  Feed(*model_, "PWR?\r");
  // Both conditions must hold: bytes in the ring and DevicePending back at zero. The read below
  // then sees the poll's data after the count has been served.
  ASSERT_TRUE(PollUntil([&] { return ReadShared(ext()->RxCount) > 0 && ReadShared(ext()->DevicePending) == 0; }));
  std::vector<UCHAR> got(ext()->RxCount);
  // RxBufferGet returns the number of bytes it copied, and the vector is cut to that number.
  got.resize(RxBufferGet(fdo_, got.data(), static_cast<ULONG>(got.size())));
  std::string text(got.begin(), got.end());
  EXPECT_NE(text.find("PWR="), std::string::npos) << text;
  EXPECT_EQ(text.back(), ':');
}

TEST_F(DriverTest, CountErrorMarkSetsDeviceError) {
  AddAndStart();
  model_->AnswerCountErrorMark(1);
  ASSERT_TRUE(PollUntil([&] { return ReadShared(ext()->DeviceError) != FALSE; }));
}

TEST_F(DriverTest, SilentDeviceCountRequestTimesOutWithoutError) {
  AddAndStart();
  node_->SetAnswering(false);
  // The count request pends; after 5 s on the tick clock it is cancelled.
  ASSERT_TRUE(PollUntil([&] { return node_->PendingUrbs() > 0; }));
  // 5100 ticks passes the 5 s limit in one step. The loop below then gives the cancellation real
  // time to complete the pending URB.
  win32::testing::AdvanceTicks(5100);
  for (int i = 0; i < 400 && node_->PendingUrbs() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(node_->PendingUrbs(), 0u);
  EXPECT_FALSE(ext()->DeviceError);
  // Answering is switched back on before the fixture ends.
  node_->SetAnswering(true);
}
