// TAVROPD: where its ports differ from TAVROVPD's, over a recording Tavrocom.sys.
#include <cstring>
#include <string>

#include "driver_fixture.h"

namespace {

using tavropd::TavropdPort;

// Calls a contention handler receives.
struct ContentionCall {
  // The contention function code and the four arguments, in the order the handler received them.
  DWORD function;
  ULONG_PTR a1, a2, a3, a4;
};
// SetUp clears this list, so each test sees only its own calls.
std::vector<ContentionCall> g_contention;
DWORD RecordContention(DWORD function, ULONG_PTR a1, ULONG_PTR a2, ULONG_PTR a3, ULONG_PTR a4) {
  g_contention.push_back({function, a1, a2, a3, a4});
  // The fixed return value comes back as the port's ResourceHandle, so the test can tell where the
  // handler's answer went.
  return 0x5150;
}

std::atomic<unsigned> g_int53{0};
// Only the transmit interrupt vector is counted; other vectors reaching this hook are ignored.
void CountInt53(BYTE vector) {
  if (vector == tavropd::kTransmitInterrupt) ++g_int53;
}

class TavropdTest : public DriverTest {
 protected:
  // Passing kTavropd makes the shared DriverTest fixture run against TAVROPD.
  TavropdTest() : DriverTest(kTavropd) {}
  void SetUp() override {
    g_contention.clear();
    DriverTest::SetUp();
  }
  // The downcast relies on the driver under test creating TavropdPort objects.
  TavropdPort& Port(HPORT port) { return static_cast<TavropdPort&>(DriverTest::Port(port)); }
  // Open plus an exact 256-byte receive queue.
  HPORT OpenReady(const char* name) {
    HPORT port = Open(name);
    // Asking for 256 bytes gets exactly 256, with no 4096 minimum. The recording is cleared so
    // later counts start from zero.
    EXPECT_TRUE(VCOMM_SetupComm(port, nullptr, 256, nullptr, 0));
    usb.Clear();
    return port;
  }
};

// The DDB name is padded to 8 characters with a space. A port is present as soon as it is created,
// and its NameCopy is a separate buffer holding the same text. Every packet sent carries that
// copy's pointer. The read sends nothing, and the setup sends no PACKET_RX_STATE.
TEST_F(TavropdTest, IdentityAndTheNameCopyEveryRequestCarries) {
  EXPECT_EQ(std::string(tavropd::TAVROPD_DDB.name, 8), "TAVROPD ");
  EXPECT_EQ(tavropd::TAVROPD_DDB.init_order, 0x2FFFFFFBu);
  EXPECT_EQ(tavropd::TAVROPD_DDB.major_version, 1);

  ASSERT_NE(vcomm::InitializePort("COM4"), 0u);
  auto& created = static_cast<TavropdPort&>(*driver().FindPort("COM4"));
  EXPECT_TRUE(created.DevicePresent) << "present from creation, before any open";
  ASSERT_NE(created.NameCopy, nullptr);
  EXPECT_NE(created.NameCopy, created.Name);
  EXPECT_STREQ(created.NameCopy, "COM4");

  HPORT port = Open("COM4");
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 64, nullptr, 0));
  DWORD n = 0;
  ASSERT_TRUE(VCOMM_WriteComm(port, "x", 1, &n));
  char buffer[4];
  ASSERT_TRUE(VCOMM_ReadComm(port, buffer, sizeof buffer, &n));
  Close(port);
  const auto all = usb.All();
  ASSERT_EQ(all.size(), 4u) << "open, setup, write, close: only these four kinds are sent";
  const DWORD want[] = {PACKET_OPEN, PACKET_SETUP, PACKET_WRITE, PACKET_CLOSE};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].code, want[i]);
    EXPECT_EQ(all[i].name, created.NameCopy);
  }

  // Names longer than 63 characters would not fit the copy: no port is made for them.
  const std::string long_name = "LPT" + std::string(61, 'x');
  EXPECT_EQ(vcomm::InitializePort(long_name.c_str()), 0u);
  EXPECT_NE(vcomm::InitializePort(long_name.substr(0, 63).c_str()), 0u);
  // Without the heap for the copy, no port either.
  vmm::testing::FailNthHeapAlloc(3);
  EXPECT_EQ(vcomm::InitializePort("COM6"), 0u);
  vmm::testing::FailNthHeapAlloc(0);
  EXPECT_EQ(driver().FindPort("COM6"), nullptr);
}

