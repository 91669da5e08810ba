// Races of the request services with stop, close, set-wait-mask, cancellation and removal:
// bounded stress loops, and fixtures that hold one side of a race still where the fault needs it.
#include <atomic>
#include <thread>
#include <vector>

#include "driver_fixture.h"
#include "win32/testing.h"

namespace ntos {
// The IRP behind a request, for tests that watch its cancellation.
struct IoRequestAccess {
  static PIRP Irp(const IoRequest& request) { return request.irp_; }
};
}  // namespace ntos

namespace {

constexpr ULONG kRxChar = SERIAL_EV_RXCHAR;

class RaceTest : public DriverTest {
 protected:
  std::chrono::seconds TimeLimit() override { return std::chrono::seconds(60); }

  void SetTimeouts(SERIAL_TIMEOUTS t) {
    ASSERT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_TIMEOUTS, &t, sizeof t, 0).status, STATUS_SUCCESS);
  }
  // Requests in a service queue, counted under its lock.
  unsigned Queued(LIST_ENTRY& queue, KSPIN_LOCK& lock) {
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
    unsigned n = 0;
    for (PLIST_ENTRY e = queue.Flink; e != &queue; e = e->Flink) ++n;
    KeReleaseSpinLock(&lock, old);
    return n;
  }
};

// A write that passed its dispatch check just before a stop must not start the write service
// again on the stopped device (its pipe is freed by the stop).
TEST_F(RaceTest, StopAndStartWithWritesInFlight) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<unsigned> unfinished{0};
  std::thread writer([&] {
    while (!stop.load()) {
      auto w = file_->StartWrite("PWR?\r", 5);
      if (!Within(10000, [&] { return w->Done(); })) {
        ++unfinished;
        return;
      }
    }
  });
  unsigned restarted = 0;
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(node_->Stop(), STATUS_SUCCESS);
    bool running = false;
    for (int look = 0; look < 10 && !running; ++look) {
      running = !ReadShared(ext()->WriteThreadStopped);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    restarted += running;
    ASSERT_EQ(node_->Start(), STATUS_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  writer.join();
  EXPECT_EQ(restarted, 0u) << "rounds in which a write service ran on the stopped device";
  EXPECT_EQ(unfinished.load(), 0u);
  EXPECT_EQ(file_->Write("PWR?\r", 5).status, STATUS_SUCCESS);
}

// The drain of a stopped service must not end at a request whose cancel routine is under way:
// the requests behind it would stay in the queue for good. The test holds the read queue's lock
// while a cancel and a close's drain both head for it; whichever gets it first, every request
// ends and the queue is left empty.
TEST_F(RaceTest, DrainPassesOverARequestBeingCancelled) {
  AddAndStart();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    SetTimeouts({0, 0, 60000, 0, 0});
    auto served = file_->StartRead(8);
    ASSERT_TRUE(Within(5000, [&] { return Queued(ext()->ReadQueue, ext()->ReadQueueLock) == 0; }));
    auto a = file_->StartRead(8);
    auto b = file_->StartRead(8);
    ASSERT_EQ(Queued(ext()->ReadQueue, ext()->ReadQueueLock), 2u);

    std::atomic<int> holding{0};
    std::thread holder([&] {
      KIRQL old = KeAcquireSpinLockRaiseToDpc(&ext()->ReadQueueLock);
      holding = 1;
      while (holding.load() == 1) std::this_thread::yield();
      KeReleaseSpinLock(&ext()->ReadQueueLock, old);
    });
    ASSERT_TRUE(Within(5000, [&] { return holding.load() == 1; }));
    PIRP irp_a = ntos::IoRequestAccess::Irp(*a);
    std::thread cancelling([&] { a->Cancel(); });
    // The cancel routine has been taken from the IRP: it is on its way to the queue's lock.
    ASSERT_TRUE(Within(5000, [&] {
      return __atomic_load_n(&irp_a->CancelRoutine, __ATOMIC_SEQ_CST) == nullptr;
    }));
    std::thread closing([&] { file_->Close(); });
    // The read service has been told to stop; its drain follows the served read's end.
    ASSERT_TRUE(Within(5000, [&] { return KeReadStateEvent(&ext()->ReadStopEvent) != 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    holding = 2;
    holder.join();
    cancelling.join();
    const bool b_ended = Ends(*b, "the read queued behind the cancelled one");
    closing.join();
    ASSERT_TRUE(Ends(*served, "the served read") && Ends(*a, "the cancelled read") && b_ended);
    EXPECT_EQ(a->result().status, STATUS_CANCELLED);
    EXPECT_EQ(b->result().status, STATUS_CANCELLED);
    EXPECT_EQ(ReadShared(ext()->PendingReadCount), 0u);
    EXPECT_EQ(Queued(ext()->ReadQueue, ext()->ReadQueueLock), 0u);
    file_.reset();
  }
}

// Issuers cancel their reads and waits while the same port ends its waits (set-wait-mask) and
// closes. Every request ends, the read count comes back to zero and the queues stay sound.
TEST_F(RaceTest, CancelRacesCloseAndSetWaitMask) {
  AddAndStart();
  unsigned lost = 0;
  for (int round = 0; round < 150 && lost == 0; ++round) {
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    SetTimeouts({0, 0, 60000, 0, 0});
    ASSERT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_WAIT_MASK, &kRxChar, 4, 0).status, STATUS_SUCCESS);
    std::vector<std::unique_ptr<ntos::IoRequest>> requests;
    for (int i = 0; i < 3; ++i) requests.push_back(file_->StartRead(4));
    for (int i = 0; i < 2; ++i) requests.push_back(file_->StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4));
    std::thread cancelling([&] {
      for (size_t i = 0; i < requests.size(); ++i) {
        requests[(i * 2 + round) % requests.size()]->Cancel();
        if (round % 4 == 0) std::this_thread::yield();
      }
    });
    if (round % 2 == 0) {
      EXPECT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_WAIT_MASK, &kRxChar, 4, 0).status, STATUS_SUCCESS);
    }
    file_->Close();
    cancelling.join();
    for (auto& r : requests) {
      if (!Ends(*r, "a read or wait")) {
        ++lost;
        continue;
      }
      const NTSTATUS status = r->result().status;
      EXPECT_TRUE(status == STATUS_CANCELLED || status == STATUS_SUCCESS) << std::hex << status;
      EXPECT_EQ(r->result().information, 0u);
    }
    EXPECT_EQ(ReadShared(ext()->PendingReadCount), 0u) << "round " << round;
    EXPECT_EQ(Queued(ext()->ReadQueue, ext()->ReadQueueLock), 0u);
    EXPECT_EQ(Queued(ext()->WaitQueue, ext()->WaitQueueLock), 0u);
    file_.reset();
  }
  EXPECT_EQ(lost, 0u);
}

