// The other process of the cross-process test: a program of our own that registers the X11
// back end at start-up as programs do, publishes a hidden window that takes WM_USER + 0x201 from
// other processes, says which back end the core chose, and ends on that message with what it
// was given.
#include <cstdio>

#include "ui/user32.h"
#include "ui/x11.h"

namespace {
LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 0x201) {
    std::printf("got %ld visible %d\n", static_cast<long>(l), IsWindowVisible(h) ? 1 : 0);
    std::fflush(stdout);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ui::RegisterX11Backend();
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "X11Peer";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(WS_EX_TOOLWINDOW, "X11Peer", argv[1], WS_POPUP, 600, 500, 40, 30, nullptr, nullptr,
                           nullptr, nullptr);
  if (!w) return 3;
  ChangeWindowMessageFilterEx(w, WM_USER + 0x201, MSGFLT_ALLOW, nullptr);  // as the panel does
  std::printf("ready %s\n", ui::CurrentBackend().Name());
  std::fflush(stdout);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  DestroyWindow(w);
  return 0;
}