TEST_F(TavropdTest, AfterRemovalEveryFunctionFailsForGoodAndNothingReachesTheDriver) {
  HPORT port = OpenReady("COM1");
  DWORD n = 0;
  port->dwLastError = static_cast<DWORD>(IE_BAUDRATE);
  // TAVRO_EVENT_REMOVED clears DevicePresent. Every call below then fails without touching the
  // preset IE_BAUDRATE.
  Event(port, TAVRO_EVENT_REMOVED);
  EXPECT_FALSE(Port(port).DevicePresent);

  char buffer[8];
  _DCB dcb{};
  _COMSTAT status{};
  EXPECT_FALSE(VCOMM_ReadComm(port, buffer, sizeof buffer, &n));
  EXPECT_FALSE(VCOMM_WriteComm(port, "abc", 3, &n));
  EXPECT_FALSE(VCOMM_GetCommState(port, &dcb));
  EXPECT_FALSE(VCOMM_GetCommQueueStatus(port, &status));
  EXPECT_FALSE(VCOMM_TransmitCommChar(port, 'a'));
  EXPECT_FALSE(VCOMM_EscapeCommFunction(port, ESC_SETRTS, 0, nullptr));
  EXPECT_EQ(static_cast<LONG>(port->dwLastError), IE_BAUDRATE) << "the error code is kept";

  Close(port);  // the close entry still works
  // After the reopen, write, setup and read still fail, and the IE_BYTESIZE preset survives.
  port = Open("COM1");
  EXPECT_FALSE(Port(port).DevicePresent) << "reopening does not bring the device back";
  port->dwLastError = static_cast<DWORD>(IE_BYTESIZE);
  EXPECT_FALSE(VCOMM_WriteComm(port, "abc", 3, &n));
  EXPECT_FALSE(VCOMM_SetupComm(port, nullptr, 16, nullptr, 0));
  EXPECT_FALSE(VCOMM_ReadComm(port, buffer, sizeof buffer, &n));
  EXPECT_EQ(static_cast<LONG>(port->dwLastError), IE_BYTESIZE);
  // OpenReady cleared the recording, so the empty list covers everything from the removal on.
  EXPECT_TRUE(usb.All().empty()) << "no open, close or write reached the USB driver";
}

TEST_F(TavropdTest, ContentionHandlerAtOpenAndCloseOnlyWhereThereIsOne) {
  // For COM2 the open calls the handler with function 1, the port's ContentionResource, the
  // ContentionNotify entry, 0 and 1, and stores the returned value as ResourceHandle. The close
  // calls function 3 with that handle and the same entry.
  vcomm::testing::SetContentionHandler("COM2", &RecordContention);
  HPORT port = Open("COM2");
  TavropdPort& p = Port(port);
  ASSERT_EQ(g_contention.size(), 1u);
  const ULONG_PTR entry = reinterpret_cast<ULONG_PTR>(&TavropdPort::ContentionNotify);
  EXPECT_EQ(g_contention[0].function, 1u);
  EXPECT_EQ(g_contention[0].a1, p.ContentionResource);
  EXPECT_NE(p.ContentionResource, 0u);
  EXPECT_EQ(g_contention[0].a2, entry);
  EXPECT_EQ(g_contention[0].a3, 0u);
  EXPECT_EQ(g_contention[0].a4, 1u);
  EXPECT_EQ(p.ResourceHandle, 0x5150u);
  EXPECT_EQ(TavropdPort::ContentionNotify(0, 7), 1u);
  Close(port);
  ASSERT_EQ(g_contention.size(), 2u);
  EXPECT_EQ(g_contention[1].function, 3u);
  EXPECT_EQ(g_contention[1].a1, 0x5150u);
  EXPECT_EQ(g_contention[1].a2, entry);

  g_contention.clear();
  // With no handler registered for COM3, neither open nor close calls one.
  port = Open("COM3");  // no handler for this name
  Close(port);
  EXPECT_TRUE(g_contention.empty());
}

