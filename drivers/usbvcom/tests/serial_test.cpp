// The serial port as an application sees it: read time-outs, the receive ring, control
// requests and their sizes, event waits, and requests around the services' lifetime.
#include <thread>

#include "driver_fixture.h"
#include "win32/testing.h"

namespace {

class SerialTest : public DriverTest {
 protected:
  // Started and open with the poll paused: the ring holds only what the test puts there.
  void OpenQuiet() {
    AddAndStart();
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    // The poll is paused only after the port is open. From then on, the ring holds only what Put
    // adds.
    PausePolling(fdo_);
  }
  void Put(const std::string& bytes) {
    // The length is narrowed to USHORT, so this helper suits strings shorter than 64 KiB.
    RxBufferPut(fdo_, reinterpret_cast<const UCHAR*>(bytes.data()), static_cast<USHORT>(bytes.size()));
  }
  void SetTimeouts(SERIAL_TIMEOUTS t) {
    ASSERT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_TIMEOUTS, &t, sizeof t, 0).status, STATUS_SUCCESS);
  }
  // Returns 0 when the reply is not exactly 4 bytes; the status is still checked.
  ULONG GetUlong(ULONG code) {
    auto r = file_->Ioctl(code, nullptr, 0, 4);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    ULONG v = 0;
    if (r.output.size() == 4) std::memcpy(&v, r.output.data(), 4);
    return v;
  }
  // The read thread counts a read as gone just after completing it.
  bool NoReadPending() {
    // Polls for up to 1000 instead of checking once, to cover that gap after completion.
    return Within(1000, [&] { return ReadShared(ext()->PendingReadCount) == 0; });
  }
  // For requests that take no input and return no output.
  NTSTATUS Simple(ULONG code) { return file_->Ioctl(code, nullptr, 0, 0).status; }
  static std::string Text(const ntos::IoResult& r) { return std::string(r.output.begin(), r.output.end()); }
};

// MAXULONG, used here as ReadIntervalTimeout.
constexpr ULONG kMax = 0xFFFFFFFFu;

// Reads that end without the tick clock moving (the total time-out ones end within a real
// 100 ms or less).
TEST_F(SerialTest, ReadTimeoutRules) {
  // t is laid out as SERIAL_TIMEOUTS: interval, read multiplier, read constant, write multiplier,
  // write constant.
  struct Case {
    const char* what;
    SERIAL_TIMEOUTS t;
    std::string held;
    ULONG length;
    NTSTATUS status;
    std::string got;
  };
  // A read for more than is held, with a total time-out set, returns the held bytes with
  // STATUS_TIMEOUT. The last row holds 12 bytes for a 10-byte read, so it succeeds and leaves "xy"
  // in the ring.
  const Case cases[] = {
      {"defaults, empty ring", {0, 0, 0, 0, 0}, "", 10, STATUS_TIMEOUT, ""},
      {"defaults, 3 bytes held", {0, 0, 0, 0, 0}, "abc", 10, STATUS_SUCCESS, "abc"},
      {"MAXULONG interval: no waiting", {kMax, 0, 0, 0, 0}, "", 10, STATUS_TIMEOUT, ""},
      {"multiplier only: first tick ends it", {0, 10, 0, 0, 0}, "", 10, STATUS_TIMEOUT, ""},
      {"multiplier only, some held", {0, 10, 0, 0, 0}, "abcd", 10, STATUS_TIMEOUT, "abcd"},
      {"Corvane's 100/100/100", {100, 100, 100, 0, 0}, "abcd", 10, STATUS_TIMEOUT, "abcd"},
      {"enough held", {100, 100, 100, 0, 0}, "0123456789xy", 10, STATUS_SUCCESS, "0123456789"},
  };
  OpenQuiet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ULONG purge = SERIAL_PURGE_RXCLEAR;
    // Empties the ring before each case, so leftovers such as "xy" do not reach the next read.
    file_->Ioctl(IOCTL_SERIAL_PURGE, &purge, 4, 0);
    SetTimeouts(c.t);
    Put(c.held);
    auto r = file_->StartRead(c.length);
    ASSERT_TRUE(r->Wait(2000));
    EXPECT_EQ(r->result().status, c.status);
    EXPECT_EQ(r->result().information, c.got.size());
    EXPECT_EQ(Text(r->result()), c.got);
    // Completed reads carry a priority boost of 1, while the control requests below carry 0.
    EXPECT_EQ(r->result().boost, 1);
  }
}

