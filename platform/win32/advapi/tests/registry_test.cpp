// Registry functions: Windows' name, path, size and deletion rules, and handle rights.
#include "registry_fixture.h"

#include <cstring>
#include <vector>

namespace {

// Each test starts from this store. "zeta" comes before "Alpha" in the text, so enumeration has to
// sort rather than keep file order. "beta" exists only through its child's section, yet the tests
// open it.
class Registry : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    Load("Corvane Registry 1\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\zeta]\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Alpha]\n"
         "\"Name\"=\"alpha\"\n"
         "\"Bin\"=hex:01,02,03,04,05\n"
         "@=\"dflt\"\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\_under]\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\beta\\child]\n");
  }
  // EXPECT rather than ASSERT: a failed open is reported with its path, and the test goes on with
  // the null handle.
  HKEY Open(const char* path, REGSAM sam = KEY_READ) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, sam, &key), ERROR_SUCCESS) << path;
    return key;
  }
};

TEST_F(Registry, NamesAndPaths) {
  const struct {
    const char* path;
    LONG result;
  } cases[] = {
      {"software\\VENDOR\\alpha", ERROR_SUCCESS},
      {"Software\\Vendor\\Alpha\\", ERROR_SUCCESS},  // one trailing separator is ignored
      {"Software\\Vendor\\Alpha\\\\", ERROR_BAD_PATHNAME},
      {"\\Software\\Vendor", ERROR_BAD_PATHNAME},
      {"Software\\\\Vendor", ERROR_BAD_PATHNAME},
      {"Software\\Vendor\\Gamma", ERROR_FILE_NOT_FOUND},
      {"Software\\Vendor\\..", ERROR_FILE_NOT_FOUND},  // ".." is only a name here
      {"Software/Vendor", ERROR_FILE_NOT_FOUND},
  };
  // Only a handle that came back non-null is closed, so no failing case leaves one open.
  for (const auto& c : cases) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.path, 0, KEY_READ, &key), c.result) << c.path;
    if (key) {
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
  }
  // An empty or missing subkey opens the key itself again.
  HKEY vendor = Open("Software\\Vendor");
  HKEY again = nullptr;
  // Index 0 enumerates only because the reopened handle names Vendor, which has children.
  ASSERT_EQ(RegOpenKeyExA(vendor, "", 0, KEY_READ, &again), ERROR_SUCCESS);
  char name[32];
  DWORD len = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(again, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(again);
  RegCloseKey(vendor);
  // The first close removed the handle, so a second close of the same value is
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegCloseKey(vendor), ERROR_INVALID_HANDLE);
  // A null pointer for the result handle is refused before any lookup.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, EnumerationIsSortedWithoutCaseAndChecksBufferSizes) {
  HKEY vendor = Open("Software\\Vendor");
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[16];
    // len is reset on every pass because the call writes back the length of the name it returned,
    // without its terminator.
    DWORD len = sizeof name;
    LONG r = RegEnumKeyExA(vendor, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(len, std::strlen(name));
    names.push_back(name);
  }
  // Names compare upper-cased. '_' (0x5F) sorts after 'Z' (0x5A), so "_under" comes after "ZETA"
  // and is last.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "zeta", "_under"}));
  char small[5];
  DWORD len = sizeof small;  // "Alpha" needs 6 with its terminator
  // Five bytes cannot hold "Alpha" and its terminator, so index 0 reports ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumKeyExA(vendor, 0, small, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(vendor);
}

TEST_F(Registry, QueryValueSizes) {
  HKEY alpha = Open("Software\\Vendor\\Alpha");
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExA(alpha, "NAME", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // "NAME" finds "Name" without regard to case. A REG_SZ size counts the terminator: "alpha" is 5
  // characters plus 1, giving 6.
  EXPECT_EQ(size, 6u);
  BYTE buf[8] = {};
  size = 4;
  // There is room for 4 of the 5 bytes, so the call fails and writes the needed 5 back into size.
  EXPECT_EQ(RegQueryValueExA(alpha, "Bin", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(buf[0], 0);  // nothing copied
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(alpha, "Bin", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(buf, "\x01\x02\x03\x04\x05", 5), 0);
  size = sizeof buf;
  // A null value name reads the default value, written as @ in the store.
  EXPECT_EQ(RegQueryValueExA(alpha, nullptr, nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "dflt");
  EXPECT_EQ(RegQueryValueExA(alpha, "Missing", nullptr, &type, buf, &size), ERROR_FILE_NOT_FOUND);
  // A data buffer without a size pointer is refused.
  EXPECT_EQ(RegQueryValueExA(alpha, "Bin", nullptr, &type, buf, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(alpha);
}

TEST_F(Registry, HandleDoesOnlyWhatItWasOpenedFor) {
  HKEY read = Open("Software\\Vendor\\Alpha", KEY_READ);
  // A KEY_READ handle lacks KEY_SET_VALUE, so the write is denied.
  EXPECT_EQ(RegSetValueExA(read, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2), ERROR_ACCESS_DENIED);
  RegCloseKey(read);
  HKEY write = Open("Software\\Vendor\\Alpha", KEY_SET_VALUE);
  EXPECT_EQ(RegSetValueExA(write, "name", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"), 4), ERROR_SUCCESS);
  DWORD size = 0;
  // A handle opened with KEY_SET_VALUE alone carries neither the query right nor the enumerate
  // right.
  EXPECT_EQ(RegQueryValueExA(write, "Name", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  char name[8];
  DWORD len = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(write, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(write);
  // The value keeps its first name and its place.
  EXPECT_NE(FileText().find("[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Alpha]\n\"Name\"=\"new\"\n"), std::string::npos);
}

TEST_F(Registry, DeleteKeyRefusesSubkeysAndLeavesOpenHandlesDead) {
  // "Beta" matches "beta" without regard to case, but its child makes the delete fail with
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Beta"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Gamma"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);  // a root stays
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  HKEY child = Open("Software\\Vendor\\beta\\child", KEY_ALL_ACCESS);
  HKEY beta = Open("Software\\Vendor\\beta", KEY_ALL_ACCESS);
  // The child handle stays open across the delete. Its Key is marked deleted, so later calls
  // through it return ERROR_KEY_DELETED.
  EXPECT_EQ(RegDeleteKeyA(beta, "CHILD"), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(child, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2), ERROR_KEY_DELETED);
  // Closing a handle to a deleted key still succeeds.
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(beta, ""), ERROR_SUCCESS);  // empty: the key of the handle itself
  char name[8];
  DWORD len = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(beta, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(beta);
  // The delete is written to the store file at once. No other text in the file contains "beta".
  EXPECT_EQ(FileText().find("beta"), std::string::npos);
}

}  // namespace
