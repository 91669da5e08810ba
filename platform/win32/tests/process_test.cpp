// What one process holds excludes another: the named mutex (released when its owner dies) and
// a COM port.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

// Writes `rounds` times into `fd`; true when each was refused with `error` (the process lives on).
bool EveryWriteRefused(int fd, int error, int rounds = 1000) {
  for (int i = 0; i < rounds; ++i) {
    errno = 0;
    if (write(fd, "x", 1) >= 0 || errno != error) return false;
  }
  return true;
}

}  // namespace

// A reader that went away makes writes fail; it never ends the process with SIGPIPE, in this
// process or in a program of ours whose standard output is such a pipe.
TEST(BrokenPipes, WritesToAGonePeerFailAndTheProcessLivesOn) {
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  EXPECT_TRUE(EveryWriteRefused(p[1], EPIPE));
  close(p[1]);

  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  close(s[1]);
  EXPECT_TRUE(EveryWriteRefused(s[0], EPIPE));
  close(s[0]);

  // A child of ours writing into such a pipe: refused every time, and it ends by itself.
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  const char* argv[] = {WIN32_TEST_CHILD, "write", "1000", nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, WIN32_TEST_CHILD, &fa, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}