TEST_F(SerialTest, IntervalOnlyReadWaitsOnceForTheInterval) {
  OpenQuiet();
  SetTimeouts({100, 0, 0, 0, 0});
  auto empty = file_->StartRead(10);
  // After 20 ms of real time with the tick clock still, the read is pending. The interval is
  // counted on the tick clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(empty->Done());
  // 150 ticks passes the 100 ms interval, and the empty read ends with a time-out.
  win32::testing::AdvanceTicks(150);
  ASSERT_TRUE(empty->Wait(2000));
  EXPECT_EQ(empty->result().status, STATUS_TIMEOUT);
  EXPECT_EQ(empty->result().information, 0u);

  auto filled = file_->StartRead(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Bytes arrive before the interval expires. Once it expires, the read returns them with success,
  // even though it is 7 bytes short of 10.
  Put("xyz");
  win32::testing::AdvanceTicks(150);
  ASSERT_TRUE(filled->Wait(2000));
  EXPECT_EQ(filled->result().status, STATUS_SUCCESS);
  EXPECT_EQ(Text(filled->result()), "xyz");
}

// The total time-out is counted in 5 ms timer ticks, so these run in real time.
TEST_F(SerialTest, TotalTimeoutConstant1000) {
  OpenQuiet();
  SetTimeouts({0, 0, 1000, 0, 0});
  auto start = std::chrono::steady_clock::now();
  auto partial = file_->StartRead(10);
  Put("abcd");
  ASSERT_TRUE(partial->Wait(5000));
  // The read must have waited for the 1000 ms constant. The 900 ms bound leaves slack for tick
  // granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(partial->result().status, STATUS_TIMEOUT);
  EXPECT_EQ(Text(partial->result()), "abcd");

  start = std::chrono::steady_clock::now();
  auto whole = file_->StartRead(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // No bytes have been put yet, so after 300 ms the read is still open.
  EXPECT_FALSE(whole->Done());
  Put("0123456789");
  ASSERT_TRUE(whole->Wait(5000));
  // The 10 bytes fill the request, which ends it before the constant expires, with success.
  EXPECT_EQ(whole->result().status, STATUS_SUCCESS);
  EXPECT_EQ(Text(whole->result()), "0123456789");
}

TEST_F(SerialTest, ReadsAreAnsweredInArrivalOrder) {
  OpenQuiet();
  SetTimeouts({0, 0, 3000, 0, 0});
  auto a = file_->StartRead(4);
  auto b = file_->StartRead(4);
  Put("x");
  auto c = file_->StartRead(1);  // could be served from the ring, but two reads are ahead
  EXPECT_FALSE(c->Done());
  Put("abc");
  ASSERT_TRUE(a->Wait(5000));
  Put("defg");
  ASSERT_TRUE(b->Wait(5000));
  Put("h");
  ASSERT_TRUE(c->Wait(5000));
  // 'x' was already in the ring when a was queued, so a takes it first and then "abc".
  EXPECT_EQ(Text(a->result()), "xabc");
  EXPECT_EQ(Text(b->result()), "defg");
  EXPECT_EQ(Text(c->result()), "h");
  EXPECT_TRUE(NoReadPending());
}

TEST_F(SerialTest, RingWrapsAndDropsWhatDoesNotFit) {
  // With this registry value, the ring holds 16 bytes.
  ntos::testing::RegistrySetDword(key_, u"RecieveBufferSize", 16);
  AddAndStart();
  const std::string ten = "0123456789";
  // While the port is closed, the put stores nothing and returns 0.
  EXPECT_EQ(RxBufferPut(fdo_, reinterpret_cast<const UCHAR*>(ten.data()), 10), 0);  // closed
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PausePolling(fdo_);
  EXPECT_EQ(RxBufferPut(fdo_, reinterpret_cast<const UCHAR*>(ten.data()), 10), 10);
  UCHAR sink[10];
  EXPECT_EQ(RxBufferGet(fdo_, sink, 10), 10u);
  const std::string next = "ABCDEFGHIJ";
  EXPECT_EQ(RxBufferPut(fdo_, reinterpret_cast<const UCHAR*>(next.data()), 10), 10);
  // First put: write index 10. Get: read index 10, count 0. Second put: 6 bytes fill slots 10 to
  // 15 and 4 wrap to slots 0 to 3. That leaves write index 4, read index 10 and count 10.
  EXPECT_EQ(ext()->RxWriteIndex, 4u);
  EXPECT_EQ(ext()->RxReadIndex, 10u);
  EXPECT_EQ(ext()->RxCount, 10u);
  EXPECT_EQ(Text(file_->Read(10)), next);

  const std::string twenty(20, 'z');
  // 20 bytes exceed the 16-byte ring. The put returns -1 and stores none of them, so the count
  // stays 0.
  EXPECT_EQ(RxBufferPut(fdo_, reinterpret_cast<const UCHAR*>(twenty.data()), 20), -1);
  EXPECT_EQ(ext()->RxCount, 0u);
}

TEST_F(SerialTest, ControlRequestSizes) {
  struct Case {
    const char* what;
    ULONG code;
    ULONG in, out;
    NTSTATUS status;
    ULONG_PTR information;
  };
  // SERIAL_TIMEOUTS is 20 bytes. Set is refused with 16 or 24 bytes in, and get reports 20 with a
  // 24-byte buffer. Line control is set with 3 bytes elsewhere, so 4 is refused here. The two raw
  // codes at the end are refused as unsupported.
  const Case cases[] = {
      {"set timeouts, 16 in", IOCTL_SERIAL_SET_TIMEOUTS, 16, 0, STATUS_INVALID_PARAMETER, 0},
      {"set timeouts, 24 in", IOCTL_SERIAL_SET_TIMEOUTS, 24, 0, STATUS_INVALID_PARAMETER, 0},
      {"get timeouts, 24 out", IOCTL_SERIAL_GET_TIMEOUTS, 0, 24, STATUS_SUCCESS, 20},
      {"get timeouts, 19 out", IOCTL_SERIAL_GET_TIMEOUTS, 0, 19, STATUS_BUFFER_TOO_SMALL, 0},
      {"set baud, 4 in", IOCTL_SERIAL_SET_BAUD_RATE, 4, 0, STATUS_SUCCESS, 0},
      {"set baud, 2 in", IOCTL_SERIAL_SET_BAUD_RATE, 2, 0, STATUS_INVALID_PARAMETER, 0},
      {"set queue size, 8 in", IOCTL_SERIAL_SET_QUEUE_SIZE, 8, 0, STATUS_SUCCESS, 0},
      {"set line control, 4 in", IOCTL_SERIAL_SET_LINE_CONTROL, 4, 0, STATUS_INVALID_PARAMETER, 0},
      {"get line control, 3 out", IOCTL_SERIAL_GET_LINE_CONTROL, 0, 3, STATUS_SUCCESS, 3},
      {"get chars, 5 out", IOCTL_SERIAL_GET_CHARS, 0, 5, STATUS_BUFFER_TOO_SMALL, 0},
      {"set handflow, 12 in", IOCTL_SERIAL_SET_HANDFLOW, 12, 0, STATUS_INVALID_PARAMETER, 0},
      {"get commstatus, 20 out", IOCTL_SERIAL_GET_COMMSTATUS, 0, 20, STATUS_SUCCESS, 20},
      {"get properties, 63 out", IOCTL_SERIAL_GET_PROPERTIES, 0, 63, STATUS_BUFFER_TOO_SMALL, 0},
      {"config size", IOCTL_SERIAL_CONFIG_SIZE, 0, 4, STATUS_SUCCESS, 4},
      {"purge, 2 in", IOCTL_SERIAL_PURGE, 2, 0, STATUS_INVALID_PARAMETER, 0},
      {"set wait mask, 8 in", IOCTL_SERIAL_SET_WAIT_MASK, 8, 0, STATUS_INVALID_PARAMETER, 0},
      {"wait with a 2-byte buffer", IOCTL_SERIAL_WAIT_ON_MASK, 0, 2, STATUS_BUFFER_TOO_SMALL, 0},
      {"break on", CTL_CODE(FILE_DEVICE_SERIAL_PORT, 4, METHOD_BUFFERED, FILE_ANY_ACCESS), 0, 0,
       STATUS_NOT_SUPPORTED, 0},
      {"reset device", CTL_CODE(FILE_DEVICE_SERIAL_PORT, 11, METHOD_BUFFERED, FILE_ANY_ACCESS), 0,
       0, STATUS_NOT_SUPPORTED, 0},
  };
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  std::vector<std::uint8_t> input(64, 0);
  // The remaining input bytes are zero, so a 4-byte baud input reads as 128.
  input[0] = 0x80;  // a baud rate of 128 where one is taken
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = file_->Ioctl(c.code, input.data(), c.in, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.information, c.information);
    // No control request carries a priority boost.
    EXPECT_EQ(r.boost, 0);
  }
}

TEST_F(SerialTest, SettingsAreStoredAndReported) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  const ULONG baud = 115200;
  file_->Ioctl(IOCTL_SERIAL_SET_BAUD_RATE, &baud, 4, 0);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_BAUD_RATE), 115200u);
  const SERIAL_TIMEOUTS t{100, 100, 100, 0, 5000};
  file_->Ioctl(IOCTL_SERIAL_SET_TIMEOUTS, &t, sizeof t, 0);
  auto got = file_->Ioctl(IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, 20);
  ASSERT_EQ(got.output.size(), 20u);
  // Compares the whole 20-byte structure as it was set.
  EXPECT_EQ(std::memcmp(got.output.data(), &t, 20), 0);
  // Fields in order: StopBits, Parity, WordLength, so the word length is 7.
  const SERIAL_LINE_CONTROL lc{2, 1, 7};
  file_->Ioctl(IOCTL_SERIAL_SET_LINE_CONTROL, &lc, 3, 0);
  EXPECT_EQ(ext()->LineControl.WordLength, 7);
  const SERIAL_CHARS chars{1, 2, 3, 4, 5, 6};
  file_->Ioctl(IOCTL_SERIAL_SET_CHARS, &chars, 6, 0);
  EXPECT_EQ(file_->Ioctl(IOCTL_SERIAL_GET_CHARS, nullptr, 0, 6).output,
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  // Fields in order: ControlHandShake, FlowReplace, XonLimit, XoffLimit, so XoffLimit is 20.
  const SERIAL_HANDFLOW hf{0, 0, 10, 20};
  file_->Ioctl(IOCTL_SERIAL_SET_HANDFLOW, &hf, 16, 0);
  EXPECT_EQ(ext()->HandFlow.XoffLimit, 20);
  const SERIAL_QUEUE_SIZE qs{4096, 4096};
  file_->Ioctl(IOCTL_SERIAL_SET_QUEUE_SIZE, &qs, 8, 0);
  EXPECT_EQ(ext()->QueueSize.InSize, 4096u);
  EXPECT_EQ(ext()->RxBufferSize, 4096u);  // no buffer changes size
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_MODEMSTATUS), 0u);

  // DTR and RTS, one after the other.
  struct Step {
    ULONG code;
    ULONG state;
  };
  // DTR is bit 1 and RTS is bit 2. Set DTR gives 1, set RTS gives 3, clear DTR gives 2, set DTR
  // gives 3, and clear RTS gives 1.
  for (Step s : {Step{IOCTL_SERIAL_SET_DTR, 1}, Step{IOCTL_SERIAL_SET_RTS, 3},
                 Step{IOCTL_SERIAL_CLR_DTR, 2}, Step{IOCTL_SERIAL_SET_DTR, 3},
                 Step{IOCTL_SERIAL_CLR_RTS, 1}}) {
    EXPECT_EQ(Simple(s.code), STATUS_SUCCESS);
    EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_DTRRTS), s.state);
  }
}

