// A second program that loads the library, for the cross-process tests:
//   quillhaven_peer words              prints the seven shared words
//   quillhaven_peer keyboard           tries HookKeyboard and UnhookKeyboard with a window of its own
//   quillhaven_peer mouse-and-exit     installs the mouse hook and ends without removing it
//   quillhaven_peer refuse             HookKeyboard twice and HookMouse (for a session we cannot hook)
// Each prints the shared words as its hooks left them: seven hexadecimal numbers.
#include <cstdio>
#include <cstring>

#include "quillhaven/quillhaven.h"
#include "ui/user32.h"
#include "words.h"

namespace {

HWND OwnWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "QhPeer";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "QhPeer", "peer", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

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
  }
  std::printf("%s\n", qhtest::WordsText().c_str());
  std::fflush(stdout);
  return 0;
}
