// The hand-off of TAVROVPD's requests to TAVROVCM.SYS, found through PELDR for every request.
#include <string>

#include "driver_fixture.h"

namespace {

using HandOffTest = DriverTest;

// Registered under another export name; if the port driver ever called it the test would fail,
// showing lookup goes by the exact export name.
DWORD VXD_STDCALL Unreached(VxdPacket*) {
  ADD_FAILURE() << "an export under another name was called";
  return 0;
}

TEST_F(HandOffTest, WithoutTheModuleOrItsExportRequestsFindNoDriver) {
  HPORT port = OpenReady("COM2");
  usb.Unload();
  // A module of that name (any case) whose export has another name.
  const PeExport other{"_SendPacketFromVxD@4", reinterpret_cast<void*>(&Unreached)};
  const PeModuleImage lower{"tavrovcm.sys", &other, 1};
  // Runs the same checks with no module at all and with a lowercase-named module lacking the
  // expected export; both must leave the port without a driver.
  for (bool module_loaded : {false, true}) {
    SCOPED_TRACE(module_loaded ? "module without the export" : "no module");
    HPEMODULE module = module_loaded ? peldr::LoadModule(lower) : 0;
    DWORD written = 0;
    ASSERT_TRUE(VCOMM_WriteComm(port, "0123456789", 10, &written));
    EXPECT_EQ(written, 10u) << "only 0 counts as a refusal";
    // When lookup fails SendPacket returns SEND_PACKET_NO_DRIVER, distinct from any answer a
    // driver gives.
    EXPECT_EQ(Port(port).SendPacket(PACKET_WRITE, nullptr), SEND_PACKET_NO_DRIVER);
    if (module) peldr::FreeModule(module);
  }
  // Reloaded before the test ends so teardown runs with the recording module in place.
  usb.Load();
}

TEST_F(HandOffTest, TheUsbDriverMayComeAndGoBetweenRequests) {
  usb.Unload();
  HPORT port = Open("COM2");  // opens although nothing answers PACKET_OPEN
  usb.Load();
  DWORD written = 0;
  // Written after a load that followed the open: the port looks the driver up again for this
  // request.
  ASSERT_TRUE(VCOMM_WriteComm(port, "abc", 3, &written));
  EXPECT_EQ(usb.Count(PACKET_WRITE), 1u) << "a driver loaded after the open gets the next request";
  usb.Unload();
  ASSERT_TRUE(VCOMM_WriteComm(port, "def", 3, &written));
  EXPECT_EQ(written, 3u);
  usb.Load();
  ASSERT_TRUE(VCOMM_WriteComm(port, "ghi", 3, &written));
  auto all = usb.All();
  ASSERT_EQ(all.size(), 2u) << "the write made while it was gone went nowhere";
  EXPECT_EQ(std::string(all[1].bytes.begin(), all[1].bytes.end()), "ghi");
}

TEST_F(HandOffTest, EveryRequestOfAPortCarriesItsNameAndItsParameterBlock) {
  // Lowercase on purpose: the name each request carries must be the port's own Name pointer,
  // keeping the case given.
  HPORT port = Open("com3");
  VirtualComPort& p = Port(port);
  ASSERT_TRUE(VCOMM_SetupComm(port, nullptr, 4096, nullptr, 0));
  // Values 1 to 5 so the recorded PACKET_TIMEOUTS words can be matched by position.
  COMMTIMEOUTS t{1, 2, 3, 4, 5};
  ASSERT_TRUE(VCOMM_GetSetCommTimeouts(port, &t, TRUE));
  DWORD n = 0;
  ASSERT_TRUE(VCOMM_WriteComm(port, "xy", 2, &n));
  Receive(port, "abcd");
  char buffer[3];
  ASSERT_TRUE(VCOMM_ReadComm(port, buffer, sizeof buffer, &n));
  ASSERT_TRUE(VCOMM_PurgeComm(port, 1));
  Close(port);

  const auto all = usb.All();
  for (DWORD code : {PACKET_OPEN, PACKET_SETUP, PACKET_WRITE, PACKET_RX_STATE, PACKET_TIMEOUTS,
                     PACKET_CLOSE})
    EXPECT_GT(usb.Count(code), 0u) << code;
  // Compares pointers, not strings: every packet must carry p.Name itself.
  for (const auto& r : all) EXPECT_EQ(r.name, p.Name) << "request " << r.code;
  EXPECT_STREQ(p.Name, "com3");

  const auto setup = usb.Last(PACKET_SETUP).setup;
  // PACKET_SETUP gives the USB driver PacketCallback and the port object, the pair it later calls
  // back with received data.
  EXPECT_EQ(setup.Callback, &PacketCallback);
  EXPECT_EQ(setup.Port, &p);
  const auto timeouts = usb.Last(PACKET_TIMEOUTS);
  for (DWORD i = 0; i < 5; ++i) EXPECT_EQ(timeouts.words[i], i + 1);
  // The reception's ring state was sent from inside the callback: 4 held, put at 4.
  bool seen = false;
  for (const auto& r : all)
    seen |= r.code == PACKET_RX_STATE && r.words[0] == 4 && r.words[1] == 0 && r.words[2] == 4;
  EXPECT_TRUE(seen);
  // After the 3-byte read and the purge, the last ring state sent reports nothing held.
  EXPECT_EQ(usb.Last(PACKET_RX_STATE).words[0], 0u) << "after the purge";
}

}  // namespace
