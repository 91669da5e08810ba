// Brantoff.so as the uninstaller meets it: DelDriverReg its only export, by name, with C
// linkage; the library brings its own registry substitute, which finds the same store file.
#include <dlfcn.h>

#include "regclean_fixture.h"

namespace regclean_test {
namespace {

using Export = Machine;

TEST_F(Export, DelDriverRegIsTheOnlyExport) {
  Load(MachineText() + Instance("6&1&0&2", std::string(kPorts) + "\\0003", "P", "COM3"));
  void* lib = dlopen(BRANTOFF_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(dlsym(lib, "DeleteKeyTree"), nullptr);
  EXPECT_EQ(dlsym(lib, "DeleteDeviceKeys"), nullptr);
  EXPECT_EQ(dlsym(lib, "RegOpenKeyExA"), nullptr);
  auto del = reinterpret_cast<int (*)()>(dlsym(lib, "DelDriverReg"));
  ASSERT_NE(del, nullptr);
  Put("win.dir/inf/TAVROVCM.inf");
  EXPECT_EQ(del(), 1);
  // This process's own copy reads the machine the library left.
  win32::testing::ReloadRegistry();
  std::string comdb(32, '\xff');
  comdb[0] = static_cast<char>(0xfb);
  EXPECT_EQ(win32::testing::RegistryText(), Canonical(MachineText(comdb)));
  EXPECT_EQ(Files().count("win.dir/inf/TAVROVCM.inf"), 0u);
}

}  // namespace
}  // namespace regclean_test