// Only the rate is checked, and only when its mask bit is selected; after that the whole record is
// copied whatever the mask says. So ByteSize 7, Parity 2 and the zeroed XonChar all arrive. There
// is no settle sleep, and the 500-tick CTS time-out leaves RequiredLines at 0.
TEST_F(TavropdTest, SetCommStateValidatesThenTakesTheWholeRecordWithoutWaiting) {
  HPORT port = Open("COM1");
  const unsigned sleeps = vmm::testing::SleepCount();
  _DCB dcb{};
  dcb.DCBLength = sizeof dcb;
  dcb.BaudRate = 19200;
  dcb.ByteSize = 7;
  dcb.Parity = 2;
  dcb.CtsTimeout = 500;
  ASSERT_TRUE(VCOMM_SetCommState(port, &dcb, MASK_BAUD_RATE));
  EXPECT_EQ(Port(port).LineSettings.ByteSize, 7) << "copied although its bit is not in the mask";
  EXPECT_EQ(Port(port).LineSettings.Parity, 2);
  EXPECT_EQ(Port(port).LineSettings.XonChar, 0) << "open's value replaced too";
  EXPECT_EQ(std::memcmp(&Port(port).LineSettings, &dcb, sizeof dcb), 0);
  EXPECT_TRUE(Port(port).Flags & PF_STATE_SET);
  EXPECT_EQ(vmm::testing::SleepCount(), sleeps) << "no settle wait";
  EXPECT_EQ(Port(port).RequiredLines, 0) << "no line time-outs are evaluated";

  DWORD n = 0;
  ASSERT_TRUE(VCOMM_WriteComm(port, "ab", 2, &n)) << "no required line stops a write";
  EXPECT_EQ(n, 2u);

  dcb.BaudRate = 76800;
  // A selected 76800 is refused with IE_BAUDRATE and 19200 is kept. With only MASK_BYTE_SIZE the
  // same record passes.
  EXPECT_FALSE(VCOMM_SetCommState(port, &dcb, MASK_BAUD_RATE));
  EXPECT_EQ(static_cast<LONG>(port->dwLastError), IE_BAUDRATE);
  EXPECT_EQ(Port(port).LineSettings.BaudRate, 19200u);
  EXPECT_TRUE(VCOMM_SetCommState(port, &dcb, MASK_BYTE_SIZE)) << "the rate is checked only when selected";
}

TEST_F(TavropdTest, SetupInstallsExactlyTheRequestedReceiveQueue) {
  HPORT port = Open("COM1");
  usb.Clear();
  // A 100-byte request gives exactly 100 bytes, owned by the port. It sends one PACKET_SETUP and
  // no PACKET_RX_STATE.
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 100, nullptr, 0));
  EXPECT_EQ(port->QInSize, 100u);
  EXPECT_TRUE(Port(port).Flags & PF_RX_OWNED);
  EXPECT_EQ(usb.Count(PACKET_SETUP), 1u);
  EXPECT_EQ(usb.Count(PACKET_RX_STATE), 0u);
  std::vector<BYTE> small(10);
  ASSERT_TRUE(VCOMM_SetupComm(port, small.data(), 10, nullptr, 0));
  EXPECT_EQ(port->QInAddr, small.data()) << "a small caller buffer is used as it is";
  EXPECT_EQ(port->QInSize, 10u);

  // The ring is the queue's size: a reception wraps at 10, reads leave no ring state behind.
  Receive(port, "0123456");
  char buffer[16] = {};
  DWORD n = 0;
  ASSERT_TRUE(VCOMM_ReadComm(port, buffer, 5, &n));
  Receive(port, "789ab");
  ASSERT_TRUE(VCOMM_ReadComm(port, buffer + 5, 16, &n));
  EXPECT_EQ(n, 7u);
  EXPECT_STREQ(buffer, "0123456789ab");
  EXPECT_EQ(usb.Count(PACKET_RX_STATE) + usb.Count(PACKET_TIMEOUTS), 0u);
}

