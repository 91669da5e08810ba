// The driver, port creation, opening and closing, queues, line settings, properties and
// configuration of TAVROVPD.
#include <cstring>

#include "driver_fixture.h"

namespace {

using OpenCloseTest = DriverTest;

// ReinitializePorts answers 0 while the list is empty and nonzero once a port exists.
// InitializePort matches names without regard to case, so "com5" after "COM5" re-initialises the
// one port instead of adding a second. The port number is taken from the name, so COM5 gives 5.
// Creation fills the fixed header values checked below, but the baud rate stays 0 until an open
// sets its defaults.
TEST_F(OpenCloseTest, AddCreatesOnePortPerNameFoundWithoutCase) {
  EXPECT_EQ(vcomm::ReinitializePorts(), 0u) << "empty list";
  EXPECT_NE(vcomm::InitializePort("COM5"), 0u);
  VirtualComPort* port = driver().FindPort("com5");
  ASSERT_NE(port, nullptr);
  // FindPort ignores case but compares whole names, so "COM5x" does not find COM5.
  EXPECT_EQ(port, driver().FindPort("COM5"));
  EXPECT_EQ(driver().FindPort("COM5x"), nullptr);
  EXPECT_EQ(port->PortNumber, 5);
  EXPECT_EQ(port->PortData.PDLength, 148);
  EXPECT_EQ(port->PortData.PDVersion, 0);
  EXPECT_EQ(port->PortData.PDNumFunctions, 23u);
  EXPECT_EQ(port->LineSettings.DCBLength, 48u);
  EXPECT_EQ(port->LineSettings.BaudRate, 0u);

  EXPECT_NE(vcomm::InitializePort("com5"), 0u);  // re-initialises, creates nothing
  EXPECT_NE(vcomm::InitializePort("COM7"), 0u);
  // New ports go to the head of the list. After COM5 and then COM7 the list reads COM7, COM5, and
  // COM5, as the oldest, ends it with a null Next.
  EXPECT_EQ(driver().FirstPort()->Name, std::string("COM7")) << "newest first";
  EXPECT_EQ(driver().FirstPort()->Next, port);
  EXPECT_EQ(port->Next, nullptr);
  EXPECT_NE(vcomm::ReinitializePorts(), 0u);

  // A control message of 3 is answered with 3 and creates no port for the name it carries.
  // DC_Initialize answers 0.
  EXPECT_EQ(tavrovpd::DriverControl(3, 1, 0, 0, 0, "COM9"), 3u);
  EXPECT_EQ(driver().FindPort("COM9"), nullptr);
  EXPECT_EQ(tavrovpd::DriverControl(DC_Initialize, 1, 0, 0, 0, nullptr), 0u);
}

TEST_F(OpenCloseTest, FailedCreationAddsNothing) {
  for (unsigned nth : {1u, 2u}) {  // the object, then the name copy
    // Either refused allocation must leave no half-built port in the list, so a later FindPort
    // still returns null.
    vmm::testing::FailNthHeapAlloc(nth);
    EXPECT_EQ(vcomm::InitializePort("COM6"), 0u);
    EXPECT_EQ(driver().FindPort("COM6"), nullptr);
  }
  // Passing 0 ends the injected failures, so the open below fails only because COM6 was never
  // created.
  vmm::testing::FailNthHeapAlloc(0);
  LONG error = 0;
  EXPECT_EQ(VCOMM_OpenComm("COM6", 1, &error), nullptr);
  // Opening a name with no port behind it reports IE_HARDWARE.
  EXPECT_EQ(error, IE_HARDWARE);
}

TEST_F(OpenCloseTest, OpenRefusesUnknownAndOpenPorts) {
  LONG error = 0;
  // Opening directly through the port driver fails the same way for a name that was never created.
  EXPECT_EQ(tavrovpd::OpenVirtualPort("COM3", 1, &error), nullptr);
  EXPECT_EQ(error, IE_HARDWARE);

  HPORT port = Open("COM3");
  error = 0;
  // A second open of an open port fails with IE_OPEN even under another case. The same code is
  // also stored in the first open's dwLastError.
  EXPECT_EQ(VCOMM_OpenComm("com3", 1, &error), nullptr);
  EXPECT_EQ(error, IE_OPEN);
  EXPECT_EQ(static_cast<LONG>(port->dwLastError), IE_OPEN);

  // The other byte order of the signature counts as open too.
  ASSERT_NE(vcomm::InitializePort("COM4"), 0u);
  VirtualComPort* other = driver().FindPort("COM4");
  other->PortData.ValidPortData = PORTDATA_SIGNATURE_ALT;
  EXPECT_EQ(tavrovpd::OpenVirtualPort("COM4", 1, &error), nullptr);
  EXPECT_EQ(error, IE_OPEN);
  // Clearing the signature marks COM4 as not open again.
  other->PortData.ValidPortData = 0;

  // A name whose fourth character is '/' has port number -1: already open reads as hardware.
  HPORT odd = Open("COM/");
  // '/' is one below '0' in ASCII, so reading the digit of "COM/" yields -1.
  EXPECT_EQ(Port(odd).PortNumber, -1);
  EXPECT_EQ(VCOMM_OpenComm("COM/", 1, &error), nullptr);
  EXPECT_EQ(error, IE_HARDWARE);
}

// Open resets the line settings to the defaults checked here and clears Flags. It points
// UpdateTimePtr and ShadowPtr at the VCOMM port's own fields, and sends exactly one PACKET_OPEN
// carrying the port name.
TEST_F(OpenCloseTest, OpenResetsSettingsAndHandsTheOpenOver) {
  HPORT port = Open("COM2");
  VirtualComPort& p = Port(port);
  EXPECT_EQ(p.LineSettings.BaudRate, 9600u);
  EXPECT_EQ(p.LineSettings.ByteSize, 8);
  EXPECT_EQ(p.LineSettings.BitMask, 1u);
  EXPECT_EQ(p.LineSettings.XonLim, 0xFFFFFFFFu);
  EXPECT_EQ(p.LineSettings.XoffLim, 0xFFFFFFFFu);
  EXPECT_EQ(p.LineSettings.XonChar, 0x11);
  EXPECT_EQ(p.LineSettings.XoffChar, 0x13);
  EXPECT_EQ(p.RxTrigger, RX_TRIGGER_NONE);
  EXPECT_EQ(p.Flags, 0);
  EXPECT_TRUE(p.IsOpen);
  EXPECT_TRUE(p.DevicePresent);
  EXPECT_EQ(p.UpdateTimePtr, &port->dwLastReceiveTime);
  EXPECT_EQ(p.ShadowPtr, &port->bMSRShadow);
  EXPECT_EQ(usb.Count(PACKET_OPEN), 1u);
  EXPECT_EQ(usb.Last(PACKET_OPEN).name, p.Name);
  ASSERT_NE(port->PDfunctions, nullptr);
  // The table has no TransmitChar entry, so VCOMM_TransmitCommChar fails. The DeviceIOCtl entry
  // exists but returns FALSE.
  EXPECT_EQ(port->PDfunctions->pPortTransmitChar, nullptr);
  EXPECT_EQ(port->PDfunctions->pPortClose, &tavrovpd::CloseVirtualPort);
  EXPECT_EQ(port->ValidPortData, PORTDATA_SIGNATURE);
  EXPECT_FALSE(VCOMM_TransmitCommChar(port, 'x'));
  EXPECT_FALSE(port->PDfunctions->pPortDeviceIOCtl(port, 0, nullptr, 0, nullptr, 0, nullptr));

  // A client's settings survive a close; the fields open sets are set again.
  _DCB dcb{};
  dcb.Parity = 2;
  dcb.BaudRate = 19200;
  // The first setting after an open sleeps for the line to settle, at least 200 ticks (see the
  // settle test). The call therefore runs inside Advancing.
  ASSERT_TRUE(Advancing([&] { return VCOMM_SetCommState(port, &dcb, MASK_PARITY | MASK_BAUD_RATE); }));
  Close(port);
  port = Open("COM2");
  // Parity 2 survives the close and reopen, while the baud rate is back at 9600 because open
  // rewrites it.
  EXPECT_EQ(Port(port).LineSettings.Parity, 2);
  EXPECT_EQ(Port(port).LineSettings.BaudRate, 9600u);
}

TEST_F(OpenCloseTest, OpenFailsWhenTheUsbDriverRefuses) {
  ASSERT_NE(vcomm::InitializePort("COM2"), 0u);
  // The USB driver answers PACKET_OPEN with 0, which makes the open fail.
  usb.Answer(PACKET_OPEN, 0);
  LONG error = 12345;
  EXPECT_EQ(VCOMM_OpenComm("COM2", 1, &error), nullptr);
  EXPECT_EQ(error, 12345) << "error code left untouched";
}

TEST_F(OpenCloseTest, WithoutTheUsbDriverAPortOpensAndWritesReportEveryByte) {
  // With the USB driver unloaded, open still succeeds. A 10-byte write reports all 10 bytes as
  // written, and SendPacket reports SEND_PACKET_NO_DRIVER.
  usb.Unload();
  HPORT port = Open("COM2");
  DWORD written = 0;
  EXPECT_TRUE(VCOMM_WriteComm(port, "0123456789", 10, &written));
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(Port(port).SendPacket(PACKET_WRITE, nullptr), SEND_PACKET_NO_DRIVER);
  usb.Load();
}

// A receive size below 4096 is raised to 4096, so asking for 100 gives a 4096-byte queue that the
// port allocates and owns (PF_RX_OWNED). PF_TX_SETUP stays clear because no transmit size was
// given. The USB driver gets one PACKET_RX_STATE and one PACKET_SETUP, and the setup packet
// carries PacketCallback and the port object.
TEST_F(OpenCloseTest, SetupInstallsReceiveQueueOfAtLeast4096Bytes) {
  HPORT port = Open("COM1");
  VirtualComPort& p = Port(port);
  usb.Clear();
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 100, nullptr, 0));
  EXPECT_EQ(port->QInSize, 4096u);
  ASSERT_NE(port->QInAddr, nullptr);
  EXPECT_TRUE(p.Flags & PF_RX_OWNED);
  EXPECT_FALSE(p.Flags & PF_TX_SETUP);
  EXPECT_EQ(usb.Count(PACKET_RX_STATE), 1u);
  ASSERT_EQ(usb.Count(PACKET_SETUP), 1u);
  EXPECT_EQ(usb.Last(PACKET_SETUP).setup.Callback, &PacketCallback);
  EXPECT_EQ(usb.Last(PACKET_SETUP).setup.Port, &p);

  // No buffer and size 0: the queue stays, the counters are zeroed, no PACKET_SETUP.
  Receive(port, "abc");
  BYTE* queue = port->QInAddr;
  usb.Clear();
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 0, nullptr, 0));
  EXPECT_EQ(port->QInAddr, queue);
  EXPECT_EQ(port->QInCount, 0u);
  EXPECT_EQ(port->QInPut, 0u);
  EXPECT_EQ(usb.Count(PACKET_SETUP), 0u);
  // A PACKET_RX_STATE is sent on every receive setup, including this one that keeps the old queue.
  EXPECT_EQ(usb.Count(PACKET_RX_STATE), 1u);

  // A caller buffer of at least 4096 bytes is used as it is; the port's own queue goes.
  std::vector<BYTE> big(8192);
  // Counting live blocks first shows that switching to the caller's buffer frees the port's own
  // queue, one block fewer.
  unsigned blocks = vmm::testing::LiveHeapBlocks();
  ASSERT_TRUE(VCOMM_SetupComm(port, big.data(), 8192, nullptr, 0));
  EXPECT_EQ(port->QInAddr, big.data());
  EXPECT_EQ(port->QInSize, 8192u);
  EXPECT_FALSE(p.Flags & PF_RX_OWNED);
  EXPECT_EQ(vmm::testing::LiveHeapBlocks(), blocks - 1);

  // A smaller caller buffer cannot hold a 4096-byte queue: the port uses one of its own.
  std::vector<BYTE> small(100);
  ASSERT_TRUE(VCOMM_SetupComm(port, small.data(), 100, nullptr, 0));
  EXPECT_NE(port->QInAddr, small.data());
  EXPECT_EQ(port->QInSize, 4096u);
  EXPECT_TRUE(p.Flags & PF_RX_OWNED);

  // Transmit side: no minimum, allocated by the port when no buffer is given.
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 0, nullptr, 512));
  EXPECT_EQ(port->QOutSize, 512u);
  EXPECT_TRUE(p.Flags & PF_TX_OWNED);
  EXPECT_TRUE(p.Flags & PF_TX_SETUP);
  std::vector<BYTE> out(64);
  // A caller's 64-byte transmit buffer is taken as it is, and PF_TX_OWNED is cleared.
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 0, out.data(), 64));
  EXPECT_EQ(port->QOutAddr, out.data());
  EXPECT_FALSE(p.Flags & PF_TX_OWNED);
}

