// The pseudo-terminal face, reached the way the program reaches a projector: CreateFileA("COM1")
// through a dosdevices folder that holds the face's link.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "projector_sim/pty_face.h"
#include "win32/kernel32.h"
#include "win32/testing.h"

namespace projsim {
namespace {

namespace fs = std::filesystem;

TEST(ReceiveAtRate, SameRateIsExactAndWrongRatesGarble) {
  const std::uint8_t line[] = {'P', 'W', 'R', '?', '\r'};
  EXPECT_EQ(ReceiveAtRate(line, 5, 9600, 9600), std::vector<std::uint8_t>(line, line + 5));
  // 0xFF at 9600 read at 19200: the start bit lasts two read bits, so bit 0 reads low.
  const std::uint8_t ff = 0xFF;
  EXPECT_EQ(ReceiveAtRate(&ff, 1, 9600, 19200), std::vector<std::uint8_t>{0xFE});
  // A command sent six times too fast arrives as a byte or two of noise without its CR.
  auto fast = ReceiveAtRate(line, 5, 57600, 9600);
  EXPECT_LE(fast.size(), 2u);
  EXPECT_EQ(std::count(fast.begin(), fast.end(), '\r'), 0);
  // An answer sent too slowly for the reader falls apart into more bytes than were sent.
  const std::uint8_t answer[] = {'P', 'W', 'R', '=', '0', '1', '\r', ':'};
  auto slow = ReceiveAtRate(answer, 8, 9600, 57600);
  EXPECT_NE(slow, std::vector<std::uint8_t>(answer, answer + 8));
  EXPECT_GT(slow.size(), 8u);
}

// A face serving on its own thread, linked as com1 in a private dosdevices folder.
class FaceFixture : public ::testing::Test {
 protected:
  void Start(Config config, bool strict) {
    dir_ = fs::temp_directory_path() / ("projsim-face-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    FaceOptions o;
    o.link = (dir_ / "dosdevices" / "com1").string();
    o.transcript = (dir_ / "transcript.jsonl").string();
    o.strict = strict;
    o.window = false;
    face_ = std::make_unique<PtyFace>(std::move(config), o);
    std::string error;
    ASSERT_TRUE(face_->Open(&error)) << error;
    thread_ = std::thread([this] {
      std::string error;
      run_ok_ = face_->Run(&error);
    });
    setenv("CORVANE_DOSDEVICES", (dir_ / "dosdevices").c_str(), 1);
    port_ = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    SetRate(9600);
  }

  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    if (face_) {
      face_->RequestStop();
      if (thread_.joinable()) thread_.join();
      EXPECT_TRUE(run_ok_);
      face_->Close();
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dosdevices" / "com1")));
    }
    unsetenv("CORVANE_DOSDEVICES");
    fs::remove_all(dir_);
  }

  void SetRate(DWORD baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(port_, &dcb));
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(port_, &dcb));
  }

