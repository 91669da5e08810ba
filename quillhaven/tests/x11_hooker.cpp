// A program that holds the shortcut on the X11 desktop, for the tests that stop it: it claims F2
// (RegisterHotKey) beside its keyboard hook, throws F2 presses away, prints "ready" and then
// "F2" for each one its hook swallowed.
#include <stdlib.h>

#include <cstdio>

#include "quillhaven/quillhaven.h"
#include "ui/user32.h"
#include "ui/x11.h"

namespace {

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_HOOKKEY) {
    bool press = (static_cast<DWORD>(lparam) & 0x80000000u) == 0;
    if (wparam == VK_F2 && press) {
      std::printf("F2\n");
      std::fflush(stdout);
      return 1;
    }
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

}  // namespace

int main() {
  char session[] = "/tmp/qhhooker-XXXXXX";  // shared words of its own
  if (mkdtemp(session)) setenv("TMPDIR", session, 1);
  ui::RegisterX11Backend();
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "QhHooker";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "QhHooker", "hooker", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HookKeyboard(w);
  if (!RegisterHotKey(w, 1, 0, VK_F2)) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