TEST_F(OpenCloseTest, SetupKeepsTheQueueWhenTheHeapRefuses) {
  HPORT port = Open("COM1");
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 4096, nullptr, 0));
  BYTE* queue = port->QInAddr;
  Receive(port, "xyz");
  // The 9000-byte allocation is refused. SetupComm fails but keeps the 4096-byte queue, and it
  // leaves dwLastError at 0.
  vmm::testing::FailNthHeapAlloc(1);
  EXPECT_FALSE(VCOMM_SetupComm(port, nullptr, 9000, nullptr, 0));
  EXPECT_EQ(port->QInAddr, queue);
  EXPECT_EQ(port->QInSize, 4096u);
  EXPECT_EQ(port->dwLastError, 0u);
  EXPECT_EQ(port->QInCount, 0u) << "counters are zeroed first";
  vmm::testing::FailNthHeapAlloc(1);
  // A refused 100-byte transmit allocation leaves no transmit queue at all.
  EXPECT_FALSE(VCOMM_SetupComm(port, nullptr, 0, nullptr, 100));
  EXPECT_EQ(port->QOutAddr, nullptr);
  vmm::testing::FailNthHeapAlloc(0);
}

// One SetCommState attempt: the mask selects which fields are checked and applied, and error is
// the expected dwLastError.
struct SettingsCase {
  const char* what;
  DWORD mask;
  DWORD rate;
  BYTE byte_size;
  BYTE parity;
  BYTE stop_bits;
  LONG error;  // 0 = accepted
};

