// A second process on the same display: it picks the X11 back end from DISPLAY, and
// FindWindowA, ShowWindow and PostMessageA reach its window as they do under the headless one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "x11_fixture.h"

namespace x11test {
namespace {

// Owns the peer's process and the read end of its stdout pipe. The destructor kills and reaps a
// peer that is still running, so a failed assertion leaves no child behind.
struct Peer {
  pid_t pid = -1;
  FILE* out = nullptr;
  // Returns one line with its newline, at most 255 characters, or an empty string at end of file
  // or when there is no pipe.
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

// The child's stdout goes into the pipe, and CORVANE_BACKEND is set or removed before the peer
// program is executed. The parent closes its write end, so a read sees end of file once the child
// exits.
void Start(Peer* peer, const std::string& title, const char* backend) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  peer->pid = fork();
  ASSERT_GE(peer->pid, 0);
  if (peer->pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (backend)
      setenv("CORVANE_BACKEND", backend, 1);
    else
      unsetenv("CORVANE_BACKEND");
    execl(CORVANE_X11_PEER, CORVANE_X11_PEER, title.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  peer->out = fdopen(fds[0], "r");
}

using Remote = X11Test;

TEST_F(Remote, AnotherProcessOnTheDisplayIsFoundShownAndPosted) {
  std::string title = "x11test-peer-" + std::to_string(getpid());
  Peer peer;
  Start(&peer, title, nullptr);
  ASSERT_EQ(peer.ReadLine(), "ready x11\n");  // DISPLAY alone chooses X11
  HWND found = FindWindowA("X11Peer", title.c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(ShowWindow(found, SW_SHOW));  // it was hidden
  EXPECT_TRUE(SetForegroundWindow(found));

  // Its X window comes up.
  Window xwin = 0;
  // The peer's X window is found among the root's children by its title. The loop waits until it
  // is mapped at (600,500), where the peer creates it.
  ASSERT_TRUE(PumpUntil([&] {
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    xwin = 0;
    if (XQueryTree(dpy_, root_, &r, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy_, children[i], &name) && name) {
          if (title == name) xwin = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    XWindowAttributes a;
    return xwin && XGetWindowAttributes(dpy_, xwin, &a) && a.map_state == IsViewable && a.x == 600 && a.y == 500;
  }));

  // WM_LBUTTONDBLCLK serves only as a known number here: 0x203, which the peer prints as 515.
  EXPECT_TRUE(PostMessageA(found, WM_USER + 0x201, 0, WM_LBUTTONDBLCLK));
  EXPECT_EQ(peer.ReadLine(), "got 515 visible 1\n");
  int status = 0;
  ASSERT_EQ(waitpid(peer.pid, &status, 0), peer.pid);
  // The peer has been reaped here, so pid is cleared to keep the destructor from signalling it.
  peer.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(FindWindowA("X11Peer", title.c_str()), nullptr);
}

TEST_F(Remote, CorvaneBackendNamesTheBackEnd) {
  struct Case {
    const char* env;
    const char* want;
  };
  const Case cases[] = {{"headless", "ready headless\n"}, {"x11", "ready x11\n"}};
  for (const Case& c : cases) {
    Peer peer;
    Start(&peer, "x11test-choice", c.env);
    EXPECT_EQ(peer.ReadLine(), c.want) << c.env;
  }
}

}  // namespace
}  // namespace x11test
