// Reading, writing, the USB driver's events, notifications, the receive timer and the escape
// functions of a TAVROVPD port.
#include <cstring>
#include <string>

#include "driver_fixture.h"

namespace {

using DataPathTest = DriverTest;

// Returns exactly the bytes received; got starts at 0xFFFF so a call that never set it would fail
// the comparisons.
std::string Read(HPORT port, DWORD count) {
  std::string out(count, '\0');
  DWORD got = 0xFFFF;
  EXPECT_TRUE(VCOMM_ReadComm(port, out.data(), count, &got));
  out.resize(got);
  return out;
}

TEST_F(DataPathTest, ReceptionEndingAtQInSizeContinuesAtZero) {
  HPORT port = OpenReady("COM1");
  std::string head(4000, 'h');
  // 4000 bytes fill indices 0 to 3999 and the read empties them, leaving put and get at 4000.
  Receive(port, head);
  EXPECT_EQ(Read(port, 4000), head);
  std::string tail(96, 't');
  // 96 more bytes end exactly at 4096; the put index rests there rather than wrapping until the
  // next byte arrives.
  Receive(port, tail);
  EXPECT_EQ(port->QInPut, 4096u) << "comes to rest at QInSize";
  // The next 10 bytes start again at 0: put 10, count 96 + 10 = 106.
  Receive(port, "0123456789");
  EXPECT_EQ(port->QInPut, 10u);
  EXPECT_EQ(port->QInCount, 106u);
  EXPECT_EQ(Read(port, 200), tail + "0123456789") << "a read across the end keeps the order";
  // The 106-byte read takes 96 from 4000 to 4095 and 10 from 0 to 9, leaving get at 10 and count
  // 0.
  EXPECT_EQ(port->QInGet, 10u);
  EXPECT_EQ(port->QInCount, 0u);

  // A read that ends exactly at the end leaves QInGet there; the next one starts at 0.
  Receive(port, std::string(4086, 'a'));
  // 4086 bytes from index 10 end at 4096; reading all of them leaves QInGet there, and "xyz" is
  // then read from index 0.
  EXPECT_EQ(Read(port, 4086).size(), 4086u);
  EXPECT_EQ(port->QInGet, 4096u);
  Receive(port, "xyz");
  EXPECT_EQ(Read(port, 10), "xyz");
}

TEST_F(DataPathTest, ReadReturnsWhatIsHeldAndReportsTheRingState) {
  HPORT port = OpenReady("COM1");
  EXPECT_EQ(Read(port, 10), "");
  Receive(port, "hello");
  // PACKET_RX_STATE words are QInCount, QInGet and QInPut in that order: after "hello" 5 held, put
  // 5; after reading 3, count 2 and get 3.
  const auto state = usb.Last(PACKET_RX_STATE);
  EXPECT_EQ(state.words[0], 5u) << "reception reports QInCount";
  EXPECT_EQ(state.words[2], 5u) << "and QInPut";
  EXPECT_EQ(Read(port, 3), "hel");
  EXPECT_EQ(usb.Last(PACKET_RX_STATE).words[0], 2u);
  EXPECT_EQ(usb.Last(PACKET_RX_STATE).words[1], 3u);
  EXPECT_EQ(Read(port, 100), "lo");

  _COMSTAT status;
  // Filled with 0xAA so each checked field, BitMask included, is shown to be written by the call.
  std::memset(&status, 0xAA, sizeof status);
  Receive(port, "abc");
  // Set by hand to show cbOutque mirrors QOutCount.
  port->QOutCount = 9;
  ASSERT_TRUE(VCOMM_GetCommQueueStatus(port, &status));
  EXPECT_EQ(status.BitMask, 0u);
  EXPECT_EQ(status.cbInque, 3u);
  EXPECT_EQ(status.cbOutque, 9u);
}

TEST_F(DataPathTest, OverflowKeepsTheRingAndFlagsTheLoss) {
  HPORT port = OpenReady("COM1");
  Receive(port, std::string(4090, 'k'));
  // 4090 + 10 exceeds the 4096-byte ring by 4: only "012345" fits, the last 4 bytes are dropped,
  // the count stops at 4096 and CE_RXOVER is set.
  Receive(port, "0123456789");
  EXPECT_EQ(port->QInCount, 4096u);
  EXPECT_EQ(port->dwCommError, CE_RXOVER);
  DWORD errors = 0;
  // A null COMSTAT is allowed; only the error word is returned.
  ASSERT_TRUE(VCOMM_ClearCommError(port, nullptr, &errors));
  EXPECT_EQ(errors, CE_RXOVER);
  // Asks for 5000 and gets the 4096 held bytes in arrival order, without the 4 lost ones.
  std::string all = Read(port, 5000);
  EXPECT_EQ(all, std::string(4090, 'k') + "012345");
}

TEST_F(DataPathTest, CommErrorBlocksReadsUntilClearedOrIgnored) {
  HPORT port = OpenReady("COM1");
  Receive(port, "abc");
  // A pending comm error makes reads fail and is copied into dwLastError, which VCOMM_GetLastError
  // returns.
  port->dwCommError = CE_CTSTO;
  char buffer[8];
  DWORD got = 99;
  EXPECT_FALSE(VCOMM_ReadComm(port, buffer, 8, &got));
  EXPECT_EQ(port->dwLastError, CE_CTSTO);
  EXPECT_EQ(VCOMM_GetLastError(port), static_cast<LONG>(CE_CTSTO));

  _COMSTAT status{};
  DWORD errors = 0;
  // Clearing returns the error and the queue status and resets dwCommError; the held bytes stay
  // readable.
  ASSERT_TRUE(VCOMM_ClearCommError(port, &status, &errors));
  EXPECT_EQ(errors, CE_CTSTO);
  EXPECT_EQ(status.cbInque, 3u);
  EXPECT_EQ(port->dwCommError, 0u);
  EXPECT_EQ(Read(port, 1), "a");

  port->dwCommError = CE_DSRTO;
  // With ESC_IGNOREERRORONREADS a pending error no longer stops reads.
  EXPECT_TRUE(VCOMM_EscapeCommFunction(port, ESC_IGNOREERRORONREADS, 0, nullptr));
  EXPECT_EQ(Read(port, 8), "bc");
}

// One line time-out case: the RLSD, CTS and DSR time-outs and the error bits the write must leave.
struct LineCase {
  const char* what;
  DWORD rls, cts, dsr;
  DWORD errors;
};

TEST_F(DataPathTest, MissingRequiredLineStopsWritesAndReportsTheFirstTimeout) {
  // A zero time-out means the line is not required; the smallest non-zero one wins and ties set
  // every line sharing it, e.g. 10, 20, 10 gives RLSD and DSR.
  const LineCase cases[] = {
      {"cts", 0, 100, 0, CE_CTSTO},
      {"dsr sooner than cts", 0, 100, 50, CE_DSRTO},
      {"equal time-outs", 30, 30, 0, CE_RLSDTO | CE_CTSTO},
      {"all three", 10, 20, 10, CE_RLSDTO | CE_DSRTO},
  };
  HPORT port = OpenReady("COM1");
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    _DCB dcb = Port(port).LineSettings;
    dcb.RlsTimeout = c.rls;
    dcb.CtsTimeout = c.cts;
    dcb.DsrTimeout = c.dsr;
    ASSERT_TRUE(VCOMM_SetCommState(port, &dcb, MASK_RLS_TIMEOUT | MASK_CTS_TIMEOUT | MASK_DSR_TIMEOUT));
    // Reset before each write so the checks see only this write: it returns TRUE, counts 0, sets
    // the time-out bits and clears dwLastError.
    port->dwCommError = 0;
    port->dwLastError = 5;
    DWORD written = 99;
    EXPECT_TRUE(VCOMM_WriteComm(port, "0123456789", 10, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(port->dwCommError, c.errors);
    EXPECT_EQ(port->dwLastError, 0u);
    // Counted across all cases since OpenReady cleared the record: no case reached the USB driver.
    EXPECT_EQ(usb.Count(PACKET_WRITE), 0u);
  }
}

TEST_F(DataPathTest, WritesHandTheCallersBytesOverAndCountConfirmations) {
  HPORT port = OpenReady("COM1");
  // Write notifications go to Notices::Record with reference 21 and a trigger of 1.
  ASSERT_TRUE(VCOMM_SetWriteCallBack(port, 1, &Notices::Record, 21));
  DWORD written = 0;
  ASSERT_TRUE(VCOMM_WriteComm(port, "payload", 7, &written));
  EXPECT_EQ(written, 7u);
  EXPECT_EQ(port->QOutCount, 7u);
  auto request = usb.Last(PACKET_WRITE);
  EXPECT_EQ(std::string(request.bytes.begin(), request.bytes.end()), "payload");
  EXPECT_EQ(request.name, Port(port).Name);
  ASSERT_TRUE(VCOMM_WriteComm(port, "", 0, &written)) << "an empty write is handed over too";
  EXPECT_EQ(usb.Count(PACKET_WRITE), 2u);

  ASSERT_TRUE(VCOMM_WriteComm(port, "0123456789", 10, &written));
  // After the 10-byte write and a TX_DONE event with count 4, QOutCount must be 6, PD_TX_PENDING
  // still set and one CN_TRANSMIT sent with this port and reference.
  Event(port, EVENT_TX_DONE, 4);
  EXPECT_EQ(port->QOutCount, 6u);
  EXPECT_TRUE(port->wFlags & PD_TX_PENDING);
  EXPECT_EQ(Notices::Count(CN_TRANSMIT), 1u);
  EXPECT_EQ(Notices::list.back().ref, 21u);
  EXPECT_EQ(Notices::list.back().port, port);

  // A refused hand-off reports nothing written and tells the client at once.
  usb.Answer(PACKET_WRITE, 0);
  // With the USB driver answering 0 the write still returns TRUE but reports 0 written, sends a
  // second CN_TRANSMIT at once and leaves dwLastError 0.
  ASSERT_TRUE(VCOMM_WriteComm(port, "abc", 3, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Notices::Count(CN_TRANSMIT), 2u);
  EXPECT_EQ(port->dwLastError, 0u);
}

TEST_F(DataPathTest, RemovalStopsHandOffsUntilTheNextOpen) {
  HPORT port = OpenReady("COM1");
  ASSERT_TRUE(VCOMM_SetWriteCallBack(port, 1, &Notices::Record, 1));
  // EVENT_REMOVED clears DevicePresent; afterwards a write reports 0 written plus a CN_TRANSMIT,
  // and neither writes nor the close reach the USB driver.
  Event(port, EVENT_REMOVED);
  EXPECT_FALSE(Port(port).DevicePresent);
  DWORD written = 99;
  ASSERT_TRUE(VCOMM_WriteComm(port, "abc", 3, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Notices::Count(CN_TRANSMIT), 1u);
  Close(port);
  EXPECT_EQ(usb.Count(PACKET_WRITE) + usb.Count(PACKET_CLOSE), 0u) << "nothing reached the USB driver";

  // The next open restores hand-offs: the same write now reaches the USB driver whole.
  port = OpenReady("COM1");
  ASSERT_TRUE(VCOMM_WriteComm(port, "abc", 3, &written));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(usb.Count(PACKET_WRITE), 1u);
}

TEST_F(DataPathTest, ReceptionStampsTimeSetsEventsAndNotifies) {
  HPORT port = OpenReady("COM1");
  ASSERT_TRUE(VCOMM_EnableCommNotification(port, &Notices::Record, 11));
  // Zeroed so the non-zero check below shows the reception stamped it.
  port->dwLastReceiveTime = 0;
  DWORD before = Get_System_Time();
  Receive(port, "a");
  EXPECT_GE(port->dwLastReceiveTime - before, 0u);
  EXPECT_NE(port->dwLastReceiveTime, 0u);
  EXPECT_TRUE(port->dwDetectedEvents & EV_RXCHAR);
  ASSERT_EQ(Notices::Count(CN_EVENT), 1u) << "no read function: an event notice";
  EXPECT_EQ(Notices::list.back().events & EV_RXCHAR, EV_RXCHAR);

  // With a read callback, reception sends CN_RECEIVE to it and sets NS_READ_NOTIFIED; a read
  // clears that bit.
  ASSERT_TRUE(VCOMM_SetReadCallBack(port, 1, &Notices::Record, 12));
  Receive(port, "b");
  EXPECT_EQ(Notices::Count(CN_RECEIVE), 1u);
  EXPECT_EQ(Notices::list.back().ref, 12u);
  EXPECT_TRUE(Port(port).NotifyState & NS_READ_NOTIFIED);
  Read(port, 1);
  EXPECT_FALSE(Port(port).NotifyState & NS_READ_NOTIFIED);
}

TEST_F(DataPathTest, EventMaskAndEnablingNotificationWithEventsPending) {
  HPORT port = OpenReady("COM1");
  DWORD word = 0;
  // With a client word given, detected events go into that word instead of dwDetectedEvents.
  ASSERT_TRUE(VCOMM_SetCommEventMask(port, EV_RXCHAR, &word));
  Receive(port, "x");
  EXPECT_EQ(word, EV_RXCHAR);
  EXPECT_EQ(port->dwDetectedEvents, 0u) << "the client's word took the event";
  // Enabling notification while a masked event is pending sends a CN_EVENT at once.
  ASSERT_TRUE(VCOMM_EnableCommNotification(port, &Notices::Record, 3));
  EXPECT_EQ(Notices::Count(CN_EVENT), 1u) << "a masked event was pending";
  DWORD events = 0;
  // GetCommEventMask returns every bit in the word but clears only the asked EV_RXCHAR, leaving
  // EV_TXEMPTY there.
  word |= EV_TXEMPTY;
  ASSERT_TRUE(VCOMM_GetCommEventMask(port, EV_RXCHAR, &events));
  EXPECT_EQ(events, EV_RXCHAR | EV_TXEMPTY);
  EXPECT_EQ(word, EV_TXEMPTY);
  ASSERT_TRUE(VCOMM_EnableCommNotification(port, &Notices::Record, 3));
  EXPECT_EQ(Notices::Count(CN_EVENT), 1u) << "EV_TXEMPTY is not in the mask";
}

TEST_F(DataPathTest, FunctionsOfAnEarlierOpeningStaySilent) {
  HPORT port = OpenReady("COM1");
  ASSERT_TRUE(VCOMM_SetReadCallBack(port, 1, &Notices::Record, 1));
  ASSERT_TRUE(VCOMM_EnableCommNotification(port, &Notices::Record, 2));
  Close(port);
  port = OpenReady("COM1");
  // The callback pointer survives the close, yet reception after the reopen notifies nobody until
  // notification is enabled for this opening.
  EXPECT_EQ(Port(port).ReadNotify, &Notices::Record) << "kept across the close";
  Notices::Clear();
  Receive(port, "z");
  EXPECT_EQ(Notices::list.size(), 0u);
  ASSERT_TRUE(VCOMM_EnableCommNotification(port, &Notices::Record, 2));
  Receive(port, "z");
  EXPECT_EQ(Notices::Count(CN_EVENT), 1u);
}

TEST_F(DataPathTest, TriggersAreClampedAndNoFunctionMeansNoTrigger) {
  HPORT port = OpenReady("COM1");
  VirtualComPort& p = Port(port);
  // 100000 is clamped to the 4096-byte ring, and a read callback with a trigger arms the receive
  // timer.
  ASSERT_TRUE(VCOMM_SetReadCallBack(port, 100000, &Notices::Record, 0));
  EXPECT_EQ(p.RxTrigger, 4096u);
  EXPECT_NE(driver().ReceiveTimer(), 0u);
  port->dwLastReceiveTime = 5;
  // A null function gives RX_TRIGGER_NONE; with the ring empty the receive time is reset and, with
  // no port wanting it, the timer stops.
  ASSERT_TRUE(VCOMM_SetReadCallBack(port, 10, nullptr, 0));
  EXPECT_EQ(p.RxTrigger, RX_TRIGGER_NONE);
  EXPECT_EQ(port->dwLastReceiveTime, 0u) << "empty ring: the time is reset";
  EXPECT_EQ(driver().ReceiveTimer(), 0u) << "no port wants the timer";

  // An all-ones transmit trigger becomes 0; with a 256-byte transmit queue installed, 5000 is
  // clamped to 256; a null function gives 0.
  ASSERT_TRUE(VCOMM_SetWriteCallBack(port, 0xFFFFFFFF, &Notices::Record, 0));
  EXPECT_EQ(p.TxTrigger, 0u);
  ASSERT_TRUE(VCOMM_SetWriteCallBack(port, 5000, &Notices::Record, 0));
  EXPECT_EQ(p.TxTrigger, 5000u) << "no transmit queue installed: no clamp";
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 0, nullptr, 256));
  ASSERT_TRUE(VCOMM_SetWriteCallBack(port, 5000, &Notices::Record, 0));
  EXPECT_EQ(p.TxTrigger, 256u);
  ASSERT_TRUE(VCOMM_SetWriteCallBack(port, 5, nullptr, 0));
  EXPECT_EQ(p.TxTrigger, 0u);
}

// Bytes left in the ring are announced again on the second quiet tick after the read.
TEST_F(DataPathTest, LeftoverBytesAreAnnouncedAgainUnlessTheTimerIsIgnored) {
  HPORT port = OpenReady("COM1");
  ASSERT_TRUE(VCOMM_SetReadCallBack(port, 1, &Notices::Record, 9));
  Receive(port, "0123456789");
  ASSERT_EQ(Notices::Count(CN_RECEIVE), 1u);
  // Reading 4 of 10 leaves 6 bytes for the timer to announce again.
  Read(port, 4);

  unsigned fired = vmm::testing::FiredTimeOuts();
  // Each 100-tick step lets one time-out fire; WaitForTimeOuts waits in real time for the timer
  // thread to run it.
  win32::testing::AdvanceTicks(100);
  ASSERT_TRUE(WaitForTimeOuts(fired, 1));
  EXPECT_EQ(Notices::Count(CN_RECEIVE), 1u) << "first quiet tick only flips the bit";
  fired = vmm::testing::FiredTimeOuts();
  win32::testing::AdvanceTicks(100);
  ASSERT_TRUE(WaitForTimeOuts(fired, 1));
  EXPECT_EQ(Notices::Count(CN_RECEIVE), 2u) << "second quiet tick announces";
  EXPECT_EQ(Notices::list.back().ref, 9u);

  // Announced and not read: the port waits for a read before announcing again.
  fired = vmm::testing::FiredTimeOuts();
  win32::testing::AdvanceTicks(300);
  ASSERT_TRUE(WaitForTimeOuts(fired, 1));
  EXPECT_EQ(Notices::Count(CN_RECEIVE), 2u);

  Read(port, 1);
  // The read clears the announced state, but ESC_IGNORE_TIMER keeps the timer running without
  // announcing.
  ASSERT_TRUE(VCOMM_EscapeCommFunction(port, ESC_IGNORE_TIMER, 0, nullptr));
  for (int i = 0; i < 3; ++i) {
    fired = vmm::testing::FiredTimeOuts();
    win32::testing::AdvanceTicks(100);
    ASSERT_TRUE(WaitForTimeOuts(fired, 1)) << "the timer stays armed (no re-evaluation)";
  }
  EXPECT_EQ(Notices::Count(CN_RECEIVE), 2u) << "escape 16: no announcement";

  // After ESC_ENABLE_TIMER two quiet ticks bring the third CN_RECEIVE.
  ASSERT_TRUE(VCOMM_EscapeCommFunction(port, ESC_ENABLE_TIMER, 0, nullptr));
  for (int i = 0; i < 2; ++i) {
    fired = vmm::testing::FiredTimeOuts();
    win32::testing::AdvanceTicks(100);
    ASSERT_TRUE(WaitForTimeOuts(fired, 1));
  }
  EXPECT_EQ(Notices::Count(CN_RECEIVE), 3u) << "escape 21 brings it back";
}

TEST_F(DataPathTest, TimeoutsReachTheUsbDriverOnceAfterEachChange) {
  HPORT port = OpenReady("COM1");
  DWORD written;
  Read(port, 1);
  ASSERT_TRUE(VCOMM_WriteComm(port, "a", 1, &written));
  // Time-outs unchanged since creation are not sent with a read or a write.
  EXPECT_EQ(usb.Count(PACKET_TIMEOUTS), 0u) << "all zero since creation";
  COMMTIMEOUTS t{MAXDWORD, 0, 0, 10, 500};
  ASSERT_TRUE(VCOMM_GetSetCommTimeouts(port, &t, TRUE));
  ASSERT_TRUE(VCOMM_WriteComm(port, "a", 1, &written));
  Read(port, 1);
  // After the change, the following write and read together send PACKET_TIMEOUTS once; changing
  // one field makes the next read send it again.
  ASSERT_EQ(usb.Count(PACKET_TIMEOUTS), 1u);
  const auto sent = usb.Last(PACKET_TIMEOUTS);
  EXPECT_EQ(sent.words[0], MAXDWORD);
  EXPECT_EQ(sent.words[3], 10u);
  EXPECT_EQ(sent.words[4], 500u);
  t.ReadTotalTimeoutConstant = 7;
  ASSERT_TRUE(VCOMM_GetSetCommTimeouts(port, &t, TRUE));
  Read(port, 1);
  EXPECT_EQ(usb.Count(PACKET_TIMEOUTS), 2u);
}

// An escape code with its expected return and the dwLastError it leaves.
struct EscapeCase {
  DWORD code;
  BOOL result;
  LONG error;
};

TEST_F(DataPathTest, EscapeFunctions) {
  // Codes 3 to 6, 10 and 11 succeed, the others listed fail with IE_EXTINVALID; dwLastError starts
  // at 1 each time, so success must reset it to 0.
  const EscapeCase cases[] = {
      {0, FALSE, IE_EXTINVALID},  {1, FALSE, IE_EXTINVALID},  {3, TRUE, 0},
      {4, TRUE, 0},               {5, TRUE, 0},               {6, TRUE, 0},
      {7, FALSE, IE_EXTINVALID},  {8, FALSE, IE_EXTINVALID},  {10, TRUE, 0},
      {11, TRUE, 0},              {12, FALSE, IE_EXTINVALID}, {17, FALSE, IE_EXTINVALID},
      {22, FALSE, IE_EXTINVALID}, {199, FALSE, IE_EXTINVALID}, {201, FALSE, IE_EXTINVALID},
  };
  HPORT port = OpenReady("COM1");
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.code);
    port->dwLastError = 1;
    EXPECT_EQ(VCOMM_EscapeCommFunction(port, c.code, 0, nullptr), c.result);
    EXPECT_EQ(static_cast<LONG>(port->dwLastError), c.error);
  }

