// Faults of a user's machine, end to end against the simulated projector on a pseudo-terminal:
// noise on the line between answers, the line hung up in the middle of an exchange, the
// settings folder read-only, the temporary folder full during a JPEG conversion. In each: no
// wait past its deadline, a clear result, nothing left behind (handles, memory blocks, files),
// and the next operation works once the fault is gone.
//
// The folder faults are made with mounts in a mount namespace of the test's own, set up before
// any thread exists; where the system allows none, those tests are skipped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IniFile.h"
#include "PortSearch.h"
#include "ProjectorComm.h"
#include "image/dib.h"
#include "image/picture_file.h"
#include "projector_sim/pty_face.h"
#include "win32/testing.h"
#include "jpeg_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool g_private_mounts = false;

// A mount namespace of our own (as root, or as the root of a user namespace of our own).
class PrivateMounts : public ::testing::Environment {
 public:
  void SetUp() override {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return;
      auto put = [](const char* file, const std::string& text) {
        std::ofstream out(file);
        out << text;
        return static_cast<bool>(out.flush());
      };
      if (!put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return;
    }
    g_private_mounts = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

std::string TempFolder(const char* what) {
  std::string tmpl = std::string("/tmp/corvane-") + what + "-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// The simulated projector serving a pseudo-terminal linked as COM3 of a dosdevices folder.
class Sim {
 public:
  Sim(const std::string& folder, projsim::Config config) {
    projsim::FaceOptions options;
    options.link = folder + "/com3";
    options.window = false;
    face_ = std::make_unique<projsim::PtyFace>(std::move(config), options);
    std::string error;
    opened_ = face_->Open(&error);
    EXPECT_TRUE(opened_) << error;
    if (opened_) runner_ = std::thread([this] {
      std::string error;
      face_->Run(&error);
    });
  }
  ~Sim() { Stop(); }
  // Ends the projector's side: the line hangs up for whoever has it open.
  void Stop() {
    if (!face_) return;
    face_->RequestStop();
    if (runner_.joinable()) runner_.join();
    face_->Close();
  }
  projsim::Engine& engine() { return face_->engine(); }

 private:
  std::unique_ptr<projsim::PtyFace> face_;
  std::thread runner_;
  bool opened_ = false;
};

projsim::Config ProjectorOn() {
  projsim::Config config;
  config.model.initial_power = projsim::Power::kOn;
  return config;
}

// While on, moves the tick clock a second on every 200 ms of real time, so that answer waits
// that cannot succeed end quickly instead of after their seconds.
class TickNudger {
 public:
  TickNudger() : thread_([this] {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (on_) win32::testing::AdvanceTicks(1000);
    }
  }) {}
  ~TickNudger() {
    stop_ = true;
    thread_.join();
  }
  void On(bool on) { on_ = on; }

 private:
  std::atomic<bool> stop_{false}, on_{false};
  std::thread thread_;
};

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempFolder("faults-dosdevices");
    ASSERT_FALSE(folder_.empty());
    setenv("CORVANE_DOSDEVICES", folder_.c_str(), 1);
    handles_ = win32::testing::LiveHandles();
    blocks_ = win32::testing::LiveGlobalBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(win32::testing::LiveHandles(), handles_) << "a handle was left open";
    EXPECT_EQ(win32::testing::LiveGlobalBlocks(), blocks_) << "a memory block was left";
    unsetenv("CORVANE_DOSDEVICES");
    fs::remove_all(folder_);
  }
  std::string folder_;
  unsigned handles_ = 0, blocks_ = 0;
};

struct Query {
  const char* command;
  int value;  // what the projector answers
};
const Query kQueries[] = {{"PWR?", 1}, {"SOURCE?", 0x10}, {"MUTE?", 1}, {"VOL?", 10}, {"BRIGHT?", 50}};

TEST_F(Faults, NoiseBetweenAnswersNeverGivesAWrongValueAndPassesWithTheNoise) {
  projsim::Config config = ProjectorOn();
  // Random bytes before each of the next 24 answers: prompts, line ends, NULs, runs longer than
  // the answer buffer. Noise that ends in a prompt is an answer of its own, which no query's key
  // fits: the real answer after it is taken. Noise without a prompt at its end runs into the
  // real answer, which then fits no key either: the query times out (the user's Retry).
  std::mt19937 random(23);
  std::vector<bool> prompt_last;
  for (int i = 0; i < 24; ++i) {
    projsim::CommandRule rule;
    rule.command = "*";
    rule.times = 1;
    const int length = static_cast<int>(random() % 150);
    for (int k = 0; k < length; ++k) rule.garbage += static_cast<char>(random() % 256);
    if (i % 2 == 0) rule.garbage += ':';
    prompt_last.push_back(!rule.garbage.empty() && rule.garbage.back() == ':');
    config.scenario.commands.push_back(rule);
  }
  Sim sim(folder_, config);
  CProjectorComm comm;
  ASSERT_EQ(comm.Connect(3), COMM_OK);
  for (int i = 0; i < 24; ++i) {
    const Query& q = kQueries[i % 5];
    if (prompt_last[static_cast<size_t>(i)]) {
      EXPECT_EQ(comm.SendCommand(q.command, nullptr, nullptr, 5000), q.value) << i << " " << q.command;
    } else {
      const int result = comm.SendCommand(q.command, nullptr, nullptr, 300);
      EXPECT_TRUE(result == q.value || result == COMM_ERR_TIMEOUT) << i << " " << q.command << ": " << result;
    }
  }
  // The noise is over: every exchange works again.
  for (int i = 0; i < 10; ++i) {
    const Query& q = kQueries[i % 5];
    EXPECT_EQ(comm.SendCommand(q.command, nullptr, nullptr, 5000), q.value) << q.command;
  }
  EXPECT_EQ(comm.SendCommand("MUTE", " ON", nullptr, 5000), COMM_OK);
  EXPECT_EQ(comm.SendCommand("MUTE?", nullptr, nullptr, 5000), 2);
  comm.Disconnect();
}

