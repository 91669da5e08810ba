// The desktop's keyboard and pointer for the hooks, and key playback, on connections of their
// own (X11 names stay inside the back end's sources).
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>

#include "ui/types.h"

namespace ui::x11 {

// Milliseconds a grabbed key waits for the hooks' answer before it goes on unanswered, unless
// changed with SetX11KeyHookDeadline.
constexpr int kKeyAnswerDeadlineMs = 200;

class DesktopInput {
 public:
  // `ours(window)` tells whether an X window (or a window manager's frame of it) is one of the
  // process's own; `pointer_grabbed()` whether the process holds the pointer for a capture.
  // Both are called on the desktop thread.
  DesktopInput(const char* display, std::function<bool(Window)> ours, std::function<bool()> pointer_grabbed);
  ~DesktopInput();

  // Key by key passive grabs on the root (the hooks decide on every key) and, through XInput2
  // raw events, the keys other clients hold and every release (seen, not stopped). True while
  // the keys are watched.
  bool WatchKeys(bool on);
  // Raw pointer events, each reported with the pointer's place (seen, not stopped).
  bool WatchMouse(bool on);
  // One key transition through XTEST; a keysym without a keycode gets a spare keycode for the
  // moment (put back once no key was played for a while).
  bool PlayKey(BYTE vk, bool down);

  // For the back end's error handler: true when the error belongs to a request of ours that
  // expects one (a grab another client holds).
  static bool TakeError(Display* dpy, const XErrorEvent* e);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with the delivery thread, which may outlive us
};

}  // namespace ui::x11