  BYTE peek = 0;
  port->dwLastError = 1;
  // On an empty ring the peek fails but leaves dwLastError 0; with "QR" it returns 'Q' without
  // removing it, so QInCount stays 2.
  EXPECT_FALSE(VCOMM_EscapeCommFunction(port, ESC_PEEKCHAR, 0, &peek)) << "empty ring";
  EXPECT_EQ(port->dwLastError, 0u);
  Receive(port, "QR");
  EXPECT_TRUE(VCOMM_EscapeCommFunction(port, ESC_PEEKCHAR, 0, &peek));
  EXPECT_EQ(peek, 'Q');
  EXPECT_EQ(port->QInCount, 2u);

  DWORD stamp = 0;
  // Registers a DWORD that the port stamps on each later reception.
  EXPECT_TRUE(VCOMM_EscapeCommFunction(port, ESC_SETUPDATETIMEADDR,
                                       reinterpret_cast<ULONG_PTR>(&stamp), nullptr));
  Receive(port, "S");
  EXPECT_NE(stamp, 0u);
}

TEST_F(DataPathTest, PurgeShadowAndModemStatus) {
  HPORT port = OpenReady("COM1");
  Receive(port, "abc");
  DWORD written;
  ASSERT_TRUE(VCOMM_WriteComm(port, "xyz", 3, &written));
  _DCB before = Port(port).LineSettings;
  // Purge code 2 changes neither queue nor LineSettings; code 0 clears only the transmit count and
  // sends no ring state; code 1 empties the ring, resets QInPut and sends one PACKET_RX_STATE.
  EXPECT_TRUE(VCOMM_PurgeComm(port, 2));
  EXPECT_EQ(port->QInCount, 3u);
  EXPECT_EQ(port->QOutCount, 3u);
  EXPECT_EQ(std::memcmp(&before, &Port(port).LineSettings, sizeof before), 0);
  usb.Clear();
  EXPECT_TRUE(VCOMM_PurgeComm(port, 0));
  EXPECT_EQ(port->QOutCount, 0u);
  EXPECT_EQ(port->QInCount, 3u);
  EXPECT_EQ(usb.Count(PACKET_RX_STATE), 0u);
  EXPECT_TRUE(VCOMM_PurgeComm(port, 1));
  EXPECT_EQ(port->QInCount, 0u);
  EXPECT_EQ(port->QInPut, 0u);
  EXPECT_EQ(usb.Count(PACKET_RX_STATE), 1u);

  port->bMSRShadow = 0x5A;
  BYTE shadow = 0;
  // Setting the shadow address copies the current bMSRShadow into the new location and records it
  // in ShadowPtr.
  ASSERT_TRUE(VCOMM_SetModemStatusShadow(port, &shadow));
  EXPECT_EQ(shadow, 0x5A) << "the current shadow is copied over";
  EXPECT_EQ(Port(port).ShadowPtr, &shadow);
  DWORD status = 77;
  port->dwLastError = 4;
  // Modem status reads 0 and leaves dwLastError at the 4 set above.
  ASSERT_TRUE(VCOMM_GetModemStatus(port, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(port->dwLastError, 4u);
  // The shadow outlives this test's stack frame only until close resets it.
  Close(port);
}

TEST_F(DataPathTest, CallbacksForUnknownObjectsAreIgnored) {
  HPORT port = OpenReady("COM1");
  int not_a_port = 0;
  // An object that is no known port still gets answer 1 and nothing changes; event codes 3 and 99
  // on a real port also leave the ring empty and DevicePresent set.
  EXPECT_EQ(PacketCallback(&not_a_port, EVENT_RX_DATA, "x", 1), 1u);
  Event(port, 3);
  Event(port, 99);
  EXPECT_EQ(port->QInCount, 0u);
  EXPECT_TRUE(Port(port).DevicePresent);
}

}  // namespace
