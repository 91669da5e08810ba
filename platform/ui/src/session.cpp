// Signals as the end of the session: WM_QUERYENDSESSION and WM_ENDSESSION to the windows.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "ui/backend.h"
#include "ui/session.h"

namespace ui {
namespace {

BOOL CALLBACK Collect(HWND hwnd, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
  return TRUE;
}

void EndSession() {
  std::vector<HWND> windows;
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&windows));
  bool agreed = true;
  for (HWND hwnd : windows) {
    DWORD_PTR answer = TRUE;
    if (SendMessageTimeoutA(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer) &&
        !answer) {
      agreed = false;
      break;
    }
  }
  for (HWND hwnd : windows)
    if (IsWindow(hwnd))
      SendMessageTimeoutA(hwnd, WM_ENDSESSION, agreed, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, nullptr);
  if (agreed) {
    CurrentBackend().ProcessEnding();  // nothing of the desktop stays changed by us
    std::fflush(nullptr);
    _exit(0);  // the system's end of a program, without running its code any further
  }
}

}  // namespace

void EndSessionOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    pthread_setname_np(pthread_self(), "session signals");
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) EndSession();
    }
  }).detach();
}

}  // namespace ui