TEST_F(OpenCloseTest, SetCommStateValidatesInOrder) {
  // Rates 2 through 115200 and the index values 0xFF0F, 0xFF10, 0xFF16, 0xFF1B and 0xFF1F are
  // accepted. Rates 0, 1 and 76800 and the indexes 0xFF19 and 0xFF1E are refused. The last two
  // cases pin the order of checks. Stop bits 3 with byte size 4 gives IE_DEFAULT, not IE_BYTESIZE,
  // so stop bits are checked before size. Rate 1 with size 4 gives IE_BYTESIZE, so size is checked
  // before rate.
  const SettingsCase cases[] = {
      {"rate 2", MASK_BAUD_RATE, 2, 0, 0, 0, 0},
      {"rate 57600", MASK_BAUD_RATE, 57600, 0, 0, 0, 0},
      {"rate 0xFF0F", MASK_BAUD_RATE, 0xFF0F, 0, 0, 0, 0},
      {"rate 115200", MASK_BAUD_RATE, 115200, 0, 0, 0, 0},
      {"index 0xFF10", MASK_BAUD_RATE, 0xFF10, 0, 0, 0, 0},
      {"index 0xFF16", MASK_BAUD_RATE, 0xFF16, 0, 0, 0, 0},
      {"index 0xFF1B", MASK_BAUD_RATE, 0xFF1B, 0, 0, 0, 0},
      {"index 0xFF1F", MASK_BAUD_RATE, 0xFF1F, 0, 0, 0, 0},
      {"rate 0", MASK_BAUD_RATE, 0, 0, 0, 0, IE_BAUDRATE},
      {"rate 1", MASK_BAUD_RATE, 1, 0, 0, 0, IE_BAUDRATE},
      {"rate 76800", MASK_BAUD_RATE, 76800, 0, 0, 0, IE_BAUDRATE},
      {"index 0xFF19", MASK_BAUD_RATE, 0xFF19, 0, 0, 0, IE_BAUDRATE},
      {"index 0xFF1E", MASK_BAUD_RATE, 0xFF1E, 0, 0, 0, IE_BAUDRATE},
      {"size 4", MASK_BYTE_SIZE, 9600, 4, 0, 0, IE_BYTESIZE},
      {"size 9", MASK_BYTE_SIZE, 9600, 9, 0, 0, IE_BYTESIZE},
      {"size 9 unselected", MASK_BAUD_RATE, 9600, 9, 0, 0, 0},
      {"size 5", MASK_BYTE_SIZE, 9600, 5, 0, 0, 0},
      {"stop 3 parity 5", MASK_STOP_BITS | MASK_PARITY, 9600, 8, 5, 3, IE_DEFAULT},
      {"parity 5", MASK_PARITY, 9600, 8, 5, 0, IE_DEFAULT},
      {"stop bits before size", MASK_STOP_BITS | MASK_BYTE_SIZE, 9600, 4, 0, 3, IE_DEFAULT},
      {"size before rate", MASK_BYTE_SIZE | MASK_BAUD_RATE, 1, 4, 0, 0, IE_BYTESIZE},
  };
  HPORT port = Open("COM1");
  VirtualComPort& p = Port(port);
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the current settings, so accepted cases build on one another. A
    // refused case must leave the whole record unchanged byte for byte.
    _DCB before = p.LineSettings;
    _DCB dcb = before;
    dcb.BaudRate = c.rate;
    dcb.ByteSize = c.byte_size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop_bits;
    dcb.XonChar = 0x55;  // never selected: must not be copied
    // Accepted rate changes can trigger the settle wait, so each call runs inside Advancing.
    BOOL ok = Advancing([&] { return VCOMM_SetCommState(port, &dcb, c.mask); });
    if (c.error != 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(static_cast<LONG>(port->dwLastError), c.error);
      EXPECT_EQ(std::memcmp(&p.LineSettings, &before, sizeof before), 0) << "nothing changed";
      continue;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(port->dwLastError, 0u);
    // XonChar stays at open's 0x11 because only the fields selected by the mask are copied.
    EXPECT_EQ(p.LineSettings.XonChar, 0x11);
    if (c.mask & MASK_BAUD_RATE) {
      EXPECT_EQ(p.LineSettings.BaudRate, c.rate);
    }
    EXPECT_EQ(p.LineSettings.ByteSize, (c.mask & MASK_BYTE_SIZE) ? c.byte_size : before.ByteSize);
  }
}