TEST_F(SerialTest, CommPropertiesFieldByField) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  auto r = file_->Ioctl(IOCTL_SERIAL_GET_PROPERTIES, nullptr, 0, 80);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  // The 80-byte buffer is larger than needed; information reports the 64 bytes written.
  ASSERT_EQ(r.information, 64u);
  SERIAL_COMMPROP p;
  std::memcpy(&p, r.output.data(), sizeof p);
  EXPECT_EQ(p.PacketLength, 64);
  EXPECT_EQ(p.PacketVersion, 2);
  EXPECT_EQ(p.ServiceMask, 1u);
  EXPECT_EQ(p.Reserved1, 0u);
  EXPECT_EQ(p.MaxTxQueue, 0u);
  EXPECT_EQ(p.MaxRxQueue, 0u);
  EXPECT_EQ(p.MaxBaud, 0x10000000u);
  EXPECT_EQ(p.ProvSubType, 1u);
  EXPECT_EQ(p.ProvCapabilities, 0u);
  EXPECT_EQ(p.SettableParams, 2u);
  EXPECT_EQ(p.SettableBaud, 0x10000000u);
  EXPECT_EQ(p.SettableData, 0x000F);
  EXPECT_EQ(p.SettableStopParity, 0x1F07);
  EXPECT_EQ(p.CurrentTxQueue, 0u);
  // Matches RxBufferSize, which reads 4096 in SettingsAreStoredAndReported.
  EXPECT_EQ(p.CurrentRxQueue, 4096u);
  EXPECT_EQ(p.ProvSpec1, 0u);
  EXPECT_EQ(p.ProvSpec2, 0u);
  EXPECT_EQ(p.ProvChar[0], 0);
}

