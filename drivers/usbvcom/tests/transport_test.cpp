// The USB side over a scripted device: poll steps, bulk writes and their budget, configuration.
#include <thread>

#include "driver_fixture.h"
#include "scripted_function.h"
#include "win32/testing.h"

namespace {

class TransportTest : public DriverTest {
 protected:
  std::shared_ptr<ntos::usb::Function> MakeFunction() override { return device_; }

  // Started and open, the poll paused so that each step is the test's own.
  void OpenPaused() {
    AddAndStart();
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    PausePolling(fdo_);
  }
  std::string Ring() {
    std::vector<UCHAR> got(ext()->RxCount);
    got.resize(RxBufferGet(fdo_, got.data(), static_cast<ULONG>(got.size())));
    return std::string(got.begin(), got.end());
  }
  static std::string Expected(std::size_t from, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(ScriptedFunction::Pattern(from + i));
    return s;
  }
  void SetWriteTimeouts(ULONG multiplier, ULONG constant) {
    SERIAL_TIMEOUTS t{0, 0, 0, multiplier, constant};
    ASSERT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_TIMEOUTS, &t, sizeof t, 0).status, STATUS_SUCCESS);
  }
  std::vector<ULONG> BulkTransfers() {
    std::vector<ULONG> sizes;
    for (const auto& r : node_->TransferLog())
      if (r.function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) sizes.push_back(r.requested);
    return sizes;
  }

  std::shared_ptr<ScriptedFunction> device_ = std::make_shared<ScriptedFunction>();
};

// Moves the tick clock until `done` holds (each step wakes waits that watch the clock).
template <class Pred>
bool AdvanceUntil(Pred done, DWORD step_ms = 100) {
  for (int i = 0; i < 500 && !done(); ++i) {
    win32::testing::AdvanceTicks(step_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace

// One table of poll steps: the count answer, what was pending before, the ring's free space,
// and what the step must do.
TEST_F(TransportTest, PollStepFollowsCountAnswers) {
  struct Case {
    const char* what;
    USHORT pending_before;
    ULONG ring_fill;  // bytes already in the 4096-byte ring
    std::uint16_t count;
    std::vector<std::uint16_t> fetched;
    USHORT pending_after;
    bool error;
  };
  const Case cases[] = {
      {"count 300, 256 free", 0, 4096 - 256, 300, {256}, 44, false},
      {"nothing held", 0, 0, 0, {}, 0, false},
      {"error mark, nothing pending", 0, 0, 0xFFFF, {}, 0, true},
      {"error mark ignored while bytes pending", 44, 0, 0xFFFF, {44}, 0, false},
      {"count 0 drops the pending count", 44, 0, 0, {}, 0, false},
      {"ring full: nothing fetched", 0, 4096, 10, {}, 10, false},
  };
  OpenPaused();
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ULONG purge = SERIAL_PURGE_RXCLEAR;
    ASSERT_EQ(file_->Ioctl(IOCTL_SERIAL_PURGE, &purge, 4, 0).status, STATUS_SUCCESS);
    std::vector<UCHAR> fill(c.ring_fill, 'x');
    if (!fill.empty()) {
      ASSERT_GT(RxBufferPut(fdo_, fill.data(), static_cast<USHORT>(fill.size())), 0);
    }
    ext()->DevicePending = c.pending_before;
    const size_t requests_before = device_->DataRequests().size();
    device_->QueueCounts({c.count});
    PollStep(fdo_);
    auto requests = device_->DataRequests();
    std::vector<std::uint16_t> fetched(requests.begin() + requests_before, requests.end());
    EXPECT_EQ(fetched, c.fetched);
    EXPECT_EQ(ext()->DevicePending, c.pending_after);
    EXPECT_EQ(ext()->DeviceError != FALSE, c.error);
    std::string ring = Ring();
    std::size_t got = 0;
    for (auto n : c.fetched) got += n;
    EXPECT_EQ(ring, std::string(c.ring_fill, 'x') + Expected(sent, got));
    sent += got;
    ext()->DeviceError = FALSE;
  }
  // After 300 with 256 free, the next step asks the count again before fetching the rest.
  ext()->DevicePending = 0;
  device_->QueueCounts({300});
  std::vector<UCHAR> fill(4096 - 256, 'x');
  RxBufferPut(fdo_, fill.data(), static_cast<USHORT>(fill.size()));
  PollStep(fdo_);
  Ring();
  device_->QueueCounts({44});
  PollStep(fdo_);
  auto requests = device_->DataRequests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2], 256);
  EXPECT_EQ(requests.back(), 44);
  EXPECT_EQ(ext()->DevicePending, 0);
}

TEST_F(TransportTest, ShortDataAnswerAppendsOnlyWhatArrived) {
  OpenPaused();
  device_->QueueCounts({30});
  node_->ShortenNext(2, 12);  // the 2-byte count answer stays whole; the data carries 12 of 30
  PollStep(fdo_);
  EXPECT_EQ(Ring(), Expected(0, 12));
  EXPECT_EQ(ext()->DevicePending, 18);
  EXPECT_FALSE(ext()->DeviceError);
}

