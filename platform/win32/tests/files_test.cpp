// Files, the private temp folder, the Windows directory stand-in and private-profile files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "win32/atomic_file.h"
#include "win32/kernel32.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder made by mkdtemp and deleted whole afterwards. Slurp and Spit read
// and write bytes in binary mode, so the "\r\n" line ends the profile tests compare survive
// exactly.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the template must be a writable array, and dir_ is
    // copied only after the call has filled in the name.
    char tmpl[] = "/tmp/corvane-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // remove_all also clears what a failed test left behind, and removes links without following
  // them.
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Truncates any existing file, so each call leaves exactly `text` on disk.
  static void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string dir_;
};

using Profile = TempDir;

// A missing file and a file without the section both fall back to the default. The string default
// "dflt  " comes back with its trailing spaces trimmed, and the call returns 4, the length without
// the terminator.
TEST_F(Profile, MissingFileSectionOrKeyReadsTheDefault) {
  std::string ini = Path("none.ini");
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Corvane", "CommPort", -1, ini.c_str())), -1);
  Spit(ini, "[Other]\nCommPort=3\n");
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Corvane", "CommPort", -1, ini.c_str())), -1);
  char buf[16];
  EXPECT_EQ(GetPrivateProfileStringA("Corvane", "X", "dflt  ", buf, sizeof buf, ini.c_str()), 4u);
  EXPECT_STREQ(buf, "dflt");
}

// The first "[corvane]" section matches whatever the case. Within it, "  commport = 4 " is trimmed
// and wins over the later CommPort=5. "0x1F" parses as 31, "abc" as 0, and "12px" as its leading
// 12. Style lives only in the second section of that name, so the lookup never sees it and returns
// -1.
TEST_F(Profile, NamesIgnoreCaseFirstMatchWinsAndValuesParseLikeWindows) {
  std::string ini = Path("a.ini");
  Spit(ini,
       "; comment\r\n[corvane]\r\n  commport = 4 \r\nCommPort=5\r\nneg=-1\r\nhex=0x1F\r\n"
       "junk=abc\r\ntrail=12px\r\n[CORVANE]\r\nStyle=3\r\n");
  struct Case {
    const char* key;
    int want;
  } cases[] = {{"CommPort", 4}, {"COMMPORT", 4}, {"neg", -1}, {"hex", 31},
               {"junk", 0},     {"trail", 12},   {"Style", -1}};  // Style is in the second
                                                                 // section of the same name
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Corvane", c.key, -1, ini.c_str())), c.want) << c.key;
}