TEST_F(Faults, LineHungUpInTheMiddleOfAnExchangeTimesOutAndAReconnectWorks) {
  projsim::Config config = ProjectorOn();
  projsim::CommandRule held;
  held.command = "PWR?";
  held.times = 1;
  held.delay_ms = 600000;  // the answer is still to come when the line goes
  config.scenario.commands.push_back(held);
  auto sim = std::make_unique<Sim>(folder_, config);
  CProjectorComm comm;
  ASSERT_EQ(comm.Connect(3), COMM_OK);
  ASSERT_EQ(comm.SendCommand("SOURCE?", nullptr, nullptr, 5000), 0x10);

  std::thread hang_up([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the line reached the projector
    sim->Stop();
  });
  TickNudger nudger;
  nudger.On(true);
  auto start = Clock::now();
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 10000), COMM_ERR_TIMEOUT);
  hang_up.join();
  // On the dead line the next command fails too, in its own time.
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), COMM_ERR_TIMEOUT);
  comm.Disconnect();
  nudger.On(false);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 20);

  // The projector is back (a new line at the same name): connecting again is all it takes.
  sim = std::make_unique<Sim>(folder_, ProjectorOn());
  ASSERT_EQ(comm.Connect(3), COMM_OK);
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);
  comm.Disconnect();
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Faults, ReadOnlySettingsFolderKeepsTheFileAndTheSearchEnds) {
  if (!g_private_mounts) GTEST_SKIP() << "no mount namespace of our own here";
  const std::string settings = TempFolder("faults-settings");
  const std::string ini = settings + "/Corvane.ini";
  std::ofstream(ini) << "[Corvane]\nCommPort=5\n";  // a port that is gone
  Sim sim(folder_, ProjectorOn());
  ASSERT_EQ(mount(settings.c_str(), settings.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, settings.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

  CProjectorComm comm;
  ProbeCommPort(comm, ini.c_str());  // finds COM3, cannot store it
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_EQ(Slurp(ini), "[Corvane]\nCommPort=5\n");
  EXPECT_EQ(Names(settings), std::vector<std::string>{"Corvane.ini"});
  EXPECT_FALSE(CIniFile(ini.c_str()).WriteInt("Corvane", "WindowPosX", 10));

  ASSERT_EQ(umount(settings.c_str()), 0);  // writable again
  ProbeCommPort(comm, ini.c_str());
  EXPECT_EQ(CIniFile(ini.c_str()).GetInt("Corvane", "CommPort"), 3);
  EXPECT_EQ(Names(settings), std::vector<std::string>{"Corvane.ini"});
  fs::remove_all(settings);
}

// A JPEG of w x h pixels in grey steps, written to `path`.
void WriteJpeg(const std::string& path, int w, int h) {
  ASSERT_TRUE(fixture::WriteJpegFile(path, w, h, 75, [](int x, int y, JSAMPLE* rgb) {
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<JSAMPLE>((x * 3 + k + y) & 0xFF);
  }));
}

TEST_F(Faults, FullTemporaryFolderFailsAJpegCleanlyAndTheNextOneLoads) {
  if (!g_private_mounts) GTEST_SKIP() << "no mount namespace of our own here";
  const std::string pictures = TempFolder("faults-pictures");
  const std::string jpeg = pictures + "/photo.jpg";
  WriteJpeg(jpeg, 400, 300);  // 360 000 bytes as a BMP
  const std::string tmp = TempFolder("faults-tmp");
  ASSERT_EQ(mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0);
  setenv("TMPDIR", tmp.c_str(), 1);
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof folder, folder), 0u);
  {
    std::ofstream filler(tmp + "/filler", std::ios::binary);
    std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

  CDIB dib;
  const int result = LoadPictureFile(dib, jpeg.c_str());
  EXPECT_NE(result, DIB_OK);
  EXPECT_TRUE(fs::is_empty(folder)) << "the temporary file was left";
  dib.FreeData();

  fs::remove(tmp + "/filler");  // room again
  EXPECT_EQ(LoadPictureFile(dib, jpeg.c_str()), DIB_OK);
  ASSERT_NE(dib.info, nullptr);
  EXPECT_EQ(dib.info->biWidth, 400);
  EXPECT_EQ(dib.info->biHeight, 300);
  EXPECT_TRUE(fs::is_empty(folder));
  dib.FreeData();

  unsetenv("TMPDIR");
  umount(tmp.c_str());
  fs::remove_all(tmp);
  fs::remove_all(pictures);
}

}  // namespace
