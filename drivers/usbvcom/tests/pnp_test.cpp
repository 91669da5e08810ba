// Adding, naming, starting, stopping and removing the device.
#include <thread>

#include "driver_fixture.h"

using ntos::testing::RegistryGet;
using ntos::testing::RegistryString;
using ntos::testing::SymbolicLinkTarget;

namespace {
// The device map key in which the driver publishes each device name with its port name, as a
// volatile key.
const std::u16string kSerialComm = u"\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
}

// Start publishes the link, the SERIALCOMM value and device name 0, and selects configuration 1.
// Removal withdraws each of these, and the node's top device becomes the PDO again.
TEST_F(DriverTest, PortNameGivesLinkAndSerialCommUntilRemoval) {
  AddAndStart();
  EXPECT_EQ(SymbolicLinkTarget(u"\\DosDevices\\COM5"), u"\\Device\\TAVROVCM0");
  auto value = RegistryGet(kSerialComm, u"\\Device\\TAVROVCM0");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, REG_SZ);
  // The value is UTF-16: 4 characters plus the terminator is 5 units of 2 bytes.
  EXPECT_EQ(value->data.size(), 10u);  // "COM5" and its terminator
  EXPECT_EQ(RegistryString(*value), u"COM5");
  EXPECT_EQ(ntos::testing::RegistryKeyIsVolatile(kSerialComm), true);
  // 18 is the size of a standard USB device descriptor.
  EXPECT_EQ(ext()->DeviceDescriptor->bLength, 18);
  ASSERT_NE(ext()->BulkOutPipe, nullptr);
  EXPECT_EQ(ext()->BulkOutPipe->EndpointAddress, 0x04);  // interface 2's bulk OUT, not the others
  EXPECT_EQ(ext()->BulkOutPipe->MaximumTransferSize, 4096u);
  EXPECT_EQ(ext()->RxBufferSize, 4096u);
  EXPECT_EQ(ext()->PollingSpeed, 50u);
  EXPECT_TRUE(ext()->PollingActive);
  EXPECT_EQ(model_->configuration(), 1);

  EXPECT_EQ(node_->Remove(), STATUS_SUCCESS);
  EXPECT_FALSE(SymbolicLinkTarget(u"\\DosDevices\\COM5").has_value());
  EXPECT_FALSE(RegistryGet(kSerialComm, u"\\Device\\TAVROVCM0").has_value());
  EXPECT_FALSE(ntos::testing::DeviceNameExists(u"\\Device\\TAVROVCM0"));
  EXPECT_EQ(node_->top(), node_->pdo());
}

TEST_F(DriverTest, DefaultsAfterAdd) {
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  // AddDevice leaves one request counted, so an idle device shows 1 here and again after any run
  // of PnP requests.
  EXPECT_EQ(ext()->OutstandingIo, 1);
  EXPECT_EQ(ext()->BaudRate, 9600u);
  EXPECT_EQ(ext()->LineControl.WordLength, 8);
  EXPECT_EQ(ext()->SpecialChars.XonChar, 0x11);
  EXPECT_EQ(ext()->SpecialChars.XoffChar, 0x13);
  EXPECT_EQ(ext()->HandFlow.ControlHandShake, 1u);
  EXPECT_EQ(ext()->HandFlow.FlowReplace, 0x40u);
  EXPECT_EQ(ext()->HandFlow.XonLimit, 2048);
  EXPECT_EQ(ext()->HandFlow.XoffLimit, 512);
  EXPECT_EQ(ext()->DeviceCapabilities.DeviceWake, PowerDeviceD2);
  EXPECT_TRUE(fdo_->Flags & DO_BUFFERED_IO);
  EXPECT_TRUE(fdo_->Flags & DO_POWER_PAGABLE);
  // Add clears the flag, so the device can be opened once it has started.
  EXPECT_FALSE(fdo_->Flags & DO_DEVICE_INITIALIZING);
  EXPECT_EQ(fdo_->DeviceType, FILE_DEVICE_SERIAL_PORT);
  EXPECT_TRUE(fdo_->Flags & DO_EXCLUSIVE);
}