TEST_F(SerialTest, PurgeClearsOnlyTheReceiveSide) {
  OpenQuiet();
  Put("abcdef");
  // The error flag is set directly to find out which purge clears it.
  ext()->DeviceError = TRUE;
  const ULONG tx_abort = SERIAL_PURGE_TXABORT;
  EXPECT_EQ(file_->Ioctl(IOCTL_SERIAL_PURGE, &tx_abort, 4, 0).status, STATUS_SUCCESS);
  // TXABORT leaves the ring and the error flag as they are.
  EXPECT_EQ(ext()->RxCount, 6u);
  EXPECT_TRUE(ext()->DeviceError);
  auto status = file_->Ioctl(IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, 20);
  SERIAL_STATUS s;
  std::memcpy(&s, status.output.data(), sizeof s);
  EXPECT_EQ(s.AmountInInQueue, 6u);
  const ULONG rx_clear = SERIAL_PURGE_RXCLEAR;
  EXPECT_EQ(file_->Ioctl(IOCTL_SERIAL_PURGE, &rx_clear, 4, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ext()->RxCount, 0u);
  // RXCLEAR both empties the ring and clears DeviceError.
  EXPECT_FALSE(ext()->DeviceError);
}

TEST_F(SerialTest, WaitsReportOneEventEach) {
  OpenQuiet();
  const ULONG all = SERIAL_EV_RXCHAR | SERIAL_EV_RLSD | SERIAL_EV_ERR;
  ASSERT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_WAIT_MASK, &all, 4, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_WAIT_MASK), all);
  // Moves the tick clock 100 ms per round, for up to 100 rounds, so tick-driven events can fire.
  // It returns 0 if the reply is not 4 bytes.
  auto wait = [&] {
    auto w = file_->StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
    for (int i = 0; i < 100 && !w->Done(); ++i) {
      win32::testing::AdvanceTicks(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(w->Wait(2000));
    ULONG event = 0;
    if (w->result().output.size() == 4) std::memcpy(&event, w->result().output.data(), 4);
    EXPECT_EQ(w->result().status, STATUS_SUCCESS);
    EXPECT_EQ(w->result().boost, 0);
    return event;
  };
  ext()->DeviceError = TRUE;
  Put("a");
  // With both an error and a byte present, one wait reports only SERIAL_EV_ERR.
  EXPECT_EQ(wait(), SERIAL_EV_ERR);
  ext()->DeviceError = FALSE;
  // With the error cleared, the next wait reports SERIAL_EV_RLSD rather than SERIAL_EV_RXCHAR.
  EXPECT_EQ(wait(), SERIAL_EV_RLSD);
  // A set-wait-mask after waits ends the wait service; the next wait starts it again.
  const ULONG rxchar = SERIAL_EV_RXCHAR;
  ASSERT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_WAIT_MASK, &rxchar, 4, 0).status, STATUS_SUCCESS);
  // The wait service has stopped and no wait remains pending.
  EXPECT_TRUE(ext()->WaitThreadStopped);
  EXPECT_FALSE(ext()->WaitPending);
  EXPECT_EQ(wait(), SERIAL_EV_RXCHAR);
  // The wait issued above has started the service again.
  EXPECT_FALSE(ext()->WaitThreadStopped);
}

