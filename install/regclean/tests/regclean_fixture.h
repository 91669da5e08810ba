// A machine for Brantoff: a registry store file and a Windows directory in a temporary
// folder, with builders for the keys Plug and Play leaves behind for the projector.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "win32/advapi32.h"
#include "win32/registry_testing.h"

namespace regclean_test {

constexpr char kPorts[] = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
constexpr char kEnum[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum";
constexpr char kDevice[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\USB\\VID_0F5E&PID_0514&MI_02";
constexpr char kClass[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class";
constexpr char kArbiter[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\COM Name Arbiter";

inline std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  return out;
}

// The machine around the projector: Enum protected as Windows protects it, another USB
// device, the Ports class with an unrelated port, and the COM name database.
inline std::string MachineText(const std::string& comdb = std::string(32, '\xff')) {
  return std::string("Corvane Registry 1\n") +
         "[" + kEnum + "]\n!dacl=P(A;CI;KA;;;SY)(A;CI;KR;;;BA)\n" +
         "[" + kEnum + "\\USB\\ROOT_HUB20\\4&1f2e&0]\n\"Driver\"=" + Quote(std::string(kPorts) + "\\0000") + "\n" +
         "[" + kClass + "\\" + kPorts + "]\n\"Class\"=\"Ports\"\n" +
         "[" + kClass + "\\" + kPorts + "\\0000]\n\"InfPath\"=\"msports.inf\"\n" +
         "[" + kArbiter + "]\n\"ComDB\"=hex:" + Hex(comdb) + "\n";
}

// A device instance of the projector; a null friendly name or port leaves that value out.
inline std::string Instance(const std::string& name, const std::string& driver, const char* friendly,
                            const char* port) {
  std::string s = "[" + std::string(kDevice) + "\\" + name + "]\n\"Driver\"=" + Quote(driver) + "\n";
  if (friendly) s += "\"FriendlyName\"=" + Quote(friendly) + "\n";
  s += "[" + std::string(kDevice) + "\\" + name + "\\Device Parameters]\n";
  if (port) s += "\"PortName\"=" + Quote(port) + "\n";
  return s;
}

inline std::string DriverKey(const std::string& index, const char* inf_path) {
  std::string s = "[" + std::string(kClass) + "\\" + kPorts + "\\" + index + "]\n\"DriverDesc\"=\"Projector\"\n";
  if (inf_path) s += "\"InfPath\"=" + Quote(inf_path) + "\n";
  return s;
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-regclean-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // A '.' in the Windows directory's own name must never be taken for an extension.
    windir_ = root_ + "/win.dir";
    std::filesystem::create_directories(windir_ + "/inf");
    store_ = root_ + "/registry.reg";
    setenv("CORVANE_REGISTRY", store_.c_str(), 1);
    setenv("CORVANE_WINDIR", windir_.c_str(), 1);
    win32::testing::ReloadRegistry();
  }
  void TearDown() override {
    win32::testing::ReloadRegistry();
    unsetenv("CORVANE_REGISTRY");
    unsetenv("CORVANE_WINDIR");
    std::filesystem::remove_all(root_);
  }

  void Load(const std::string& text) {
    std::ofstream(store_, std::ios::binary) << text;
    win32::testing::ReloadRegistry();
    ASSERT_EQ(win32::testing::RegistryLoadError(), "");
  }

  // The store text that `text` loads as, to compare whole stores.
  std::string Canonical(const std::string& text) {
    std::string other = root_ + "/expected.reg";
    std::ofstream(other, std::ios::binary) << text;
    setenv("CORVANE_REGISTRY", other.c_str(), 1);
    win32::testing::ReloadRegistry();
    std::string result = win32::testing::RegistryText();
    EXPECT_EQ(win32::testing::RegistryLoadError(), "");
    setenv("CORVANE_REGISTRY", store_.c_str(), 1);
    win32::testing::ReloadRegistry();
    return result;
  }

  // A file below the temporary folder; read-only files have no write permission at all.
  void Put(const std::string& relative, bool read_only = false) {
    std::string path = root_ + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << relative;
    if (read_only) chmod(path.c_str(), 0444);
  }

  // Every file below the temporary folder (the store files aside) with its content.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
      if (!e.is_regular_file()) continue;
      std::string rel = std::filesystem::relative(e.path(), root_).string();
      if (rel.find(".reg") != std::string::npos) continue;
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      files[rel] = ss.str();
    }
    return files;
  }
  static std::map<std::string, std::string> Without(std::map<std::string, std::string> files,
                                                    std::initializer_list<const char*> gone) {
    for (const char* g : gone) EXPECT_EQ(files.erase(g), 1u) << g << " was not there to begin with";
    return files;
  }

  std::string ComDb() {
    HKEY key;
    std::string path = std::string(kArbiter).substr(std::strlen("HKEY_LOCAL_MACHINE\\"));
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    BYTE buf[512];
    DWORD size = sizeof buf;
    LONG r = RegQueryValueExA(key, "ComDB", nullptr, nullptr, buf, &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(buf), size) : "<no value>";
  }

  std::string root_, windir_, store_;
};

}  // namespace regclean_test
