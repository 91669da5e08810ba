// The store's text form: what loads, what is refused, and that every change reaches the file.
#include "registry_fixture.h"

#include <cstring>

namespace {

using StoreFile = RegistryFixture;

// Written as the store writes it, so it must come back byte for byte.
constexpr char kCanonical[] =
    "Corvane Registry 1\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Empty]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE]\n"
    "!owner=SY\n"
    "!dacl=P(A;CI;KA;;;SY)(A;CI;KR;;;BA)\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\A\\b key]\n"
    "!owner=S-1-5-21-1-2-3-1000\n"
    "!dacl=(D;;SD;;;BA)(A;CINP;0x20001;;;WD)(A;IO;GA;;;BU)\n"
    "@=\"default\"\n"
    "\"Text\"=\"quote \\\" back \\\\ tab \\x09 high \\xe9\"\n"
    "\"Count\"=dword:0000002a\n"
    "\"Bytes\"=hex:00,ff,10\n"
    "\"None\"=hex:\n"
    "\"Multi\"=hex(7):61,00,62,00,00\n"
    "\"Unterminated\"=hex(1):61,62\n"
    "\"ShortDword\"=hex(4):01,02\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\A\\b key\\Leaf]\n"
    "\n";

// An empty load error means the text parsed. Comparing RegistryText with the input then checks
// that writing the store back changes no byte: section order, the escapes in "Text", the empty
// hex, and the hex(7), hex(1) and hex(4) forms whose data are kept as given.
TEST_F(StoreFile, CanonicalTextRoundTrips) {
  Load(kCanonical);
  EXPECT_EQ(win32::testing::RegistryLoadError(), "");
  EXPECT_EQ(win32::testing::RegistryText(), kCanonical);
}

// Key names match in any case, so the [hkey_local_machine\x] section adds to the key first written
// X. The CRLF ending of the first line is accepted as well.
TEST_F(StoreFile, HandWrittenFormsLoad) {
  // Comments, blank lines, sections given twice, a value given twice, hex over two lines,
  // keys implied by their subkeys, and a root written without security.
  Load("Corvane Registry 1\r\n"
       "; a comment\n"
       "[HKEY_LOCAL_MACHINE\\X]\n"
       "\"v\"=\"one\"\n"
       "[HKEY_LOCAL_MACHINE\\Y\\Z]\n"
       "[hkey_local_machine\\x]\n"
       "\"V\"=\"two\"\n"
       "\"b\"=hex:01,02,\\\n"
       "   03\n");
  ASSERT_EQ(win32::testing::RegistryLoadError(), "");
  // Tracing the input: "V" replaces the data of "v" but the name keeps its first spelling. The
  // line ending in a backslash joins with the next, so the bytes become 01,02,03. The implied Y
  // and the bare root produce no section of their own.
  EXPECT_EQ(win32::testing::RegistryText(),
            "Corvane Registry 1\n\n"
            "[HKEY_LOCAL_MACHINE\\X]\n\"v\"=\"two\"\n\"b\"=hex:01,02,03\n\n"
            "[HKEY_LOCAL_MACHINE\\Y\\Z]\n\n");
}

TEST_F(StoreFile, MalformedFileIsRefusedAndKeptAsItIs) {
  // line_and_reason is only the start of the message after the store path, so one prefix covers
  // several faults. For example ":3: hex data" matches both the one-digit byte and the trailing
  // comma.
  const struct {
    const char* text;
    const char* line_and_reason;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\A]\n", ":1: the first line must be"},
      {"", ":1: the first line must be"},
      {"Corvane Registry 1\n\"v\"=\"x\"\n", ":2: a value or security line before"},
      {"Corvane Registry 1\n[HKEY_NOWHERE\\A]\n", ":2: unknown root key"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", ":2: empty key name"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A\\]\n", ":2: empty key name"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A\n", ":2: a key line is"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"open\n", ":3: unterminated"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"a\\q\"\n", ":3: unknown escape"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"a\" junk\n", ":3: text after the closing quote"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:1,2\n", ":3: hex data"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,\n", ":3: hex data"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:123456789\n", ":3: dword:"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=42\n", ":3: value data must be"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"\"=\"x\"\n", ":3: the default value is written @"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n!owner=S-2-5\n", ":3: bad owner SID"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n!dacl=(A;;KA;;;XX)\n", ":3: bad !dacl: bad SID"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n!dacl=(A;ID;KA;;;BA)\n", ":3: bad !dacl: unknown entry flag"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n!dacl=(X;;KA;;;BA)\n", ":3: bad !dacl: entry type"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n!dacl=(A;;KQ;;;BA)\n", ":3: bad !dacl: unknown rights"},
      {"Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A]\n!dacl=(A;;KA;;BA)\n", ":3: bad !dacl: an entry is not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Load(c.text);
    std::string error = win32::testing::RegistryLoadError();
    // rfind with position 0 can only match at index 0, so this is a prefix test on path_ + line +
    // reason.
    EXPECT_EQ(error.rfind(path_ + c.line_and_reason, 0), 0u) << error;
    // Every call answers that the store is damaged, and nothing is written over the file.
    HKEY key = nullptr;
    // After a refused load, reads and writes alike answer ERROR_BADDB.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
              ERROR_BADDB);
    // The refused write must leave the file byte for byte as loaded, so the damaged text is not
    // lost.
    EXPECT_EQ(FileText(), c.text);
  }
  // 256 characters, one over the limit the message names. Only the phrase is checked here, not the
  // line number.
  std::string long_name(256, 'k');
  Load("Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\" + long_name + "]\n");
  EXPECT_NE(win32::testing::RegistryLoadError().find("longer than 255"), std::string::npos);
}

TEST_F(StoreFile, EveryChangeIsSavedAtOnce) {
  // A is only implied by A\B, so it has no section until it gets a value.
  Load("Corvane Registry 1\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"v\"=\"x\"\n");
  HKEY a;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
  DWORD n = 7;
  ASSERT_EQ(RegSetValueExA(a, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4), ERROR_SUCCESS);
  // The set is already on disk before any close. A now has a value, so it gains its own section,
  // ahead of A\B.
  EXPECT_EQ(FileText(),
            "Corvane Registry 1\n\n"
            "[HKEY_LOCAL_MACHINE\\A]\n\"n\"=dword:00000007\n\n"
            "[HKEY_LOCAL_MACHINE\\A\\B]\n\"v\"=\"x\"\n\n");
  // "b" deletes B because names match in any case, and its section leaves the file at once.
  ASSERT_EQ(RegDeleteKeyA(a, "b"), ERROR_SUCCESS);
  EXPECT_EQ(FileText(), "Corvane Registry 1\n\n[HKEY_LOCAL_MACHINE\\A]\n\"n\"=dword:00000007\n\n");
  RegCloseKey(a);
  // A second process (here: a reload) sees the same machine.
  win32::testing::ReloadRegistry();
  // The reloaded store must be exactly what the file holds.
  EXPECT_EQ(win32::testing::RegistryText(), FileText());
}

TEST_F(StoreFile, MissingFileIsAnEmptyMachineUntilTheFirstChange) {
  EXPECT_FALSE(std::filesystem::exists(path_));
  HKEY key;
  // A failed open of a missing key must not create the file.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(path_));
  ASSERT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\x01"), 1),
            ERROR_SUCCESS);
  // The first change creates the file with the root section. A one-byte REG_BINARY value is
  // written as hex:01.
  EXPECT_EQ(FileText(), "Corvane Registry 1\n\n[HKEY_LOCAL_MACHINE]\n\"v\"=hex:01\n\n");
  // The machine's security settings are readable by their owner only.
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mode bits must be exactly 0600: read and write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreFile, ChangeThatCannotBeSavedIsUndone) {
  std::string unwritable = dir_ + "/no-such-folder/registry.reg";
  // The folder does not exist, so saving must fail.
  setenv("CORVANE_REGISTRY", unwritable.c_str(), 1);
  win32::testing::ReloadRegistry();
  EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
            ERROR_REGISTRY_IO_FAILED);
  DWORD size = 0;
  // The value is absent after the failed save, so the in-memory change was rolled back rather than
  // kept unsaved.
  EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// Without CORVANE_REGISTRY the store lives only in memory.
TEST(StoreWithoutFile, KeptInMemoryOnly) {
  unsetenv("CORVANE_REGISTRY");
  win32::testing::ReloadRegistry();
  ASSERT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
            ERROR_SUCCESS);
  EXPECT_NE(win32::testing::RegistryText().find("\"v\"=\"x\""), std::string::npos);
  win32::testing::ReloadRegistry();
  // A reload forgets everything and leaves just the header line.
  EXPECT_EQ(win32::testing::RegistryText(), "Corvane Registry 1\n\n");
}

}  // namespace