// The settle wait happens on the first SetCommState after an open and on each change of rate.
// Setting the same rate again does not sleep.
TEST_F(OpenCloseTest, SettleWaitOnFirstSettingAndOnRateChangeOnly) {
  HPORT port = Open("COM1");
  _DCB dcb = Port(port).LineSettings;
  struct Wait {
    DWORD ticks;      // on the tick clock, as the driver measures
    unsigned sleeps;  // Time_Slice_Sleep calls
    unsigned asked;   // milliseconds they asked for
    std::chrono::milliseconds real;
  };
  // Each timing is taken by differencing the tick clock, the sleep counters and real time before
  // and after one SetCommState call.
  auto timed = [&](DWORD mask) {
    const unsigned sleeps = vmm::testing::SleepCount(), asked = vmm::testing::SleptMs();
    const auto real = std::chrono::steady_clock::now();
    DWORD ticks = SleepStepping([&] {
      DWORD start = Get_System_Time();
      EXPECT_TRUE(VCOMM_SetCommState(port, &dcb, mask));
      return Get_System_Time() - start;
    });
    return Wait{ticks, vmm::testing::SleepCount() - sleeps, vmm::testing::SleptMs() - asked,
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real)};
  };
  // At least 200 ms slept in steps of 100 ms. The clock moves by each step the driver sleeps and
  // by real time, so two steps are due unless the machine itself stalled the call for 100 ms.
  auto expect_settle_wait = [](const Wait& w) {
    EXPECT_GE(w.ticks, 200u);
    EXPECT_EQ(w.asked, 100 * w.sleeps) << "sleeps in steps of 100 ms";
    // For example, a call that took 40 ms of real time must show 2 sleeps, while one the machine
    // stalled for 150 ms may show only 1.
    EXPECT_GE(w.sleeps, w.real.count() < 100 ? 2u : 1u) << "real time " << w.real.count() << " ms";
  };
  {
    SCOPED_TRACE("first setting after open");
    expect_settle_wait(timed(MASK_BAUD_RATE));
  }
  // PF_STATE_SET records that a setting was made since the open. The next call keeps 9600, so it
  // does not sleep.
  EXPECT_TRUE(Port(port).Flags & PF_STATE_SET);

  EXPECT_EQ(timed(MASK_BAUD_RATE | MASK_BYTE_SIZE).sleeps, 0u) << "same rate: no wait";
  dcb.BaudRate = 38400;
  {
    SCOPED_TRACE("rate change");
    expect_settle_wait(timed(MASK_BAUD_RATE));
  }

  // Open resets Flags to 0, which drops PF_STATE_SET, so the first setting after reopening waits
  // again.
  Close(port);
  port = Open("COM1");
  dcb = Port(port).LineSettings;
  SCOPED_TRACE("a new opening");
  expect_settle_wait(timed(MASK_BAUD_RATE));
}

