// Stands in for Quillhaven's keyboard hook until the program links the library: the same
// first-target-stays rule, without watching any key.
#include <atomic>

#include "KeyboardHook.h"

namespace {
std::atomic<HWND> g_target{nullptr};
}

extern "C" int HookKeyboard(HWND target) {
  HWND none = nullptr;
  g_target.compare_exchange_strong(none, target);
  return 1;
}

extern "C" int UnhookKeyboard() {
  g_target = nullptr;
  return 1;
}

HWND KeyboardHookTarget() { return g_target; }