TEST_F(TavropdTest, EventsOfTavrocom) {
  HPORT port = OpenReady("COM1");
  ASSERT_TRUE(VCOMM_SetWriteCallBack(port, 1, &Notices::Record, 1));
  ASSERT_TRUE(VCOMM_SetReadCallBack(port, 1, &Notices::Record, 2));
  ASSERT_TRUE(VCOMM_EscapeCommFunction(port, ESC_IGNORE_TIMER, 0, nullptr));  // no re-announcing
  // Event 0 raises CN_TRANSMIT, while events 1, 3, 4 and 7 change nothing.
  Event(port, TAVRO_EVENT_TX_READY);
  EXPECT_EQ(Notices::Count(CN_TRANSMIT), 1u) << "event 0 raises CN_TRANSMIT";
  for (DWORD ignored : {1u, 3u, 4u, 7u}) Event(port, ignored, 3);
  EXPECT_EQ(Notices::list.size(), 1u) << "events 1, 3, 4 and 7 are ignored";
  EXPECT_EQ(port->QInCount, 0u);

  Receive(port, "hello");
  EXPECT_EQ(port->QInCount, 5u);
  EXPECT_EQ(Notices::Count(CN_RECEIVE), 1u);

  DWORD n = 0;
  ASSERT_TRUE(VCOMM_WriteComm(port, "0123456789", 10, &n));
  // Confirming 4 of 10 bytes leaves 6 and raises CN_TRANSMIT. Confirming 9 when 6 remain leaves 0.
  Event(port, TAVRO_EVENT_TX_DONE, 4);
  EXPECT_EQ(port->QOutCount, 6u);
  EXPECT_EQ(Notices::Count(CN_TRANSMIT), 2u);
  Event(port, TAVRO_EVENT_TX_DONE, 9);
  EXPECT_EQ(port->QOutCount, 0u) << "more confirmed than counted leaves none, not a wrapped count";
  EXPECT_EQ(usb.Count(PACKET_RX_STATE), 0u);
}

