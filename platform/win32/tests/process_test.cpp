// What one process holds excludes another: the named mutex (released when its owner dies) and
// a COM port.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pty_fixture.h"
#include "win32/kernel32.h"

extern char** environ;

namespace {

// Runs the child program; returns its pid once it printed "ready" (or -1).
pid_t StartChild(const char* mode, const char* arg) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const char* argv[] = {WIN32_TEST_CHILD, mode, arg, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, WIN32_TEST_CHILD, &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  char buf[8] = {};
  ssize_t n = read(out[0], buf, 6);  // blocks until the child is ready or gone
  close(out[0]);
  if (pid > 0 && (n != 6 || std::string(buf, 5) != "ready")) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void Kill(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(CrossProcess, NamedMutexHeldElsewhereIsFreedWhenItsOwnerDies) {
  std::string name = "corvane-test-" + std::to_string(getpid());
  pid_t child = StartChild("mutex", name.c_str());
  ASSERT_GT(child, 0);

  HANDLE m = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);  // the second instance's view
  EXPECT_EQ(WaitForSingleObject(m, 100), WAIT_TIMEOUT);

  Kill(child);  // a crashed first instance must not block the next start
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(CrossProcess, AComPortOpenInAnotherProcessCannotBeOpened) {
  PtyPort pty(3);
  pid_t child = StartChild("port", "COM3");
  ASSERT_GT(child, 0);
  HANDLE h = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  Kill(child);
  h = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST(CrossProcess, ExitWithThreadsStillWaitingEndsTheProcess) {
  // Process-wide objects of the substitute outlive main: a thread blocked in a wait, or one
  // still looking up handles, must not hang or crash the exit.
  for (int round = 0; round < 3; ++round) {
    pid_t child = StartChild("exit", "-");
    ASSERT_GT(child, 0);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 500 && done == 0; ++i) {
      done = waitpid(child, &status, WNOHANG);
      if (done == 0) usleep(10000);
    }
    if (done == 0) Kill(child);
    ASSERT_EQ(done, child) << "the process did not end within 5 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
