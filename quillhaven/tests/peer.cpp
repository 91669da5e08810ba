// A second program that loads the library, for the cross-process tests:
//   quillhaven_peer words              prints the seven shared words
//   quillhaven_peer keyboard           tries HookKeyboard and UnhookKeyboard with a window of its own
//   quillhaven_peer mouse-and-exit     installs the mouse hook and ends without removing it
//   quillhaven_peer refuse             HookKeyboard twice and HookMouse (for a session we cannot hook)
// Each prints the shared words as its hooks left them: seven hexadecimal numbers.
//   quillhaven_peer hook               HookKeyboard, then prints "installed" when its own window
//                                      hears a desktop key ("not installed" otherwise)
//   quillhaven_peer race               waits for a line on standard input, calls HookKeyboard with
//                                      the window layer's hook installation slowed down, prints
//                                      "installed" when its own window then hears a desktop key
//                                      ("not installed" otherwise), and ends at the end of input.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "quillhaven/quillhaven.h"
#include "ui/backend.h"
#include "ui/testing.h"
#include "ui/user32.h"
#include "words.h"

namespace {

std::atomic<bool> g_slow_hooks{false};
std::atomic<int> g_hooked_keys{0};

LRESULT CALLBACK PeerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_HOOKKEY) {
    ++g_hooked_keys;
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

HWND OwnWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = "QhPeer";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "QhPeer", "peer", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Whether a key typed on the desktop reaches this process's keyboard hook target.
bool OwnHookHearsKeys() {
  std::atomic<bool> typed{false};
  std::thread desk([&] {
    ui::input::DesktopKey(VK_F2, true);
    ui::input::DesktopKey(VK_F2, false);
    typed = true;
  });
  ui::testing::PumpUntil([&] { return typed.load(); }, 20000);
  desk.join();
  return g_hooked_keys > 0;
}

}  // namespace

// Takes the place of the window layer's function for the library (the program's symbols come
// first): the installation is slowed, so that processes hooking at once overlap for certain.
HHOOK WINAPI SetWindowsHookExA(int type, HOOKPROC proc, HINSTANCE module, DWORD thread) {
  using Fn = HHOOK(WINAPI*)(int, HOOKPROC, HINSTANCE, DWORD);
  static Fn real = [] {
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&SetWindowsHookExA), &self);
    return self.dli_sname ? reinterpret_cast<Fn>(dlsym(RTLD_NEXT, self.dli_sname)) : nullptr;
  }();
  if (!real) return nullptr;
  if (g_slow_hooks) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return real(type, proc, module, thread);
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "words";
  if (std::strcmp(mode, "keyboard") == 0) {
    HookKeyboard(OwnWindow());
    UnhookKeyboard();
  } else if (std::strcmp(mode, "mouse-and-exit") == 0) {
    HookMouse(OwnWindow());
  } else if (std::strcmp(mode, "refuse") == 0) {
    HWND w = OwnWindow();
    HookKeyboard(w);
    HookKeyboard(w);
    HookMouse(w);
  } else if (std::strcmp(mode, "hook") == 0) {
    HookKeyboard(OwnWindow());
    std::printf("%s\n", OwnHookHearsKeys() ? "installed" : "not installed");
    UnhookKeyboard();
    return 0;
  } else if (std::strcmp(mode, "race") == 0) {
    HWND w = OwnWindow();
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    g_slow_hooks = true;
    HookKeyboard(w);
    g_slow_hooks = false;
    std::printf("%s\n", OwnHookHearsKeys() ? "installed" : "not installed");
    std::fflush(stdout);
    while (std::fgets(line, sizeof line, stdin)) {
    }
    UnhookKeyboard();
    return 0;
  }
  std::printf("%s\n", qhtest::WordsText().c_str());
  std::fflush(stdout);
  return 0;
}
