// The whole session with the projector on a USB cable served by usbvcom-host in a process of
// its own: the driver's COM port reaches the program as a terminal linked as COM2.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "CorvaneApp.h"
#include "session_fixture.h"

CCorvaneApp theApp;
extern char** environ;

namespace e2e {
namespace {

TEST_F(PanelSession, OverUsbThroughUsbvcomHost) {
  const std::string scenario = dir_ + "/transcript/projector.json";
  std::ofstream(scenario) << SessionProjectorJson();
  const std::string transcript = dir_ + "/transcript/host.jsonl";
  const std::string dosdevices = dir_ + "/dosdevices";
  const char* argv[] = {"usbvcom-host", "--port-name", "COM2", "--dosdevices", dosdevices.c_str(),
                        "--scenario", scenario.c_str(), "--transcript", transcript.c_str(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t host = 0;
  ASSERT_EQ(posix_spawn(&host, USBVCOM_HOST, &quiet, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&quiet);
  const bool offered = WaitFor([&] { return std::filesystem::is_symlink(dosdevices + "/com2"); });
  if (offered) {
    TranscriptFile projector(transcript);
    setup_.projectorInThisProcess = false;
    RunAndCheck(projector);
  }
  kill(host, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(host, &status, 0), host);
  ASSERT_TRUE(offered) << "usbvcom-host offered no COM2";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "usbvcom-host ended with " << status;
}

}  // namespace
}  // namespace e2e
