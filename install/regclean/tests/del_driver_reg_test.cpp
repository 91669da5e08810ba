// DelDriverReg over prepared machines: what goes, what stays, and that damaged values never
// reach beyond their targets.
#include "brantoff.h"
#include "regclean_fixture.h"

namespace regclean_test {
namespace {

// Driver key paths under the Ports class for two projector instances. Index 0000 belongs to the
// unrelated port in MachineText and must survive every test.
const std::string kDriver3 = std::string(kPorts) + "\\0003";
const std::string kDriver4 = std::string(kPorts) + "\\0004";

// Builds a ComDB image of `size` bytes of `fill`, with the leading bytes replaced by `first`,
// which must hold no more than `size` entries. For example, Bytes({0xfb}) is 0xfb followed by 31
// bytes of 0xff.
std::string Bytes(std::initializer_list<int> first, size_t size = 32, int fill = 0xff) {
  std::string s(size, static_cast<char>(fill));
  size_t i = 0;
  for (int b : first) s[i++] = static_cast<char>(b);
  return s;
}

class DelDriverRegTest : public Machine {
 protected:
  // Puts the projector's own INF and PNF, the INF read-only, next to the Ports class's msports
  // pair and an unrelated oem5.inf. The tests expect only the TAVROVCM pair to be removed.
  void PutSetupFiles() {
    Put("win.dir/inf/TAVROVCM.inf", true);
    Put("win.dir/inf/TAVROVCM.PNF");
    Put("win.dir/inf/msports.inf");
    Put("win.dir/inf/msports.PNF");
    Put("win.dir/inf/oem5.inf");
  }
};

// With no projector instances, the registry is untouched and only the TAVROVCM files go, even the
// read-only one.
TEST_F(DelDriverRegTest, NoProjectorEverInstalled) {
  Load(MachineText());
  PutSetupFiles();
  std::string store = win32::testing::RegistryText();
  auto files = Files();
  EXPECT_EQ(DelDriverReg(), 1);
  EXPECT_EQ(win32::testing::RegistryText(), store);
  EXPECT_EQ(Files(), Without(files, {"win.dir/inf/TAVROVCM.inf", "win.dir/inf/TAVROVCM.PNF"}));
  // Nothing left to delete is no failure either.
  EXPECT_EQ(DelDriverReg(), 1);
  EXPECT_EQ(win32::testing::RegistryText(), store);
}

// Each instance takes its driver key and that key's oemN.inf with its PNF. COM3 and COM4 clear
// bits 2 and 3 of byte 0, so 0xff becomes 0xf3. Driver key 0000 stays.
TEST_F(DelDriverRegTest, TwoInstancesGoWithTheirDriverKeysFilesAndComNumbers) {
  Load(MachineText() + Instance("6&1a2b&0&2", kDriver3, "Projector (COM3)", "COM3") + DriverKey("0003", "oem3.inf") +
       Instance("6&3c4d&0&2", kDriver4, "Projector (COM4)", "COM4") + DriverKey("0004", "oem4.inf"));
  PutSetupFiles();
  Put("win.dir/inf/oem3.inf");
  Put("win.dir/inf/oem3.PNF");
  Put("win.dir/inf/oem4.inf", true);  // read-only: cleared first, then deleted
  Put("win.dir/inf/oem4.PNF", true);
  auto files = Files();

  EXPECT_EQ(DelDriverReg(), 1);
  EXPECT_EQ(win32::testing::RegistryText(), Canonical(MachineText(Bytes({0xf3}))));
  EXPECT_EQ(Files(), Without(files, {"win.dir/inf/oem3.inf", "win.dir/inf/oem3.PNF", "win.dir/inf/oem4.inf",
                                     "win.dir/inf/oem4.PNF", "win.dir/inf/TAVROVCM.inf",
                                     "win.dir/inf/TAVROVCM.PNF"}));

  // A second run on the cleaned machine changes nothing.
  std::string store = win32::testing::RegistryText();
  files = Files();
  EXPECT_EQ(DelDriverReg(), 1);
  EXPECT_EQ(win32::testing::RegistryText(), store);
  EXPECT_EQ(Files(), files);
}

TEST_F(DelDriverRegTest, PortNumbersReleaseTheirBitOnly) {
  const struct {
    const char* port;
    std::string comdb;
  } cases[] = {
      {"COM1", Bytes({0xfe})},
      {"COM12", Bytes({0xff, 0xf7})},
      {"COM99", Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfb})},
      {"COM100", Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf7})},
      {"COM256", std::string(31, '\xff') + "\x7f"},
      {"COM007", Bytes({0xbf})},
      {"\\\\.\\COM3", Bytes({0xfb})},
      // Nothing the 32-byte map holds: no bit changes.
      {"COM0", Bytes({})},
      {"COM257", Bytes({})},
      {"COM4294967299", Bytes({})},
      {"COM", Bytes({})},
      {"COMx2", Bytes({})},
      {"com3", Bytes({})},
      {"LPT1", Bytes({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // Load rewrites the store, so each case starts from a fresh machine.
    Load(MachineText() + Instance("6&1&0&2", kDriver3, "Projector", c.port) + DriverKey("0003", "oem3.inf"));
    EXPECT_EQ(DelDriverReg(), 1);
    EXPECT_EQ(ComDb(), c.comdb);
    // The instance goes whether or not its port could be released.
    EXPECT_EQ(win32::testing::RegistryText().find("VID_0F5E"), std::string::npos);
  }
}

// A map too short for a port leaves that port alone, as in "short", where COM12 needs byte 1 of a
// 1-byte map. An empty map stays empty.
TEST_F(DelDriverRegTest, ComDbOfOtherSizes) {
  const struct {
    const char* name;
    std::string before;
    const char* first_port;
    std::string after;
  } cases[] = {
      // Too short for COM12: left alone; COM3 of the next instance is still released, and
      // the map is written back at its full 32 bytes.
      {"short", std::string(1, '\xff'), "COM12", Bytes({0xfb}, 32, 0)},
      // Longer than the map: written back whole.
      {"long", std::string(40, '\xff'), "COM12", Bytes({0xfb, 0xf7}, 40)},
      {"empty", std::string(), "COM12", std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(MachineText(c.before) + Instance("6&1&0&2", kDriver3, "Projector", c.first_port) +
         Instance("6&2&0&2", kDriver4, "Projector", "COM3"));
    EXPECT_EQ(DelDriverReg(), 1);
    EXPECT_EQ(ComDb(), c.after);
  }
  // Without the database the instances still go, and no database appears.
  std::string arbiter = std::string("[") + kArbiter + "]\n\"ComDB\"=hex:" + Hex(std::string(32, '\xff')) + "\n";
  std::string machine = MachineText();
  machine.erase(machine.find(arbiter), arbiter.size());
  Load(machine + Instance("6&1&0&2", kDriver3, "Projector", "COM3"));
  EXPECT_EQ(DelDriverReg(), 1);
  EXPECT_EQ(ComDb(), "<no key>");
  EXPECT_EQ(win32::testing::RegistryText(), Canonical(machine));
}

// The instance without a FriendlyName keeps COM3 reserved and the one without a PortName releases
// nothing, so only COM4 clears, giving 0xf7. All three instances are still deleted.
TEST_F(DelDriverRegTest, InstanceWithoutFriendlyNameKeepsItsComNumber) {
  Load(MachineText() + Instance("6&1&0&2", kDriver3, nullptr, "COM3") + Instance("6&2&0&2", kDriver4, "P", "COM4") +
       Instance("6&3&0&2", kDriver4, "P", nullptr));
  EXPECT_EQ(DelDriverReg(), 1);
  EXPECT_EQ(ComDb(), Bytes({0xf7}));
  EXPECT_EQ(win32::testing::RegistryText(), Canonical(MachineText(Bytes({0xf7}))));
}

TEST_F(DelDriverRegTest, DamagedValuesChangeNothingOutsideTheirTargets) {
  const std::string ports = kPorts;
  std::string instances;
  int n = 0;
  // Driver values that are not a single Ports GUID plus index: empty, the bare class, extra
  // separators, relative or absolute paths, subkeys, a non-digit index, and GUIDs with one digit
  // short or a '+'. Only the instances themselves may go.
  for (const std::string& driver : {std::string(), ports, ports + "\\", "\\" + ports + "\\0000", std::string("..\\..\\Enum"),
                                    ports + "\\0000\\Sub", ports + "\\0000\\..", ports + "\\00a0", ports + "\\000",
                                    std::string("System\\CurrentControlSet\\Control\\Class\\") + ports + "\\0000",
                                    std::string("{4D36E978-E325-11CE-BFC1-08002BE1031}\\0000"),
                                    std::string("{4D36E978+E325-11CE-BFC1-08002BE10318}\\0000")})
    instances += Instance("bad&" + std::to_string(n++), driver, "P", nullptr);
  // Well-formed driver keys whose "InfPath" points elsewhere: the keys go, the files stay.
  const char* inf_paths[] = {"..\\victim.txt", "C:\\victim.txt", "/victim.txt", "sub\\oem.inf", "sub/oem.inf",
                             "..", ".", "", "oem..inf", "win.dir:x"};
  std::string drivers;
  n = 10;
  for (const char* inf : inf_paths) {
    // n runs from 10 to 19, giving driver keys 0010 to 0019, each paired with one InfPath from the
    // list.
    std::string index = "00" + std::to_string(n++);
    instances += Instance("inf&" + index, ports + "\\" + index, "P", nullptr);
    drivers += DriverKey(index, inf);
  }
  // A bare name without '.' is deleted, and has no companion.
  instances += Instance("nodot", ports + "\\0030", "P", nullptr);
  drivers += DriverKey("0030", "oemnodot");
  // A subkey under the unrelated driver key 0000, so a driver value that reached 0000 or its
  // subkeys would show.
  std::string others = "[" + std::string(kClass) + "\\" + ports + "\\0000\\Sub]\n\"Keep\"=\"1\"\n";
  Load(MachineText() + instances + drivers + others);
  Put("victim.txt");
  Put("win.dir/victim.txt");
  // win.PNF sits where a companion would land if the '.' in the Windows directory's name were
  // taken for an extension.
  Put("win.PNF");
  Put("win.dir/inf/sub/oem.inf");
  Put("win.dir/inf/oem..inf");
  Put("win.dir/inf/oemnodot");
  auto files = Files();

  EXPECT_EQ(DelDriverReg(), 1);
  // Every instance and driver key 0010 to 0019 and 0030 is gone, while 0000 and its Sub subkey are
  // kept.
  EXPECT_EQ(win32::testing::RegistryText(), Canonical(MachineText() + others));
  // Of all the files put here, only the bare inf/oemnodot is deleted.
  EXPECT_EQ(Files(), Without(files, {"win.dir/inf/oemnodot"}));
}

}  // namespace
}  // namespace regclean_test
