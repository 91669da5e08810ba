// The device keys are protected; only the rights step opens them, and a key that stays
// protected stops nothing else.
#include "brantoff.h"
#include "regclean_fixture.h"

namespace regclean_test {
namespace {

constexpr char kDevicePath[] = "System\\CurrentControlSet\\Enum\\USB\\VID_0F5E&PID_0514&MI_02";

using Rights = Machine;

TEST_F(Rights, WithoutTheRightsStepTheDeviceKeysStay) {
  Load(MachineText() + Instance("6&1&0&2", std::string(kPorts) + "\\0003", "P", "COM3"));
  std::string store = win32::testing::RegistryText();
  EXPECT_EQ(DeleteDeviceKeys(HKEY_LOCAL_MACHINE, kDevicePath), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteKeyTree(HKEY_LOCAL_MACHINE, (std::string(kDevicePath) + "\\6&1&0&2").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(win32::testing::RegistryText(), store);
}

TEST_F(Rights, WhenTheListCannotBeAppliedTheDeviceKeysAndOwnFilesStay) {
  // Enum owned by SYSTEM: the Administrators may not change its access list.
  std::string machine = MachineText();
  std::string protection = "!dacl=P(A;CI;KA;;;SY)(A;CI;KR;;;BA)\n";
  machine.insert(machine.find(protection), "!owner=SY\n");
  std::string device = Instance("6&1&0&2", std::string(kPorts) + "\\0003", "P", "COM3");
  Load(machine + device + DriverKey("0003", "oem3.inf"));
  Put("win.dir/inf/oem3.inf");
  Put("win.dir/inf/TAVROVCM.inf");

  EXPECT_EQ(DelDriverReg(), 0);
  // The first pass ran; the rest did not.
  EXPECT_EQ(win32::testing::RegistryText(), Canonical(machine + device));
  EXPECT_EQ(Files().count("win.dir/inf/oem3.inf"), 0u);
  EXPECT_EQ(Files().count("win.dir/inf/TAVROVCM.inf"), 1u);
}

TEST_F(Rights, KeysThatCannotBeOpenedAreSteppedOver) {
  // The second instance holds a subkey sealed to SYSTEM: it stays with its parents, the
  // instances around it go, and the deletion ends.
  std::string sealed = std::string("[") + kDevice + "\\6&2&0&2\\Sealed]\n!dacl=P(A;;KA;;;SY)\n";
  Load(MachineText() + Instance("6&1&0&2", "x", "P", "COM3") + Instance("6&2&0&2", "x", "P", "COM4") + sealed +
       Instance("6&3&0&2", "x", "P", "COM5"));
  EXPECT_EQ(DelDriverReg(), 1);
  // COM3 and COM5 are released; COM4 too, since its instance was read before the delete failed.
  std::string expected_comdb(32, '\xff');
  expected_comdb[0] = static_cast<char>(0xe3);
  EXPECT_EQ(ComDb(), expected_comdb);
  std::string text = win32::testing::RegistryText();
  EXPECT_EQ(text.find("6&1&0&2"), std::string::npos);
  EXPECT_EQ(text.find("6&3&0&2"), std::string::npos);
  EXPECT_NE(text.find("[" + std::string(kDevice) + "\\6&2&0&2\\Sealed]\n!dacl=P(A;;KA;;;SY)\n"), std::string::npos);
}

}  // namespace
}  // namespace regclean_test
