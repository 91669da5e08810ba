// The other process of the cross-process test: publishes a window that takes WM_USER + 0x201
// (the tray notification's number) from other processes, as the panel does, prints its
// readiness and then what was posted to it, and ends on that message.
#include <cstdio>

#include "ui/user32.h"

namespace {
LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 0x201) {
    std::printf("got %lu %ld visible %d\n", static_cast<unsigned long>(w), static_cast<long>(l),
                IsWindowVisible(h) ? 1 : 0);
    std::fflush(stdout);
    PostQuitMessage(0);
    return 0;
  }
  if (m >= WM_USER || m == WM_CLOSE || m == WM_COMMAND) {
    std::printf("unexpected %u\n", m);
    std::fflush(stdout);
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "#32770";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(WS_EX_TOOLWINDOW, "#32770", argv[1], WS_POPUP, 0, 0, 10, 10, nullptr,
                           nullptr, nullptr, nullptr);
  if (!w) return 3;
  if (!ChangeWindowMessageFilterEx(w, WM_USER + 0x201, MSGFLT_ALLOW, nullptr)) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  DestroyWindow(w);
  return 0;
}