TEST_F(OpenCloseTest, TimeoutsAndFlowBitsSetRequiredLinesAndOutputHeld) {
  HPORT port = OpenReady("COM1");
  VirtualComPort& p = Port(port);
  _DCB dcb = p.LineSettings;
  // The shadow is preset to 0xFF so that the write of the modem status can be seen.
  port->bMSRShadow = 0xFF;
  dcb.CtsTimeout = 100;
  dcb.RlsTimeout = 5;
  // Nonzero CTS and RLS time-outs (100 and 5) make CTS and RLSD required lines. No flow bit is set
  // yet, so output is not held.
  ASSERT_TRUE(VCOMM_SetCommState(port, &dcb, MASK_CTS_TIMEOUT | MASK_RLS_TIMEOUT));
  EXPECT_EQ(p.RequiredLines, MS_CTS_ON | MS_RLSD_ON);
  EXPECT_EQ(port->bMSRShadow, 0) << "the modem status is written to the shadow";
  EXPECT_FALSE(p.OutputHeld);

  dcb.BitMask = BM_BINARY | BM_OUTX_CTS_FLOW | BM_OUTX_DSR_FLOW;
  // CTS and DSR output flow make both lines output-flow lines. With the shadow now 0 neither line
  // is on, and output becomes held.
  ASSERT_TRUE(VCOMM_SetCommState(port, &dcb, MASK_BIT_MASK));
  EXPECT_EQ(p.OutputFlowLines, MS_CTS_ON | MS_DSR_ON);
  EXPECT_TRUE(p.OutputHeld);
  // BM_IGNORE_OUTPUT_HOLD lifts the hold while the same flow bits stay set.
  dcb.BitMask |= BM_IGNORE_OUTPUT_HOLD;
  ASSERT_TRUE(VCOMM_SetCommState(port, &dcb, MASK_BIT_MASK));
  EXPECT_FALSE(p.OutputHeld);

  // Unchanged time-outs leave RequiredLines alone even when selected.
  p.RequiredLines = 0;
  ASSERT_TRUE(VCOMM_SetCommState(port, &dcb, MASK_CTS_TIMEOUT));
  EXPECT_EQ(p.RequiredLines, 0);
}

