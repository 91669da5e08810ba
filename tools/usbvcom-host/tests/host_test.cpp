// usbvcom-host in its own process: a client opens the terminal linked in the dosdevices folder
// and talks to the simulated projector through the driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Creates a unique folder, because mkdtemp fills in the XXXXXX in place; an empty result means
// creation failed, which each caller checks before use.
std::string MakeFolder() {
  char dir[] = "/tmp/usbvcom-host-XXXXXX";
  return mkdtemp(dir) ? dir : "";
}

// Reads until `end` or the deadline.
std::string ReadUntil(int fd, char end, int timeout_ms) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Each poll waits at most 50 ms, so the deadline is rechecked even when nothing arrives, and
  // whatever was gathered is returned if `end` never comes.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fd, &c, 1) == 1) {
      got += c;
      if (c == end) break;
    }
  }
  return got;
}

TEST(UsbvcomHost, ClientGetsThePowerStateThroughTheDriver) {
  const std::string dir = MakeFolder();
  ASSERT_FALSE(dir.empty());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Child: stdout is silenced and the process is replaced by the host binary; _exit(127) runs only
  // if execl fails.
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    execl(USBVCOM_HOST, USBVCOM_HOST, "--dosdevices", dir.c_str(), "--port-name", "COM7",
          "--power-on", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The test expects the port name COM7 to appear as a lowercase link.
  const std::string link = dir + "/com7";
  struct stat st;
  // Waits up to 200 × 50 ms, about 10 s, for the host to create the link.
  for (int i = 0; i < 200 && lstat(link.c_str(), &st) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  ASSERT_TRUE(S_ISLNK(st.st_mode));

  int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  // Raw mode keeps the terminal from translating \r or buffering lines, so commands and replies
  // pass unchanged.
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  ASSERT_EQ(write(fd, "PWR?\r", 5), 5);
  // The reply ends at the ':' prompt; with --power-on it should contain PWR=01.
  const std::string answer = ReadUntil(fd, ':', 10000);
  EXPECT_NE(answer.find("PWR=01"), std::string::npos) << answer;
  ASSERT_EQ(write(fd, "MUTE ON\r", 8), 8);
  // A command with no data reply returns just the prompt.
  EXPECT_EQ(ReadUntil(fd, ':', 10000), ":");
  close(fd);

  // After SIGTERM the host must exit with status 0 and remove the link.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // 2 would mean pool left behind
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  rmdir(dir.c_str());
}

TEST(UsbvcomHost, BadOptionsAreRefused) {
  // A zero buffer size and an option without its value must each end with exit status 64.
  for (const char* bad : {"--receive-buffer-size=0", "--polling-speed"}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
      execl(USBVCOM_HOST, USBVCOM_HOST, bad, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 64) << bad;
  }
}

}  // namespace