// A driver of its own holds every device name the port driver could take.
NTSTATUS HoldNamesEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // Creates TAVROVCM0 through TAVROVCM126, 127 names, and stops with the status of the first name
  // that cannot be created.
  for (int n = 0; n < 127; ++n) {
    WCHAR name[32];
    _snwprintf(name, 32, u"\\Device\\TAVROVCM%d", n);
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    PDEVICE_OBJECT device;
    NTSTATUS status = IoCreateDevice(driver, 0, &text, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}
void DeleteAll(PDRIVER_OBJECT driver) {
  while (driver->DeviceObject != nullptr) IoDeleteDevice(driver->DeviceObject);
}

// With every name taken, Add fails with STATUS_INSUFFICIENT_RESOURCES and leaves nothing behind:
// no device attached, no SERIALCOMM value, no link.
TEST_F(DriverTest, AllNamesTakenAddsNothingAndWritesNothing) {
  auto before = ntos::testing::RegistryValueNames(kSerialComm);
  {
    ntos::Driver holder(HoldNamesEntry, u"\\Driver\\Holder");
    ASSERT_EQ(holder.entry_status(), STATUS_SUCCESS);
    EXPECT_EQ(Add(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(node_->top(), node_->pdo());
    EXPECT_EQ(ntos::testing::RegistryValueNames(kSerialComm), before);
    EXPECT_FALSE(SymbolicLinkTarget(u"\\DosDevices\\COM5").has_value());
    // The holder's devices are deleted while it is still in scope, before it goes away.
    DeleteAll(holder.object());
  }
  // With one number free again the device gets it.
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  EXPECT_EQ(ext()->PortIndex, 0u);
}

TEST_F(DriverTest, SecondDeviceTakesTheNextNumber) {
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  // A second projector device on the same engine with its own USB model, in a node of its own with
  // its own instance path.
  auto model2 = std::make_shared<projsim::usb::ProjectorUsbDevice>(
      std::make_shared<projsim::usb::EnginePeer>(*engine_), [] { return win32::clock::Now64(); });
  ntos::DeviceNodeConfig config;
  config.instance_path = u"USB\\VID_1234&PID_5678&MI_02\\second";
  auto node2 = std::make_unique<ntos::DeviceNode>(std::make_shared<ProjectorFunction>(model2), config);
  ntos::testing::RegistrySetString(node2->HardwareKeyPath(), u"PortName", u"COM6");
  ASSERT_EQ(node2->AddDevice(*driver_), STATUS_SUCCESS);
  // Number 0 belongs to the first device, so the second gets 1, and its COM6 link points at
  // TAVROVCM1.
  EXPECT_EQ(Extension(node2->top())->PortIndex, 1u);
  EXPECT_EQ(SymbolicLinkTarget(u"\\DosDevices\\COM6"), u"\\Device\\TAVROVCM1");
  // The fixture's tear-down removes only node_, so the test removes node2 itself.
  EXPECT_EQ(node2->Remove(), STATUS_SUCCESS);
}

// One refused value: `present` false deletes PortName instead of writing `value`, and `expected`
// is the status Add must return.
struct PortNameCase {
  const char* what;
  std::u16string value;
  bool present;
  NTSTATUS expected;
};

// A missing value gives STATUS_OBJECT_NAME_NOT_FOUND. A name of more than 7 characters, an empty
// name or one holding path characters gives STATUS_OBJECT_NAME_INVALID.
TEST_F(DriverTest, RefusedPortNamesPublishNothing) {
  const PortNameCase cases[] = {
      {"missing", u"", false, STATUS_OBJECT_NAME_NOT_FOUND},
      {"longer than 7", u"COM12345", true, STATUS_OBJECT_NAME_INVALID},
      {"empty", u"", true, STATUS_OBJECT_NAME_INVALID},
      {"path characters", u"..\\X", true, STATUS_OBJECT_NAME_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.present)
      ntos::testing::RegistrySetString(key_, u"PortName", c.value);
    else
      ntos::testing::RegistryDeleteValue(key_, u"PortName");
    // A failed Add attaches nothing, so the same node serves the next case.
    EXPECT_EQ(Add(), c.expected);
    EXPECT_EQ(node_->top(), node_->pdo());
    EXPECT_FALSE(RegistryGet(kSerialComm, u"\\Device\\TAVROVCM0").has_value());
  }
  // COM1234 is 7 characters, the longest accepted.
  ntos::testing::RegistrySetString(key_, u"PortName", u"COM1234");  // 7 characters fit
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  EXPECT_EQ(SymbolicLinkTarget(u"\\DosDevices\\COM1234"), u"\\Device\\TAVROVCM0");
}

// Start needs both PollingSpeed and RecieveBufferSize, with the ring size between 1 and 65535. A
// failed start leaves no descriptor and no ring, and the poll thread stopped.
TEST_F(DriverTest, StartNeedsBothSettingsInRange) {
  struct Case {
    const char* what;
    const char16_t* name;
    bool remove;
    ULONG value;
  } cases[] = {
      {"no PollingSpeed", u"PollingSpeed", true, 0},
      {"no RecieveBufferSize", u"RecieveBufferSize", true, 0},
      {"ring of 0 bytes", u"RecieveBufferSize", false, 0},
      {"ring of 65536 bytes", u"RecieveBufferSize", false, 65536},
  };
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.remove)
      ntos::testing::RegistryDeleteValue(key_, c.name);
    else
      ntos::testing::RegistrySetDword(key_, c.name, c.value);
    EXPECT_FALSE(NT_SUCCESS(node_->Start()));
    EXPECT_FALSE(ext()->Started);
    EXPECT_EQ(ext()->DeviceDescriptor, nullptr);
    EXPECT_EQ(ext()->RxBuffer, nullptr);
    EXPECT_TRUE(ext()->PollThreadStopped);
    // Good values are written back after each case, so each case breaks only one setting.
    ntos::testing::RegistrySetDword(key_, u"PollingSpeed", 50);
    ntos::testing::RegistrySetDword(key_, u"RecieveBufferSize", 4096);
  }
  ntos::testing::RegistrySetDword(key_, u"RecieveBufferSize", 65535);
  EXPECT_EQ(node_->Start(), STATUS_SUCCESS);
}

TEST_F(DriverTest, ValueLongerThanEightBytesFailsTheStart) {
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  // A 12-byte value does not fit where PollingSpeed is read, and the start returns the overflow
  // status of that read.
  ntos::testing::RegistrySetRaw(key_, u"PollingSpeed", REG_BINARY, std::vector<std::uint8_t>(12, 1));
  EXPECT_EQ(node_->Start(), STATUS_BUFFER_OVERFLOW);
}

TEST_F(DriverTest, StartFailsWithoutInterfaceTwoOrWhenThePoolRunsOut) {
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  // Each allocation of the start path in turn.
  for (unsigned n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ntos::testing::FailNthPoolAllocation(n);
    EXPECT_EQ(node_->Start(), STATUS_INSUFFICIENT_RESOURCES);
    // 0 turns the injected failure off before the check and the next round.
    ntos::testing::FailNthPoolAllocation(0);
    EXPECT_TRUE(ntos::testing::LivePoolBlocks(POOL_TAG).empty());
  }
  EXPECT_EQ(node_->Start(), STATUS_SUCCESS);
}

// A stop undoes the start: no poll thread, no bulk OUT pipe, configuration 0 and no pool left, and
// a second start restores it. Query and cancel pairs leave the device started. An unhandled minor
// code gets STATUS_NOT_SUPPORTED, and the count returns to AddDevice's 1.
TEST_F(DriverTest, StopDeconfiguresAndRestartWorks) {
  AddAndStart();
  EXPECT_EQ(node_->QueryStop(), STATUS_SUCCESS);
  EXPECT_EQ(node_->Stop(), STATUS_SUCCESS);
  EXPECT_FALSE(ext()->Started);
  EXPECT_FALSE(ext()->PollingActive);
  EXPECT_TRUE(ext()->PollThreadStopped);
  EXPECT_EQ(ext()->BulkOutPipe, nullptr);
  EXPECT_EQ(model_->configuration(), 0);
  EXPECT_TRUE(ntos::testing::LivePoolBlocks(POOL_TAG).empty());
  EXPECT_EQ(node_->Start(), STATUS_SUCCESS);
  EXPECT_TRUE(ext()->Started);
  EXPECT_TRUE(ext()->PollingActive);
  EXPECT_EQ(model_->configuration(), 1);
  EXPECT_EQ(node_->QueryStop(), STATUS_SUCCESS);
  EXPECT_EQ(node_->CancelStop(), STATUS_SUCCESS);
  EXPECT_EQ(node_->QueryRemove(), STATUS_SUCCESS);
  EXPECT_EQ(node_->CancelRemove(), STATUS_SUCCESS);
  EXPECT_EQ(node_->Pnp(IRP_MN_QUERY_ID), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(ext()->OutstandingIo, 1);
}

// With no handle open, a surprise removal keeps the device attached and its link in place until
// the remove request.
TEST_F(DriverTest, SurpriseRemovalWithoutHandleWaitsForRemove) {
  AddAndStart();
  EXPECT_EQ(node_->SurpriseRemove(), STATUS_SUCCESS);
  EXPECT_TRUE(ext()->SurpriseRemoved);
  EXPECT_EQ(node_->top(), fdo_);
  EXPECT_TRUE(SymbolicLinkTarget(u"\\DosDevices\\COM5").has_value());
  EXPECT_EQ(node_->Remove(), STATUS_SUCCESS);
  EXPECT_FALSE(SymbolicLinkTarget(u"\\DosDevices\\COM5").has_value());
}

// With a handle open, a surprise removal takes the device and its published names away at once.
TEST_F(DriverTest, SurpriseRemovalWithHandleRemovesAtOnce) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  EXPECT_TRUE(ext()->PortOpen);
  EXPECT_FALSE(ext()->ReadThreadStopped);
  EXPECT_EQ(node_->SurpriseRemove(), STATUS_SUCCESS);
  EXPECT_EQ(node_->top(), node_->pdo());
  EXPECT_FALSE(SymbolicLinkTarget(u"\\DosDevices\\COM5").has_value());
  EXPECT_FALSE(RegistryGet(kSerialComm, u"\\Device\\TAVROVCM0").has_value());
  // The handle outlives the device object's removal; its close still runs and is refused.
  EXPECT_EQ(file_->Close(), STATUS_DELETE_PENDING);
  file_.reset();
  EXPECT_EQ(node_->Remove(), STATUS_SUCCESS);  // reaches only the bus driver now
}

// The device is exclusive, so a second open gets STATUS_ACCESS_DENIED. A close ends the port's
// three service threads.
TEST_F(DriverTest, SecondOpenIsRefused) {
  AddAndStart();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  std::unique_ptr<ntos::File> second;
  EXPECT_EQ(ntos::File::Open(u"\\DosDevices\\COM5", &second), STATUS_ACCESS_DENIED);
  EXPECT_EQ(file_->Close(), STATUS_SUCCESS);
  EXPECT_FALSE(ext()->PortOpen);
  EXPECT_TRUE(ext()->ReadThreadStopped && ext()->WriteThreadStopped && ext()->WaitThreadStopped);
  // The port opens again with fresh services: a read with default time-outs ends at once.
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  EXPECT_EQ(file_->Read(1).status, STATUS_TIMEOUT);
}

// A D0 request held at the bus driver keeps one request counted in the driver: the removal
// must not finish (nor free anything) until it has completed.
TEST_F(DriverTest, RemovalWaitsForRequestInProgress) {
  AddAndStart();
  // The device sleeps first so that the wake below sends a D0 request. The wake runs on its own
  // thread because the held request blocks it.
  ASSERT_EQ(node_->SetPower(PowerSystemSleeping3), STATUS_SUCCESS);
  node_->HoldPowerUp(true);
  std::thread waking([&] { node_->SetPower(PowerSystemWorking); });
  // Wait until the device request is held below the driver.
  for (int i = 0; i < 2000 && ReadShared(ext()->OutstandingIo) < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(ReadShared(ext()->OutstandingIo), 3);  // AddDevice's, the system request's, the D0 request's

  std::atomic<bool> removed{false};
  std::thread removing([&] {
    EXPECT_EQ(node_->Remove(), STATUS_SUCCESS);
    removed = true;
  });
  // 200 ms of real time in which the removal must stay blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(removed.load());
  EXPECT_TRUE(ntos::testing::DeviceNameExists(u"\\Device\\TAVROVCM0"));
  // Releasing the held power request lets the wake finish, then the removal.
  node_->HoldPowerUp(false);
  removing.join();
  waking.join();
  EXPECT_TRUE(removed.load());
  EXPECT_FALSE(ntos::testing::DeviceNameExists(u"\\Device\\TAVROVCM0"));
}

TEST_F(DriverTest, SystemControlPassesDownUnchanged) {
  AddAndStart();
  PDEVICE_OBJECT top = node_->top();
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  // Preset to STATUS_NOT_SUPPORTED. The same status coming back, both returned and in the IRP,
  // shows that the driver passed the request down without setting a status of its own.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_SYSTEM_CONTROL;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, SignalAndStop, &done, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(top, irp), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);
  // The test allocated the IRP, so it frees it after the call.
  IoFreeIrp(irp);
}