TEST_F(SerialTest, SetWaitMaskEndsAnOutstandingWaitWithoutEvent) {
  OpenQuiet();
  const ULONG rxchar = SERIAL_EV_RXCHAR;
  file_->Ioctl(IOCTL_SERIAL_SET_WAIT_MASK, &rxchar, 4, 0);
  auto w = file_->StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(w->Done());
  EXPECT_EQ(file_->Ioctl(IOCTL_SERIAL_SET_WAIT_MASK, &rxchar, 4, 0).status, STATUS_SUCCESS);
  // Wait(0) succeeding means the wait ended by the time the set-wait-mask returned. It ends with
  // success and reports no event.
  ASSERT_TRUE(w->Wait(0));
  EXPECT_EQ(w->result().status, STATUS_SUCCESS);
  EXPECT_EQ(w->result().information, 0u);
}

TEST_F(SerialTest, CloseEndsAnOutstandingWaitAndQueuedReads) {
  OpenQuiet();
  const ULONG rxchar = SERIAL_EV_RXCHAR;
  file_->Ioctl(IOCTL_SERIAL_SET_WAIT_MASK, &rxchar, 4, 0);
  SetTimeouts({0, 0, 60000, 0, 0});
  auto w = file_->StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 4);
  auto served = file_->StartRead(8);
  auto queued = file_->StartRead(8);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(w->Done());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(file_->Close(), STATUS_SUCCESS);
  // The close must not wait out the 60 s read time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  ASSERT_TRUE(w->Wait(0) && served->Wait(0) && queued->Wait(0));
  EXPECT_EQ(w->result().status, STATUS_SUCCESS);
  EXPECT_EQ(w->result().information, 0u);
  EXPECT_EQ(served->result().status, STATUS_CANCELLED);
  EXPECT_EQ(queued->result().status, STATUS_CANCELLED);
  // A cancelled read still gets the read boost of 1.
  EXPECT_EQ(queued->result().boost, 1);
  EXPECT_FALSE(ext()->PortOpen);
}