// Every service thread has ended (not only signalled its end) when the close returns, so the
// driver can be unloaded straight after.
// A wait ended right after it was issued, most rounds before the wait service has taken it
// from its queue (a set-wait-mask stops the service; the next wait starts it again), ends as an
// outstanding wait does: success, no event. Only a wait queued behind it is cancelled.
TEST_F(RaceTest, AWaitEndedAsSoonAsIssuedEndsWithoutEvent) {
  AddAndStart();
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    ASSERT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_WAIT_MASK, &kRxChar, 4, 0).status, STATUS_SUCCESS);
    for (const bool close : {false, false, true}) {
      auto first = file_->StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
      auto behind = round % 2 ? file_->StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4) : nullptr;
      if (close) {
        EXPECT_EQ(file_->Close(), STATUS_SUCCESS);
      } else {
        EXPECT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_WAIT_MASK, &kRxChar, 4, 0).status, STATUS_SUCCESS);
      }
      // Both return once the waits have ended.
      ASSERT_TRUE(first->Wait(0) && (!behind || behind->Wait(0))) << "round " << round;
      EXPECT_EQ(first->result().status, STATUS_SUCCESS) << "round " << round << (close ? " close" : "");
      EXPECT_EQ(first->result().information, 0u);
      if (behind) {
        EXPECT_EQ(behind->result().status, STATUS_CANCELLED) << "round " << round;
      }
    }
    EXPECT_EQ(Queued(ext()->WaitQueue, ext()->WaitQueueLock), 0u);
    file_.reset();
  }
}