// A data answer that comes back after the 5-second limit is not trusted: nothing is appended
// and the poll stops with DeviceError until a purge or a resume.
TEST_F(TransportTest, DataRequestPastTheLimitAppendsNothing) {
  OpenPaused();
  device_->QueueCounts({8});
  device_->HoldNextData();
  std::thread step([&] { PollStep(fdo_); });
  for (int i = 0; i < 1000 && !device_->DataHeld(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(device_->DataHeld());
  win32::testing::AdvanceTicks(5100);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  device_->ReleaseData();
  step.join();
  EXPECT_EQ(ext()->RxCount, 0u);
  EXPECT_TRUE(ext()->DeviceError);
  EXPECT_EQ(ext()->DevicePending, 8);
}

TEST_F(TransportTest, LongWriteGoesOutIn4096ByteTransfers) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  std::vector<std::uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  auto r = file_->Write(data.data(), static_cast<ULONG>(data.size()));
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.information, 10000u);
  EXPECT_EQ(r.boost, 1);
  EXPECT_EQ(BulkTransfers(), (std::vector<ULONG>{4096, 4096, 1808}));
  EXPECT_EQ(device_->BulkBytes(), data);
  EXPECT_EQ(file_->Write(data.data(), 0).information, 0u);
  EXPECT_EQ(BulkTransfers().size(), 3u);  // a zero-length write sends nothing
}

TEST_F(TransportTest, WriteBudgetBelow200msTimesOutAtOnce) {
  struct Case {
    ULONG multiplier, constant;
  };
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  for (Case c : {Case{0, 150}, Case{1, 0}, Case{5, 199}}) {
    SCOPED_TRACE(testing::Message() << c.multiplier << "/" << c.constant);
    SetWriteTimeouts(c.multiplier, c.constant);
    auto r = file_->Write("PWR?\r", 5);
    EXPECT_EQ(r.status, STATUS_TIMEOUT);
    EXPECT_EQ(r.information, 0u);
  }
  EXPECT_TRUE(BulkTransfers().empty());
  SetWriteTimeouts(1, 200);  // 200 ms left: the transfer starts
  EXPECT_EQ(file_->Write("PWR?\r", 5).status, STATUS_SUCCESS);
}

TEST_F(TransportTest, SilentDeviceWriteEndsWhenItsBudgetIsSpent) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PausePolling(fdo_);
  node_->SetAnswering(false);
  auto w = file_->StartWrite("MUTE ON\r", 8);  // default budget: 10 s
  ASSERT_TRUE(AdvanceUntil([&] { return node_->PendingUrbs() > 0; }, 0));
  win32::testing::AdvanceTicks(9000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(w->Done());
  ASSERT_TRUE(AdvanceUntil([&] { return w->Done(); }));
  w->Wait();
  EXPECT_EQ(w->result().status, STATUS_TIMEOUT);
  EXPECT_EQ(w->result().information, 0u);
  EXPECT_EQ(node_->PendingUrbs(), 0u);
  node_->SetAnswering(true);
}

// Our addition: the issuer may cancel a write in flight. The transfer is cancelled and the
// write ends at once, without waiting for the device; the pipe reset that a cancelled transfer
// needs goes out ahead of the next write's transfer.
TEST_F(TransportTest, CancelledWriteEndsAtOnceAndTheNextWriteResetsThePipe) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PausePolling(fdo_);
  node_->SetAnswering(false);
  auto w = file_->StartWrite("MUTE ON\r", 8);
  ASSERT_TRUE(Within(5000, [&] { return node_->PendingUrbs() > 0; }));
  EXPECT_TRUE(w->Cancel());
  ASSERT_TRUE(Ends(*w, "the cancelled write"));  // the tick clock does not move
  EXPECT_EQ(w->result().status, STATUS_CANCELLED);
  EXPECT_EQ(w->result().information, 0u);
  EXPECT_EQ(node_->PendingUrbs(), 0u);

  node_->SetAnswering(true);
  const size_t before = node_->TransferLog().size();
  auto next = file_->StartWrite("PWR?\r", 5);
  ASSERT_TRUE(Ends(*next, "the next write"));
  EXPECT_EQ(next->result().status, STATUS_SUCCESS);
  auto log = node_->TransferLog();
  ASSERT_EQ(log.size(), before + 2);
  EXPECT_EQ(log[before].function, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
  EXPECT_EQ(log[before + 1].function, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
  const auto bytes = device_->BulkBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "PWR?\r");
}

// A close (or any stop of the write service) ends a write stuck on a silent device without
// waiting for a pipe reset the device would not answer either.
TEST_F(TransportTest, CloseWithAWriteStuckOnASilentDeviceReturnsAtOnce) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PausePolling(fdo_);
  node_->SetAnswering(false);
  auto w = file_->StartWrite("MUTE ON\r", 8);
  ASSERT_TRUE(Within(5000, [&] { return node_->PendingUrbs() > 0; }));
  std::atomic<bool> closed{false};
  std::thread closing([&] {
    file_->Close();
    closed = true;
  });
  const bool in_time = Within(3000, [&] { return closed.load(); });
  EXPECT_TRUE(in_time) << "the close waited for the device";
  node_->SetAnswering(true);  // lets a close that waits for a reset finish
  closing.join();
  ASSERT_TRUE(Ends(*w, "the write"));
  EXPECT_EQ(w->result().status, STATUS_CANCELLED);
  EXPECT_EQ(node_->PendingUrbs(), 0u);
}

TEST_F(TransportTest, ConfigurationWithoutBulkOutFailsTheStart) {
  device_->DropBulkOut();
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  EXPECT_EQ(node_->Start(), STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_FALSE(ext()->Started);
  EXPECT_EQ(ext()->BulkOutPipe, nullptr);
  EXPECT_TRUE(ntos::testing::LivePoolBlocks(POOL_TAG).empty())
      << ntos::testing::DescribePool(ntos::testing::LivePoolBlocks(POOL_TAG));
}
