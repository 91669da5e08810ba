// The desktop's keyboard and pointer for the hooks, claimed key combinations, and key playback,
// on connections of their own (X11 names stay inside the back end's sources).
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>

#include "ui/backend.h"
#include "ui/types.h"

namespace ui::x11 {

class DesktopInput {
 public:
  // `ours(window)` tells whether an X window (or a window manager's frame of it) is one of the
  // process's own; `pointer_grabbed()` whether the process holds the pointer for a capture.
  // Both are called on the desktop thread.
  DesktopInput(const char* display, std::function<bool(Window)> ours, std::function<bool()> pointer_grabbed);
  ~DesktopInput();

  // Every key press and release of the desktop, through XInput2 raw events, reported to the
  // hooks in order (seen, not stopped). True while the keys are watched.
  bool WatchKeys(bool on);
  // Raw pointer events, each reported with the pointer's place (seen, not stopped).
  bool WatchMouse(bool on);
  // Claims a key combination (MOD_* modifiers, virtual key) with a passive grab on the root,
  // asynchronous, for every lock-modifier variant; refused when another client holds it.
  HotKeyClaim Claim(UINT modifiers, BYTE vk, bool on);
  // One key transition through XTEST; a keysym without a keycode gets a spare keycode for the
  // moment (put back once no key was played for a while).
  bool PlayKey(BYTE vk, bool down);
  // Releases every key PlayKey pressed and did not release.
  void ReleasePlayedKeys();
  // The process ends: played keys go up, the spare keycode gets its keysym back.
  void ProcessEnding();
  // The server time of the last key or button the desktop thread saw (0: none yet): what an
  // activation that follows from it carries.
  Time LastInputTime() const;

  // For the back end's error handler: true when the error belongs to a request of ours that
  // expects one (a grab another client holds).
  static bool TakeError(Display* dpy, const XErrorEvent* e);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with the delivery thread, which may outlive us
};

// The name of a combination for messages: "Ctrl+W", "Alt+F2".
std::string CombinationName(UINT modifiers, BYTE vk);

}  // namespace ui::x11
