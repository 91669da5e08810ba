// The whole session with the projector on a USB cable and the USB virtual COM port driver in
// the program's own process: COM2 is the driver's port, and the projector's USB face answers
// its vendor requests and bulk transfers.
#include "CorvaneApp.h"
#include "driver_fixture.h"
#include "session_fixture.h"
#include "usbvcom/comm_port.h"

CCorvaneApp theApp;

namespace e2e {
namespace {

TEST_F(PanelSession, OverUsbWithTheDriverInTheProgram) {
  usbvcom::OfferDosDevicesAsCommPorts();
  ntos::Driver driver(DriverEntry);
  ASSERT_EQ(driver.entry_status(), STATUS_SUCCESS);
  projsim::Engine engine(SessionProjector());
  auto model = std::make_shared<projsim::usb::ProjectorUsbDevice>(
      std::make_shared<projsim::usb::EnginePeer>(engine), [] { return win32::clock::Now64(); });
  auto node = std::make_unique<ntos::DeviceNode>(std::make_shared<ProjectorFunction>(model));
  // What the setup file stores for the device.
  ntos::testing::RegistrySetString(node->HardwareKeyPath(), u"PortName", u"COM2");
  ntos::testing::RegistrySetDword(node->HardwareKeyPath(), u"PollingSpeed", 10);
  ntos::testing::RegistrySetDword(node->HardwareKeyPath(), u"RecieveBufferSize", 4096);
  ASSERT_EQ(node->AddDevice(driver), STATUS_SUCCESS);
  ASSERT_EQ(node->Start(), STATUS_SUCCESS);

  EngineProjector projector(engine);
  RunAndCheck(projector);

  EXPECT_EQ(node->Remove(), STATUS_SUCCESS);
  node.reset();
  EXPECT_EQ(driver.Unload(), "") << "the driver left pool behind";
  usbvcom::StopOfferingDosDevices();
}

}  // namespace
}  // namespace e2e
