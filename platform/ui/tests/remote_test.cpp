// FindWindowA and PostMessageA between two real processes of the same user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "ui/user32.h"

namespace {

// The forked peer's pid and the read end of its stdout. The destructor kills and reaps a peer
// still marked live, so a failed assertion does not leave it running; tests set pid to -1 once
// they reaped it themselves.
struct Peer {
  pid_t pid = -1;
  FILE* out = nullptr;
  // Returns one line with its newline, up to 255 characters, or an empty string at end of file or
  // without a pipe.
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

// The child points stdout at the pipe and runs the peer with the title as its argument; if exec
// fails, _exit(127) closes the pipe and ReadLine returns empty. The parent closes the write end so
// end of file comes when the child exits.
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
  // The pid in the title keeps concurrent runs from finding each other's peer.
  std::string title = "Peer " + std::to_string(getpid());
  EXPECT_EQ(FindWindowA("#32770", title.c_str()), nullptr);
  Peer peer;
  Start(&peer, title);
  // The peer prints ready only after its window exists and the message is allowed, so searching
  // earlier could miss it.
  ASSERT_EQ(peer.ReadLine(), "ready\n");
  HWND found = FindWindowA("#32770", title.c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(IsWindow(found));
  EXPECT_EQ(FindWindowA("OtherClass", title.c_str()), nullptr);
  EXPECT_EQ(FindWindowA("#32770", "someone else"), nullptr);
  // The second start's steps: last active pop-up, show, foreground, post.
  HWND popup = GetLastActivePopup(found);
  EXPECT_EQ(popup, found);
  // ShowWindow returns the earlier visibility, so false means hidden; the peer later prints
  // visible 1.
  EXPECT_FALSE(ShowWindow(popup, SW_SHOW));  // it was hidden
  EXPECT_TRUE(SetForegroundWindow(popup));
  // Only what the window allowed crosses; pointer-carrying system messages never do.
  const UINT refused[] = {WM_SETTEXT, WM_USER + 5, WM_CLOSE, WM_COMMAND};
  for (UINT msg : refused) {
    // Cleared first so a leftover error code cannot pass the check.
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(popup, msg, 0, 0)) << msg;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << msg;
  }
  EXPECT_TRUE(PostMessageA(popup, WM_NULL, 0, 0));
  // WM_LBUTTONDBLCLK is 515, the lparam the peer prints back.
  EXPECT_TRUE(PostMessageA(popup, WM_USER + 0x201, 0, WM_LBUTTONDBLCLK));
  EXPECT_EQ(peer.ReadLine(), "got 0 515 visible 1\n");
  int status = 0;
  // The peer quits after that message; pid becomes -1 so the destructor does not kill a pid that
  // may be reused.
  ASSERT_EQ(waitpid(peer.pid, &status, 0), peer.pid);
  peer.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Gone with its process.
  EXPECT_FALSE(IsWindow(found));
  EXPECT_FALSE(PostMessageA(found, WM_USER + 0x201, 0, 0));
  EXPECT_EQ(FindWindowA("#32770", title.c_str()), nullptr);
}

std::string UiFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // For example, with TMPDIR unset or empty and uid 1000 this gives /tmp/corvane-1000/ui/.
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-" + std::to_string(getuid()) + "/ui/";
}

TEST(RemoteWindows, WhatADeadProcessLeftIsRemovedAndAReusedPidIsNotTheOldProcess) {
  std::string title = "Doomed " + std::to_string(getpid());
  Peer peer;
  Start(&peer, title);
  ASSERT_EQ(peer.ReadLine(), "ready\n");
  HWND found = FindWindowA("#32770", title.c_str());
  ASSERT_NE(found, nullptr);
  const std::string socket = UiFolder() + "s-" + std::to_string(peer.pid);
  struct stat st;
  ASSERT_EQ(stat(socket.c_str(), &st), 0);
  // SIGKILL gives the peer no cleanup, so the stale socket checked below must be removed by
  // FindWindowA itself.
  kill(peer.pid, SIGKILL);  // no chance to clean up
  waitpid(peer.pid, nullptr, 0);
  const pid_t dead = peer.pid;
  peer.pid = -1;
  EXPECT_EQ(FindWindowA("#32770", title.c_str()), nullptr);
  EXPECT_NE(stat(socket.c_str(), &st), 0);  // the search took its socket away
  EXPECT_FALSE(IsWindow(found));

  // An entry whose pid now belongs to a live process that started later (here: this one's
  // parent shell stands in) is not that process's window.
  const pid_t live = getppid();
  // A window entry named for a pid of a live process; FindWindowA must not match its title and
  // must delete the file.
  const std::string ghost = UiFolder() + "w-" + std::to_string(live) + "-65536";
  {
    std::ofstream out(ghost);
    out << live << "\n1\n65536\n1\n0\n#32770\nGhost " << dead << "\n";
  }
  EXPECT_EQ(FindWindowA("#32770", ("Ghost " + std::to_string(dead)).c_str()), nullptr);
  EXPECT_NE(stat(ghost.c_str(), &st), 0);
}

TEST(RemoteWindows, MessageFilterOfAWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "FilterTest";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "FilterTest", "f", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // ExtStatus starts at 99 so each step must overwrite it.
  CHANGEFILTERSTRUCT cfs{sizeof cfs, 99};
  const struct {
    DWORD action;
    DWORD status;
  } steps[] = {
      {MSGFLT_ALLOW, MSGFLTINFO_NONE},
      {MSGFLT_ALLOW, MSGFLTINFO_ALREADYALLOWED_FORWND},
      {MSGFLT_DISALLOW, MSGFLTINFO_NONE},
      {MSGFLT_DISALLOW, MSGFLTINFO_ALREADYDISALLOWED_FORWND},
      {MSGFLT_ALLOW, MSGFLTINFO_NONE},
      {MSGFLT_RESET, MSGFLTINFO_NONE},
      {MSGFLT_DISALLOW, MSGFLTINFO_ALREADYDISALLOWED_FORWND},  // the reset took it away
  };
  // The steps share one window and message, so each status depends on the step before: a second
  // allow reports already allowed, and a disallow after the reset reports already disallowed.
  for (const auto& s : steps) {
    EXPECT_TRUE(ChangeWindowMessageFilterEx(w, WM_USER + 0x201, s.action, &cfs)) << s.action;
    EXPECT_EQ(cfs.ExtStatus, s.status) << s.action;
  }
  // A cbSize of 4 is not the struct's size and is refused; action 7 is none of the three actions,
  // and 0x4242 names no window here.
  CHANGEFILTERSTRUCT wrong{4, 0};
  EXPECT_FALSE(ChangeWindowMessageFilterEx(w, WM_USER, MSGFLT_ALLOW, &wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ChangeWindowMessageFilterEx(w, WM_USER, 7, nullptr));
  EXPECT_FALSE(ChangeWindowMessageFilterEx(reinterpret_cast<HWND>(0x4242), WM_USER, MSGFLT_ALLOW, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  DestroyWindow(w);
}

}  // namespace