TEST_F(OpenCloseTest, PropertiesAndConfiguration) {
  HPORT port = Open("COM1");
  // A 5000-byte receive queue is above the 4096 minimum and is kept, so the properties report 5000
  // and 300 as the current queues.
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 5000, nullptr, 300));
  _COMMPROP prop;
  // Filling the record with 0xAA first shows that every field checked below was written by the
  // call.
  std::memset(&prop, 0xAA, sizeof prop);
  ASSERT_TRUE(VCOMM_GetCommProperties(port, &prop));
  EXPECT_EQ(prop.wPacketLength, 64);
  EXPECT_EQ(prop.wPacketVersion, 2);
  EXPECT_EQ(prop.dwServiceMask, 1u);
  EXPECT_EQ(prop.dwReserved1, 0u);
  EXPECT_EQ(prop.dwMaxBaud, 0x10000000u);
  EXPECT_EQ(prop.dwProvSubType, 1u);
  EXPECT_EQ(prop.dwProvCapabilities, 0u);
  EXPECT_EQ(prop.dwSettableParams, 2u);
  EXPECT_EQ(prop.dwSettableBaud, 0x10000000u);
  EXPECT_EQ(prop.wSettableData, 0x000F);
  EXPECT_EQ(prop.wSettableStopParity, 0x1F07);
  EXPECT_EQ(prop.dwCurrentTxQueue, 300u);
  EXPECT_EQ(prop.dwCurrentRxQueue, 5000u);

  alignas(4) BYTE raw[64];
  std::memset(raw, 0xAA, sizeof raw);
  auto* config = reinterpret_cast<COMMCONFIG*>(raw);
  // A size of 49 is one short of the 50-byte record. The call still returns TRUE, reports 50 as
  // the size needed and writes nothing.
  DWORD size = 49;
  port->dwLastError = 77;
  EXPECT_TRUE(VCOMM_GetCommConfig(port, config, &size));
  EXPECT_EQ(size, 50u);
  for (BYTE b : raw) ASSERT_EQ(b, 0xAA) << "nothing written for a short record";
  size = 50;
  // With 50 only the header fields are filled; the embedded DCB is not.
  EXPECT_TRUE(VCOMM_GetCommConfig(port, config, &size));
  EXPECT_EQ(config->dwSize, 50u);
  EXPECT_EQ(config->wVersion, 0x0100);
  EXPECT_EQ(config->dwProviderSubType, 1u);
  EXPECT_EQ(config->dwProviderOffset, 0u);
  EXPECT_EQ(config->dwProviderSize, 0u);
  EXPECT_EQ(raw[8], 0xAA) << "the embedded DCB is left alone";
  EXPECT_EQ(port->dwLastError, 77u) << "GetCommConfig leaves the error code";

  // Setting a configuration shorter than 50 fails with IE_CONFIGSHORT.
  EXPECT_FALSE(VCOMM_SetCommConfig(port, config, 49));
  EXPECT_EQ(static_cast<LONG>(port->dwLastError), IE_CONFIGSHORT);
  config->dcb = DCB{};
  config->dcb.BaudRate = 19200;
  config->dcb.ByteSize = 7;
  config->dcb.fOutxCtsFlow = 1;
  // The whole embedded DCB is applied, so XonChar becomes 0 from the zeroed record, and CTS output
  // flow holds output.
  EXPECT_TRUE(Advancing([&] { return VCOMM_SetCommConfig(port, config, 50); }));
  EXPECT_EQ(Port(port).LineSettings.BaudRate, 19200u);
  EXPECT_EQ(Port(port).LineSettings.ByteSize, 7);
  EXPECT_EQ(Port(port).LineSettings.XonChar, 0) << "the whole record is applied";
  EXPECT_TRUE(Port(port).OutputHeld);
  config->dcb.ByteSize = 9;
  // The same validation as SetCommState applies, so byte size 9 is refused with IE_BYTESIZE.
  EXPECT_FALSE(VCOMM_SetCommConfig(port, config, 50));
  EXPECT_EQ(static_cast<LONG>(port->dwLastError), IE_BYTESIZE);
}