TEST_F(Profile, WriteCreatesFileAndSectionAndKeepsTheRest) {
  std::string ini = Path("w.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("Corvane", "CommPort", "3", ini.c_str()));
  EXPECT_EQ(GetPrivateProfileIntA("Corvane", "CommPort", -1, ini.c_str()), 3u);

  // The existing key keeps its place but takes the caller's spelling, "commport=7". A new key goes
  // after the section's last non-blank line, here the comment, ahead of the blank line before
  // [Last].
  Spit(ini, "[First]\r\na=1\r\n\r\n[Corvane]\r\nCommPort=3\r\n; keep me\r\n\r\n[Last]\r\nz=26\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("corvane", "commport", "7", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Corvane", "Style", "2", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("New", "k", "v", ini.c_str()));
  std::string text = Slurp(ini);
  EXPECT_NE(text.find("[First]\r\na=1\r\n"), std::string::npos);
  EXPECT_NE(text.find("commport=7\r\n; keep me\r\nStyle=2\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Last]\r\nz=26\r\n"), std::string::npos);
  // A value that is not a number reads as 0 here, not as the default.
  EXPECT_EQ(GetPrivateProfileIntA("New", "k", 0, ini.c_str()), 0u);  // "v" is not a number
  char buf[8];
  GetPrivateProfileStringA("New", "k", "", buf, sizeof buf, ini.c_str());
  EXPECT_STREQ(buf, "v");
  EXPECT_EQ(GetPrivateProfileIntA("Last", "z", 0, ini.c_str()), 26u);

  // A null value deletes the key, a null key the section.
  ASSERT_TRUE(WritePrivateProfileStringA("Corvane", "Style", nullptr, ini.c_str()));
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Corvane", "Style", -1, ini.c_str())), -1);
  // A null key removes the whole [First] block, header included.
  ASSERT_TRUE(WritePrivateProfileStringA("First", nullptr, nullptr, ini.c_str()));
  EXPECT_EQ(Slurp(ini).find("[First]"), std::string::npos);
}

TEST_F(Profile, AFailedWriteLeavesTheOldFile) {
  // A file-size limit makes the new file's write fail as a full disk would.
  std::string ini = Path("s.ini");
  Spit(ini, "[Corvane]\nCommPort=2\n");
  // With SIGXFSZ ignored, going past the size limit makes write fail with EFBIG instead of ending
  // the test process. The old 21-byte file fits under 24 bytes. The rewritten one, with
  // "WindowPosX=123456789\n" added, does not.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  tiny.rlim_cur = 24;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  BOOL ok = WritePrivateProfileStringA("Corvane", "WindowPosX", "123456789", ini.c_str());
  // The limit is restored before any EXPECT, so later file writes in this process are not cut
  // short.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Slurp(ini), "[Corvane]\nCommPort=2\n");
  // One entry, s.ini itself: the partly written temporary file was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no leftovers
}

// The one write-beside-then-rename helper behind settings, registry, index and picture files.
TEST_F(TempDir, ReplaceFileKeepsTheModeReplacesLinksAndLeavesNothingBehind) {
  std::string file = Path("kept");
  Spit(file, "old");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  // Replacing an existing file carries over its 0640 mode rather than applying a default.
  ASSERT_EQ(win32::ReplaceFile(file, "new"), 0);
  EXPECT_EQ(Slurp(file), "new");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // The mode option takes effect for a file created from nothing.
  win32::ReplaceOptions owner_only;
  owner_only.mode = 0600;
  ASSERT_EQ(win32::ReplaceFile(Path("fresh"), "x", owner_only), 0);
  ASSERT_EQ(stat(Path("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A link planted at the name is replaced, not written through.
  std::string victim = Path("victim"), link = Path("link");
  Spit(victim, "untouched");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(win32::ReplaceFile(link, "mine"), 0);
  EXPECT_EQ(Slurp(victim), "untouched");
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A folder is refused; a missing folder fails; neither leaves a temporary file.
  fs::create_directory(Path("folder"));
  EXPECT_EQ(win32::ReplaceFile(Path("folder"), "x"), EISDIR);
  EXPECT_EQ(win32::ReplaceFile(Path("missing/file"), "x"), ENOENT);

  // A link swapped in one step.
  ASSERT_EQ(win32::ReplaceWithLink(Path("com1"), "/dev/null"), 0);
  ASSERT_EQ(win32::ReplaceWithLink(Path("com1"), "/dev/zero"), 0);
  EXPECT_EQ(fs::read_symlink(Path("com1")), "/dev/zero");
  // Six names remain: kept, fresh, victim, link, folder and com1. Neither the refused calls nor
  // the link swaps left a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 6);
}

TEST_F(TempDir, DiskFilesReadWriteSeekAndReadOnlyBlocksDeletion) {
  std::string p = Path("f.bin");
  HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_DISK));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  // The pointer moves to byte 6, so the 16-byte read stops at end of file after "world". buf was
  // zeroed first, which lets EXPECT_STREQ treat it as a string.
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);  // end of file
  EXPECT_EQ(GetFileSize(h, nullptr), 11u);
  // From position 11, moving back 20 would land before the start, so the call fails and returns
  // the error marker.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  CloseHandle(h);

  EXPECT_EQ(CreateFileA(Path("missing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  ASSERT_TRUE(SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributesA(p.c_str()) & FILE_ATTRIBUTE_READONLY);
  // The read-only attribute makes deletion fail with access denied until it is cleared again.
  EXPECT_FALSE(DeleteFileA(p.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA(p.c_str()));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(DeleteFileA(p.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Attributes set through a link never reach the file it points at.
  std::string target = Path("target"), link = Path("link");
  Spit(target, "x");
  chmod(target.c_str(), 0444);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The call reports success, but the target keeps its 0444 mode. Deleting the link also leaves
  // the target in place.
  EXPECT_TRUE(SetFileAttributesA(link.c_str(), FILE_ATTRIBUTE_NORMAL));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_TRUE(DeleteFileA(link.c_str()));
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(TempDir, TempFolderIsPrivateAndPlantedFoldersAreRefused) {
  // Points the temp folder at the fixture's own folder. The result ends in '/', and the folder it
  // names is created 0700 and owned by the caller.
  setenv("TMPDIR", dir_.c_str(), 1);
  char path[MAX_PATH];
  DWORD n = GetTempPathA(sizeof path, path);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof path);
  EXPECT_EQ(path[n - 1], '/');
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());

  // Someone made the folder open to others (or a link) before us: not used.
  fs::remove_all(path);
  ASSERT_EQ(mkdir(std::string(path).c_str(), 0777), 0);
  // chmod after mkdir because the process umask may strip bits from mkdir's 0777. A folder that
  // others can write must make GetTempPathA return 0.
  chmod(path, 0777);
  EXPECT_EQ(GetTempPathA(sizeof path, path), 0u);
  unsetenv("TMPDIR");
}

TEST(Paths, WindowsDirectoryModulePathAndSplitPath) {
  setenv("CORVANE_WINDIR", "/srv/win/", 1);
  char buf[MAX_PATH];
  // The trailing slash of "/srv/win/" is dropped, leaving 8 characters.
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 8u);
  EXPECT_STREQ(buf, "/srv/win");
  // With a 4-byte buffer the call returns 9, the 8 characters plus the terminator.
  EXPECT_EQ(GetWindowsDirectoryA(buf, 4), 9u);  // too small: the size needed
  unsetenv("CORVANE_WINDIR");

  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::string(buf).find("win32_files_test"), std::string::npos);

  char drive[3], dir[256], name[256], ext[256];
  // A Unix path has no drive letter, so drive is empty. The folder keeps its trailing slash, and
  // the extension keeps its dot.
  _splitpath("/opt/tools/Corvane.exe", drive, dir, name, ext);
  EXPECT_STREQ(drive, "");
  EXPECT_STREQ(dir, "/opt/tools/");
  EXPECT_STREQ(name, "Corvane");
  EXPECT_STREQ(ext, ".exe");
  // A bare name yields an empty folder and an empty extension.
  _splitpath("Corvane", drive, dir, name, ext);
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(name, "Corvane");
  EXPECT_STREQ(ext, "");
}

}  // namespace
