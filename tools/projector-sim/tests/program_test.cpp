// The projector-sim program as make run starts it: a client powers it on, mutes, switches
// source, steps an adjustment and sends a picture, and the PNG shows the result.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "projector_sim/engine.h"
#include "win32/kernel32.h"

namespace projsim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a temporary directory named after the process id. The program under test creates
// the com1 link inside it.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("projsim-program-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    link_ = (dir_ / "dosdevices" / "com1").string();
  }
  void TearDown() override {
    // A child still running is killed and reaped, so a failed test does not leave it behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // PROJECTOR_SIM becomes argv[0]. Without DISPLAY the program cannot open a window, and its
  // stdout goes to /dev/null. Exit 127 means execv failed.
  void Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), PROJECTOR_SIM);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      unsetenv("DISPLAY");
      freopen("/dev/null", "w", stdout);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  // Exit status, or -1 if the program is still running after `limit`.
  int WaitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A child ended by a signal reports 128 plus the signal number.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  // Checks 250 times at 20 ms intervals, about 5 s in all.
  bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 250; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path dir_;
  std::string link_;
  pid_t pid_ = -1;
};

// The centre pixel of a PNG, or -1 when it cannot be read.
long CentrePixel(const std::string& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return -1;
  img.format = PNG_FORMAT_RGB;
  std::vector<png_byte> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return -1;
  // Rows are stored in order with 3 bytes per pixel, and this picks the middle one.
  const png_byte* p = px.data() + (std::size_t{img.height / 2} * img.width + img.width / 2) * 3;
  // A file that is still being written fails to read and gives -1, which WaitFor then tries again.
  return (long{p[0]} << 16) | (p[1] << 8) | p[2];
}

TEST_F(Program, ServesAClientAndShowsThePicture) {
  const std::string png = (dir_ / "screen.png").string();
  const std::string scenario = (dir_ / "fast.json").string();
  // No warm-up, so PWR ON is answered at once.
  std::ofstream(scenario) << R"({"model": {"warmup_ms": 0}})";
  Spawn({"--link", link_, "--screen", png, "--scenario", scenario, "--transcript",
         (dir_ / "t.jsonl").string(), "--pace"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(link_); }));
  // The variable is set only around CreateFileA, so COM1 resolves to the link in the test
  // directory.
  setenv("CORVANE_DOSDEVICES", (dir_ / "dosdevices").c_str(), 1);
  HANDLE port = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  unsetenv("CORVANE_DOSDEVICES");
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // With interval and multiplier both MAXDWORD, a ReadFile returns as soon as a byte arrives, or
  // with none after 3000 ms.
  COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 3000, 0, 5000};
  ASSERT_TRUE(SetCommTimeouts(port, &t));

  auto write = [&](const std::string& bytes) {
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    ASSERT_EQ(n, bytes.size());
  };
  auto read_until = [&](char last) {
    std::string got;
    char c;
    DWORD n;
    // Stops at the given byte, or when a read times out with no byte.
    while (ReadFile(port, &c, 1, &n, nullptr) && n == 1) {
      got += c;
      if (c == last) break;
    }
    return got;
  };
  auto ask = [&](const std::string& line) {
    write(line + "\r");
    return read_until(':');
  };

  EXPECT_EQ(ask("PWR ON"), ":");
  EXPECT_EQ(ask("PWR?"), "PWR=01\r:");
  EXPECT_EQ(ask("MUTE ON"), ":");
  // A muted screen leaves the centre black.
  ASSERT_TRUE(WaitFor([&] { return CentrePixel(png) == 0; }));  // muted: black
  EXPECT_EQ(ask("MUTE OFF"), ":");
  EXPECT_EQ(ask("SOURCE 20"), ":");
  EXPECT_EQ(ask("BRIGHT INC"), ":");

  // A 2x2 green picture at 200%, one block with CRC.
  std::string stream = {0x49, 0x47, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, char(200)};
  for (int i = 0; i < 4; ++i) stream += std::string{0x07, char(0xE0)};
  stream.resize(1024, 0x1A);
  const std::uint16_t crc =
      Crc16Xmodem(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
  write("IMAGE\r");
  EXPECT_EQ(read_until('C'), "C");
  // Block number 1 with complement 0xFE, then the CRC high byte first.
  write(std::string{0x02, 0x01, char(0xFE)} + stream + std::string{char(crc >> 8), char(crc & 0xFF)});
  EXPECT_EQ(read_until('\x06'), "\x06");
  write("\x04");
  EXPECT_EQ(read_until(':'), "\x06:");
  EXPECT_TRUE(WaitFor([&] { return CentrePixel(png) == 0x00FF00; })) << CentrePixel(png);
  CloseHandle(port);

  // SIGTERM must give exit 0 and remove the link.
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(5s), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
  std::ifstream in(dir_ / "t.jsonl");
  std::stringstream transcript;
  transcript << in.rdbuf();
  EXPECT_NE(transcript.str().find(R"("event":"picture","t":)"), std::string::npos);
  EXPECT_NE(transcript.str().find("2x2 zoom 200"), std::string::npos);
}

TEST_F(Program, EndsAtTheTimeLimitAndRefusesBadInput) {
  // The program stops by itself after 0.3 s.
  Spawn({"--link", link_, "--time-limit", "0.3"});
  EXPECT_EQ(WaitExit(5s), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));

  struct Row {
    std::vector<std::string> args;
    int status;
  };
  fs::create_directories(dir_ / "dosdevices");
  std::ofstream(dir_ / "dosdevices" / "com2") << "a file, not a link";
  std::ofstream(dir_ / "bad.json") << R"({"model": {"sources": "10"}})";
  // Bad options and a bad scenario give status 2. An existing regular file at the link path gives
  // status 1 and is left in place.
  for (const Row& r : {Row{{"--bogus"}, 2}, Row{{"--time-limit", "soon"}, 2},
                       Row{{"--link"}, 2}, Row{{"--scenario", (dir_ / "bad.json").string()}, 2},
                       Row{{"--link", (dir_ / "dosdevices" / "com2").string()}, 1}}) {
    Spawn(r.args);
    EXPECT_EQ(WaitExit(5s), r.status) << r.args[0];
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "dosdevices" / "com2"));  // left alone
}

}  // namespace
}  // namespace projsim