// The close drain: QOutCount holds the bytes of the latest write until EVENT_TX_DONE.
TEST_F(OpenCloseTest, CloseDrainEndsAtZeroOr250MsAfterTheLastChange) {
  // Ten bytes are written and the close runs on another thread. Nine 1-byte confirmations bring
  // the count from 10 down to 1 while the clock advances 100 ticks each, 900 in all, well past
  // 250. The close keeps waiting because each change comes within 250 ticks of the last. The tenth
  // confirmation reaches 0 and lets it return.
  HPORT port = OpenReady("COM1");
  DWORD written = 0;

  // Confirmations keep the close waiting; it ends when they bring the count to 0.
  ASSERT_TRUE(VCOMM_WriteComm(port, "0123456789", 10, &written));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_TRUE(VCOMM_CloseComm(port));
    closed = true;
  });
  for (int i = 0; i < 9; ++i) {
    Event(port, EVENT_TX_DONE, 1);
    // The real sleep gives the closing thread time to run between confirmations.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    win32::testing::AdvanceTicks(100);
  }
  EXPECT_FALSE(closed) << "each confirmation restarts the allowance";
  Event(port, EVENT_TX_DONE, 1);
  closer.join();
  EXPECT_EQ(port->QOutCount, 0u);

  // Without confirmations it gives up 250 ms after the write.
  VCOMM_OpenComm("COM1", 1, nullptr);
  // Close freed the port's own receive queue, so it is set up again before writing.
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 4096, nullptr, 0));
  ASSERT_TRUE(VCOMM_WriteComm(port, "abc", 3, &written));
  DWORD waited = Advancing([&] {
    DWORD start = Get_System_Time();
    EXPECT_TRUE(VCOMM_CloseComm(port));
    return Get_System_Time() - start;
  });
  // With no confirmation the close returns TRUE after at least 250 ticks, with all 3 bytes still
  // counted.
  EXPECT_GE(waited, 250u);
  EXPECT_EQ(port->QOutCount, 3u);

  // With output held by flow control it does not wait at all.
  VCOMM_OpenComm("COM1", 1, nullptr);
  _DCB dcb = Port(port).LineSettings;
  dcb.BitMask |= BM_OUTX_CTS_FLOW;
  // CTS flow with CTS off holds output, so the close below drains nothing and sleeps not at all.
  ASSERT_TRUE(Advancing([&] { return VCOMM_SetCommState(port, &dcb, MASK_BIT_MASK); }));
  ASSERT_TRUE(Port(port).OutputHeld);
  ASSERT_TRUE(VCOMM_WriteComm(port, "abc", 3, &written));
  unsigned sleeps = vmm::testing::SleepCount();
  EXPECT_TRUE(VCOMM_CloseComm(port));
  EXPECT_EQ(vmm::testing::SleepCount(), sleeps);
}