TEST_F(RaceTest, NoServiceThreadOutlivesTheClose) {
  AddAndStart();
  const unsigned base = ntos::testing::RunningSystemThreads();  // the poll thread
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    file_->Close();
    ASSERT_EQ(ntos::testing::RunningSystemThreads(), base) << "round " << round;
    file_.reset();
  }
}

// The device is pulled out while a read is served, another is queued, a write is stuck on the
// bus and a wait is outstanding: each ends at once, without the clock moving, and the device
// goes. A new device then works.
TEST_F(RaceTest, UnplugWithReadWriteAndWaitOutstanding) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    AddAndStart();
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    SetTimeouts({0, 0, 60000, 0, 0});
    ASSERT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_WAIT_MASK, &kRxChar, 4, 0).status, STATUS_SUCCESS);
    node_->SetAnswering(false);
    auto served = file_->StartRead(8);
    auto queued = file_->StartRead(8);
    auto wait = file_->StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
    auto write = file_->StartWrite("MUTE ON\r", 8);
    ASSERT_TRUE(Within(5000, [&] {
      for (USHORT f : node_->PendingUrbFunctions())
        if (f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) return true;
      return false;
    }));
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(round));
    std::atomic<bool> gone{false};
    std::thread unplug([&] {
      EXPECT_EQ(node_->Unplug(), STATUS_SUCCESS);
      gone = true;
    });
    const bool in_time = Within(5000, [&] { return gone.load(); });
    EXPECT_TRUE(in_time) << "the removal waited";
    if (!in_time) node_->SetAnswering(true);
    unplug.join();
    ASSERT_TRUE(Ends(*served, "the served read") && Ends(*queued, "the queued read") &&
                Ends(*wait, "the wait") && Ends(*write, "the write"));
    EXPECT_EQ(served->result().status, STATUS_CANCELLED);
    EXPECT_EQ(queued->result().status, STATUS_CANCELLED);
    EXPECT_EQ(wait->result().information, 0u);
    EXPECT_FALSE(NT_SUCCESS(write->result().status));
    EXPECT_EQ(node_->top(), node_->pdo());
    EXPECT_EQ(file_->Read(1).status, STATUS_DELETE_PENDING);
    EXPECT_EQ(file_->Close(), STATUS_DELETE_PENDING);
    file_.reset();
    EXPECT_TRUE(ntos::testing::LivePoolBlocks(POOL_TAG).empty())
        << ntos::testing::DescribePool(ntos::testing::LivePoolBlocks(POOL_TAG));
    // Plugged in again (a new device node): the port works.
    node_ = std::make_unique<ntos::DeviceNode>(MakeFunction());
    fdo_ = nullptr;
  }
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  EXPECT_EQ(file_->Write("PWR?\r", 5).status, STATUS_SUCCESS);
}

// A wait-wake request held by the bus keeps a count in the driver; the removal cancels it
// instead of waiting for a wake that will not come.
TEST_F(RaceTest, RemovalCancelsAHeldWaitWake) {
  AddAndStart();
  ASSERT_EQ(node_->SetPower(PowerSystemSleeping1), STATUS_SUCCESS);
  node_->StartWaitWake(PowerSystemSleeping1);
  ASSERT_TRUE(Within(5000, [&] { return ReadShared(ext()->WaitWakeArmed) != FALSE; }));
  std::atomic<bool> removed{false};
  std::thread removing([&] {
    EXPECT_EQ(node_->Remove(), STATUS_SUCCESS);
    removed = true;
  });
  const bool in_time = Within(5000, [&] { return removed.load(); });
  EXPECT_TRUE(in_time) << "the removal waited for the wait-wake request";
  if (!in_time) node_->SignalWake();
  removing.join();
  EXPECT_EQ(node_->WaitWakeResult(), in_time ? STATUS_CANCELLED : STATUS_SUCCESS);
  EXPECT_EQ(node_->top(), node_->pdo());
}

}  // namespace