  // Sends a line and collects bytes up to the prompt, or what came before a quiet `quiet_ms`.
  std::string Ask(const std::string& line, DWORD quiet_ms = 1500) {
    COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, quiet_ms, 0, 1000};  // a read returns at its first byte
    EXPECT_TRUE(SetCommTimeouts(port_, &t));
    DWORD n = 0;
    std::string out = line + "\r";
    EXPECT_TRUE(WriteFile(port_, out.data(), static_cast<DWORD>(out.size()), &n, nullptr));
    std::string answer;
    for (;;) {
      char c;
      if (!ReadFile(port_, &c, 1, &n, nullptr) || n == 0) break;
      answer += c;
      if (c == ':') break;
    }
    return answer;
  }

  std::string Transcript() {
    std::ifstream in(dir_ / "transcript.jsonl");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::unique_ptr<PtyFace> face_;
  std::thread thread_;
  bool run_ok_ = false;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(FaceFixture, AnswersPowerQueryOverTheComPort) {
  Start(Config{}, false);
  EXPECT_EQ(Ask("PWR?"), "PWR=00\r:");
  EXPECT_EQ(Ask("MUTE?"), "ERR\r:");
  const std::string t = Transcript();
  EXPECT_NE(t.find(R"("event":"line")"), std::string::npos) << t;
  EXPECT_NE(t.find(R"("text":"PWR=00\r:")"), std::string::npos) << t;
}

TEST_F(FaceFixture, StrictModeGarblesWhenOnlyTheClientRaisesTheRate) {
  Config c;
  c.model.initial_power = Power::kOn;
  c.model.honour_speed = false;
  Start(c, true);
  EXPECT_EQ(Ask("SPEED 03"), ":");
  SetRate(57600);
  EXPECT_EQ(Ask("PWR?", 300).find("PWR=01"), std::string::npos);
  EXPECT_NE(Transcript().find("garbled_in"), std::string::npos);
  // Back at the projector's rate: the garbage left in its line buffer spoils one line.
  SetRate(9600);
  Ask("");
  EXPECT_EQ(Ask("PWR?"), "PWR=01\r:");
}

TEST_F(FaceFixture, HonouredSpeedChangeKeepsTalking) {
  Config c;
  c.model.initial_power = Power::kOn;
  Start(c, true);
  EXPECT_EQ(Ask("SPEED 03"), ":");
  SetRate(57600);
  EXPECT_EQ(Ask("PWR?"), "PWR=01\r:");
  EXPECT_EQ(Ask("SPEED 00"), ":");
  SetRate(9600);
  EXPECT_EQ(Ask("MUTE?"), "MUTE=OFF\r:");
  EXPECT_EQ(Transcript().find("garbled"), std::string::npos);
}

// The face sleeps without a deadline when nothing is due; what it must notice still wakes it.
TEST_F(FaceFixture, SleepingFaceWakesForSettingsChangesAndClockMoves) {
  Config c;
  c.model.warmup_ms = 600000;  // ten minutes: answered only because the clock is moved
  Start(c, false);
  auto logged = [&](const std::string& event, const std::string& text) {
    const std::string e = R"("event":")" + event + '"', x = R"("text":")" + text + '"';
    std::istringstream lines(Transcript());
    for (std::string line; std::getline(lines, line);)
      if (line.find(e) != std::string::npos && line.find(x) != std::string::npos) return true;
    return false;
  };
  auto seen = [&](const std::string& event, const std::string& text) {
    for (int i = 0; i < 500 && !logged(event, text); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return logged(event, text);
  };
  // The rate the face believes the host has: the last one it logged.
  auto believed = [&] {
    std::istringstream lines(Transcript());
    std::string rate;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(R"("event":"client_rate")") == std::string::npos) continue;
      const auto at = line.find(R"("text":")");
      if (at != std::string::npos) rate = line.substr(at + 8, line.find('"', at + 8) - at - 8);
    }
    return rate;
  };
  auto comes_to = [&](const std::string& rate) {
    for (int i = 0; i < 500 && believed() != rate; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return believed() == rate;
  };
  // A host's new rate is logged though it sends nothing at that rate; changes made while the
  // face still handles the one before are seen too (it reads the settings after it has taken
  // the status byte that announced them), so its view always comes to the host's last rate.
  for (int i = 1; i <= 40; ++i) {
    const DWORD rate = i % 2 ? 19200 : 9600;
    SetRate(rate);
    ASSERT_TRUE(comes_to(std::to_string(rate))) << "change " << i << " not seen\n" << Transcript();
  }
  // "PWR ON" answers when the warm-up ends; moving the tick clock past it wakes the face.
  COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 5000, 0, 1000};
  ASSERT_TRUE(SetCommTimeouts(port_, &t));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(port_, "PWR ON\r", 7, &n, nullptr));
  ASSERT_TRUE(seen("line", "PWR ON")) << Transcript();
  win32::testing::AdvanceTicks(600000);
  char c1 = 0;
  ASSERT_TRUE(ReadFile(port_, &c1, 1, &n, nullptr));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(c1, ':');
  EXPECT_EQ(Ask("PWR?"), "PWR=01\r:");
}

}  // namespace
}  // namespace projsim