// Close frees the port's own receive queue but keeps QInSize and the caller's transmit buffer. It
// zeroes the receive count and the comm error, sets PF_NO_TIMER and clears the signature, so the
// port reads as closed.
TEST_F(OpenCloseTest, CloseReleasesOwnQueuesKeepsCallerQueuesAndSendsCloseAlways) {
  HPORT port = Open("COM1");
  VirtualComPort& p = Port(port);
  std::vector<BYTE> out(32);
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 4096, out.data(), 32));
  Receive(port, "pending");
  port->dwCommError = CE_CTSTO;
  Close(port);
  EXPECT_FALSE(p.IsOpen);
  EXPECT_EQ(p.ShadowPtr, nullptr);
  EXPECT_EQ(port->QInAddr, nullptr);
  EXPECT_EQ(port->QInSize, 4096u) << "QInSize survives";
  EXPECT_EQ(port->QOutAddr, out.data());
  EXPECT_EQ(port->QInCount, 0u);
  EXPECT_EQ(port->dwCommError, 0u);
  EXPECT_TRUE(p.Flags & PF_NO_TIMER);
  EXPECT_EQ(port->ValidPortData, 0u);

  usb.Clear();
  // Closing again still returns TRUE and still sends PACKET_CLOSE. The address of a std::vector,
  // which is not a port handle, is refused.
  EXPECT_TRUE(tavrovpd::CloseVirtualPort(port)) << "closing a closed port succeeds";
  EXPECT_EQ(usb.Count(PACKET_CLOSE), 1u);
  EXPECT_FALSE(tavrovpd::CloseVirtualPort(reinterpret_cast<HPORT>(&out)));
}

TEST_F(OpenCloseTest, UnloadWaitsForClosedPortsAndStopsTheTimer) {
  HPORT port = OpenReady("COM1");
  // A read callback with trigger 1 arms the shared receive timer.
  ASSERT_TRUE(VCOMM_SetReadCallBack(port, 1, &Notices::Record, 7));
  EXPECT_NE(driver().ReceiveTimer(), 0u);
  // While the port is open, Unload refuses and the port stays in the list.
  EXPECT_FALSE(driver().Unload()) << "refused while a client holds the port";
  EXPECT_NE(driver().FindPort("COM1"), nullptr);
  Close(port);
  EXPECT_EQ(driver().ReceiveTimer(), 0u) << "close re-evaluated the timer";
  // A closed port can still be made eligible; unloading must stop the timer it armed.
  VirtualComPort& p = Port(port);
  // Calling the port object directly after the close re-enables the timer and re-arms it through
  // the read callback.
  EXPECT_TRUE(p.PortEscapeFunction(ESC_ENABLE_TIMER, 0, nullptr));
  EXPECT_TRUE(p.PortSetReadCallBack(1, &Notices::Record, 7));
  EXPECT_NE(driver().ReceiveTimer(), 0u);
  unsigned pending = vmm::testing::PendingTimeOuts();
  // Unload now succeeds. It cancels exactly one pending time-out and removes COM1, so a later open
  // reports IE_HARDWARE.
  EXPECT_TRUE(driver().Unload());
  EXPECT_EQ(driver().ReceiveTimer(), 0u);
  EXPECT_EQ(vmm::testing::PendingTimeOuts(), pending - 1);
  EXPECT_EQ(driver().FindPort("COM1"), nullptr);
  LONG error = 0;
  EXPECT_EQ(VCOMM_OpenComm("COM1", 1, &error), nullptr);
  EXPECT_EQ(error, IE_HARDWARE);
  EXPECT_EQ(PacketCallback(port, EVENT_RX_DATA, "x", 1), 1u) << "a gone port is ignored";
}

}  // namespace