TEST_F(TavropdTest, WritesAndSingleCharactersCountAsSentWhateverTheHandOffGives) {
  HPORT port = OpenReady("COM1");
  ASSERT_TRUE(VCOMM_SetWriteCallBack(port, 1, &Notices::Record, 1));
  // With the write packet answered by 0, the write still reports 3 bytes sent and counts 3, but
  // raises no CN_TRANSMIT.
  usb.Answer(PACKET_WRITE, 0);
  DWORD n = 0;
  ASSERT_TRUE(VCOMM_WriteComm(port, "abc", 3, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(port->QOutCount, 3u);
  EXPECT_EQ(Notices::Count(CN_TRANSMIT), 0u) << "a refused write raises nothing";

  // Set_Int_Vector returns the previous handler, which is put back once the checks are done.
  vmm::PFN_INT_HANDLER before = vmm::Set_Int_Vector(tavropd::kTransmitInterrupt, &CountInt53);
  g_int53 = 0;
  port->dwLastError = 9;
  // A single character goes out as a one-byte PACKET_WRITE and raises the transmit interrupt once.
  // dwLastError keeps its 9.
  EXPECT_TRUE(VCOMM_TransmitCommChar(port, '\xA5'));
  EXPECT_EQ(g_int53.load(), 1u);
  EXPECT_EQ(port->dwLastError, 9u);
  auto sent = usb.Last(PACKET_WRITE);
  ASSERT_EQ(sent.bytes.size(), 1u);
  EXPECT_EQ(static_cast<BYTE>(sent.bytes[0]), 0xA5);

  usb.Unload();  // without Tavrocom.sys as well
  // Without the USB driver, the character and a 10-byte write still succeed. The write counts all
  // 10 bytes, and the interrupt is raised again.
  EXPECT_TRUE(VCOMM_TransmitCommChar(port, 'z'));
  ASSERT_TRUE(VCOMM_WriteComm(port, "0123456789", 10, &n));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(Port(port).SendPacket(PACKET_WRITE, nullptr), SEND_PACKET_NO_DRIVER);
  EXPECT_EQ(g_int53.load(), 2u);
  vmm::Set_Int_Vector(tavropd::kTransmitInterrupt, before);
  usb.Load();
  EXPECT_NE(port->PDfunctions->pPortTransmitChar, nullptr);
}

TEST_F(TavropdTest, PurgeOfUnconfirmedOutputNotifiesOnlyWithATrigger) {
  HPORT port = OpenReady("COM1");
  DWORD n = 0;
  ASSERT_TRUE(VCOMM_SetWriteCallBack(port, 1, &Notices::Record, 1));
  ASSERT_TRUE(VCOMM_WriteComm(port, "12345", 5, &n));
  // Purging 5 unconfirmed bytes zeroes QOutCount and raises CN_TRANSMIT once when the write
  // trigger is 1. A second purge, with nothing left, raises nothing.
  ASSERT_TRUE(VCOMM_PurgeComm(port, 0));
  EXPECT_EQ(port->QOutCount, 0u);
  EXPECT_EQ(Notices::Count(CN_TRANSMIT), 1u);
  ASSERT_TRUE(VCOMM_PurgeComm(port, 0));
  EXPECT_EQ(Notices::Count(CN_TRANSMIT), 1u) << "nothing unconfirmed: no notification";

  ASSERT_TRUE(VCOMM_SetWriteCallBack(port, 0, &Notices::Record, 1));
  ASSERT_TRUE(VCOMM_WriteComm(port, "12345", 5, &n));
  ASSERT_TRUE(VCOMM_PurgeComm(port, 0));
  EXPECT_EQ(Notices::Count(CN_TRANSMIT), 1u) << "trigger 0: no notification";

  Receive(port, "abc");
  // Purging the receive side empties the queue without sending PACKET_RX_STATE.
  ASSERT_TRUE(VCOMM_PurgeComm(port, 1));
  EXPECT_EQ(port->QInCount, 0u);
  EXPECT_EQ(usb.Count(PACKET_RX_STATE), 0u);
}

TEST_F(TavropdTest, EscapesPropertiesAndConfiguration) {
  HPORT port = OpenReady("COM1");
  struct {
    DWORD code;
    BOOL result;
    LONG error;
  } const cases[] = {
      {0, TRUE, 0},  {2, TRUE, 0},  {7, TRUE, 0},  {12, TRUE, 0},           {13, TRUE, 0},
      {8, FALSE, IE_EXTINVALID},    {9, FALSE, IE_EXTINVALID},              {14, FALSE, IE_EXTINVALID},
      {ESC_IGNOREERRORONREADS, TRUE, 0},
  };
  for (const auto& c : cases) {
    // The 1234 preset shows that each escape rewrites the error code, with 0 on success. Codes 0,
    // 2, 7, 12, 13 and ESC_IGNOREERRORONREADS succeed; 8, 9 and 14 fail with IE_EXTINVALID.
    port->dwLastError = 1234;
    EXPECT_EQ(VCOMM_EscapeCommFunction(port, c.code, 0, nullptr), c.result) << c.code;
    EXPECT_EQ(static_cast<LONG>(port->dwLastError), c.error) << c.code;
  }
  for (DWORD code : {ESC_GETLPTMAX, ESC_GETCOMMAX}) {
    DWORD out = 0xFFFFFFFF;
    EXPECT_TRUE(VCOMM_EscapeCommFunction(port, code, 0, &out));
    EXPECT_EQ(out, 0u) << code;
  }
  // ESC_IGNOREERRORONREADS from the table sets PF_IGNORE_ERRORS.
  EXPECT_TRUE(Port(port).Flags & PF_IGNORE_ERRORS);

  _COMMPROP prop{};
  ASSERT_TRUE(VCOMM_GetCommProperties(port, &prop));
  EXPECT_EQ(prop.dwProvCapabilities, 0xFFu);
  EXPECT_EQ(prop.dwSettableParams, 0x7Fu);
  EXPECT_EQ(prop.dwSettableBaud, 0x1000FFFFu);
  EXPECT_EQ(prop.dwMaxBaud, 0x10000000u);
  // The 256-byte queue from OpenReady is reported as it is.
  EXPECT_EQ(prop.dwCurrentRxQueue, 256u);

  _DCB dcb = Port(port).LineSettings;
  dcb.BaudRate = 4800;
  ASSERT_TRUE(VCOMM_SetCommState(port, &dcb, MASK_BAUD_RATE));
  alignas(4) BYTE raw[64];
  std::memset(raw, 0xAA, sizeof raw);
  auto* config = reinterpret_cast<COMMCONFIG*>(raw);
  DWORD size = 49;
  EXPECT_TRUE(VCOMM_GetCommConfig(port, config, &size));
  EXPECT_EQ(raw[8], 0xAA) << "a short record gets nothing";
  size = 50;
  // With 50 bytes this driver also fills the embedded DCB with the current settings, so the 4800
  // just set appears there.
  EXPECT_TRUE(VCOMM_GetCommConfig(port, config, &size));
  EXPECT_EQ(config->dwSize, 50u);
  EXPECT_EQ(config->dcb.BaudRate, 4800u) << "the embedded DCB is filled";
  EXPECT_EQ(config->dcb.ByteSize, 8);
  EXPECT_EQ(config->dcb.XonChar, 0x11);
}

}  // namespace