// Our addition: a queued or served read can be cancelled by its issuer.
TEST_F(SerialTest, ReadsCanBeCancelled) {
  OpenQuiet();
  SetTimeouts({0, 0, 60000, 0, 0});
  auto served = file_->StartRead(8);
  auto queued = file_->StartRead(8);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Cancelling the queued read does not end the served one, as the check below shows.
  EXPECT_TRUE(queued->Cancel());
  ASSERT_TRUE(queued->Wait(2000));
  EXPECT_EQ(queued->result().status, STATUS_CANCELLED);
  EXPECT_FALSE(served->Done());
  EXPECT_TRUE(served->Cancel());
  ASSERT_TRUE(served->Wait(2000));
  EXPECT_EQ(served->result().status, STATUS_CANCELLED);
  EXPECT_TRUE(NoReadPending());
  Put("ok");
  // Zero time-outs let the read return at once with the 2 held bytes.
  SetTimeouts({0, 0, 0, 0, 0});
  EXPECT_EQ(Text(file_->Read(2)), "ok");  // the service goes on
}

TEST_F(SerialTest, RequestsBeforeStartAreRefused) {
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  ASSERT_EQ(Open(), STATUS_SUCCESS);  // a port whose device is not started opens
  // Until the device starts, read, write, control and close are all refused with
  // STATUS_DELETE_PENDING.
  EXPECT_EQ(file_->Read(1).status, STATUS_DELETE_PENDING);
  EXPECT_EQ(file_->Write("x", 1).status, STATUS_DELETE_PENDING);
  EXPECT_EQ(file_->Ioctl(IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, 4).status, STATUS_DELETE_PENDING);
  EXPECT_EQ(file_->Close(), STATUS_DELETE_PENDING);
}

// After a stop and a new start with the handle still open, the ended services come back.
TEST_F(SerialTest, ServicesRestartAfterStopWithThePortOpen) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  ASSERT_EQ(node_->Stop(), STATUS_SUCCESS);
  // The stop ends all three services while the handle stays open.
  EXPECT_TRUE(ext()->ReadThreadStopped && ext()->WriteThreadStopped && ext()->WaitThreadStopped);
  EXPECT_EQ(file_->Read(1).status, STATUS_DELETE_PENDING);
  ASSERT_EQ(node_->Start(), STATUS_SUCCESS);
  SetTimeouts({0, 0, 50, 0, 0});
  // After the restart, a read with a 50 ms total time-out ends with STATUS_TIMEOUT, so the read
  // service runs again.
  EXPECT_EQ(file_->Read(4).status, STATUS_TIMEOUT);
  EXPECT_EQ(file_->Write("PWR?\r", 5).status, STATUS_SUCCESS);
}

TEST_F(SerialTest, WriteAfterSurpriseRemovalIsCancelled) {
  AddAndStart();
  ASSERT_EQ(node_->SurpriseRemove(), STATUS_SUCCESS);  // port closed: the device stays
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  auto r = file_->Write("PWR?\r", 5);
  // After a surprise removal, a newly opened port cancels a write and transfers nothing.
  EXPECT_EQ(r.status, STATUS_CANCELLED);
  EXPECT_EQ(r.information, 0u);
}

}  // namespace
