// FindWindowA and PostMessageA between two real processes of the same user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ui/user32.h"

namespace {

struct Peer {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string ReadLine() {
    char line[256];
    return out && std::fgets(line, sizeof line, out) ? std::string(line) : std::string();
  }
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out) std::fclose(out);
  }
};

void Start(Peer* peer, const std::string& title) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  peer->pid = fork();
  ASSERT_GE(peer->pid, 0);
  if (peer->pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(CORVANE_REMOTE_PEER, CORVANE_REMOTE_PEER, title.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  peer->out = fdopen(fds[0], "r");
}

TEST(RemoteWindows, FindAndPostAcrossProcesses) {
  std::string title = "Peer " + std::to_string(getpid());
  EXPECT_EQ(FindWindowA("#32770", title.c_str()), nullptr);
  Peer peer;
  Start(&peer, title);
  ASSERT_EQ(peer.ReadLine(), "ready\n");
  HWND found = FindWindowA("#32770", title.c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(IsWindow(found));
  EXPECT_EQ(FindWindowA("OtherClass", title.c_str()), nullptr);
  EXPECT_EQ(FindWindowA("#32770", "someone else"), nullptr);
  // The second start's steps: last active pop-up, show, foreground, post.
  HWND popup = GetLastActivePopup(found);
  EXPECT_EQ(popup, found);
  EXPECT_FALSE(ShowWindow(popup, SW_SHOW));  // it was hidden
  EXPECT_TRUE(SetForegroundWindow(popup));
  // Pointer-carrying system messages do not cross.
  EXPECT_FALSE(PostMessageA(popup, WM_SETTEXT, 0, 0));
  EXPECT_TRUE(PostMessageA(popup, WM_USER + 0x201, 0, WM_LBUTTONDBLCLK));
  EXPECT_EQ(peer.ReadLine(), "got 0 515 visible 1\n");
  int status = 0;
  ASSERT_EQ(waitpid(peer.pid, &status, 0), peer.pid);
  peer.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Gone with its process.
  EXPECT_FALSE(IsWindow(found));
  EXPECT_FALSE(PostMessageA(found, WM_USER + 0x201, 0, 0));
  EXPECT_EQ(FindWindowA("#32770", title.c_str()), nullptr);
}

}  // namespace
