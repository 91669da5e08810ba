// The back-end interface: what the window core tells a display back end, and how a back end
// feeds the desktop input stream. The core keeps every window's state; a back end mirrors
// top-level windows on a display (X11) or on a virtual screen (headless), reports what the
// user does through ui::input, and says where the screen's work area and task bar are.
//
// The core calls a Backend on the thread that made the change, never with its own lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/types.h"

namespace ui {

// A finished picture of a window: 32-bit 0x00RRGGBB pixels, rows top-down.
struct SurfaceView {
  const std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // pixels per row
};

// What the core knows of a top-level window when it tells a back end about it.
struct TopLevelInfo {
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  RECT rect{};  // screen coordinates of the whole window
  std::string class_name;
  std::string title;
};

// The desktop's active keyboard layout as the window core sees it: which key and shift state
// types each character (VkKeyScanA), and what each key types.
struct KeyboardLayout {
  SHORT key_of_char[256];  // low byte the virtual key, high byte 1 Shift, 2 Ctrl, 4 Alt; -1 none
  short plain[256];        // the character a key types alone, -1 none
  short shifted[256];      // and with Shift
};

// What became of a claim on a key combination of the whole desktop.
enum class HotKeyClaim {
  Held,      // the combination is ours until it is given back
  Taken,     // another program holds it
  NoDesktop  // no desktop outside this process: the core's own input stream is all there is
};

// Edge of the screen that holds the task bar (ABE_* values of the shell).
enum class Edge : UINT { Left = 0, Top = 1, Right = 2, Bottom = 3 };

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;

  // Screen geometry.
  virtual SIZE ScreenSize() = 0;
  virtual RECT WorkArea() = 0;
  virtual RECT TaskbarRect() = 0;
  virtual Edge TaskbarEdge() = 0;

  // Top-level windows (children live only in the core and in their top-level's surface).
  virtual void WindowCreated(const TopLevelInfo&) {}
  virtual void WindowDestroyed(HWND) {}
  virtual void WindowShown(HWND, bool /*visible*/) {}
  virtual void WindowMoved(HWND, const RECT& /*screen_rect*/) {}
  // The window is now directly above `below` in z-order (null: at the very top).
  virtual void WindowRestacked(HWND, HWND /*above_this*/, bool /*topmost*/) {}
  virtual void WindowTextChanged(HWND, const std::string&) {}
  virtual void WindowActivated(HWND /*null: none*/) {}
  // The drawing layer finished painting `dirty` (window coordinates) of a top-level window.
  virtual void Present(HWND, const SurfaceView&, const RECT& /*dirty*/) {}

  // Input helpers.
  virtual void CaptureChanged(HWND /*null: released*/) {}
  // A drag by HTCAPTION starts at `screen`. True when the back end moves the window itself
  // (a window manager's move) and reports positions with ui::input::WindowMovedByUser;
  // false lets the core run its own move loop on the mouse messages.
  virtual bool BeginMoveDrag(HWND, POINT /*screen*/) { return false; }
  virtual void Beep() {}

  // For the shell's notification area and the keyboard hook; back ends without them answer
  // false and the caller runs on without (as Windows callers do when the shell is missing).
  // The icon `id` of `owner` is shown with `picture` (replaced when already there), or removed
  // when `picture` is null. The picture's pixels carry alpha: 0xAARRGGBB, not premultiplied.
  // The back end reports the mouse on the icon with input::TrayMouse. False when the desktop
  // has no notification area for it now; a back end that can show it later (a tray that
  // starts afterwards) keeps it and does.
  virtual bool TrayIcon(HWND /*owner*/, UINT /*id*/, const SurfaceView* /*picture*/) { return false; }
  // The menu the owner named for its icon (ui::TrayMenuItems) changed; a notification area
  // that draws the icon's menu itself takes the new entries.
  virtual void TrayMenuChanged(HWND /*owner*/, UINT /*id*/) {}
  // While on, keys typed into other applications of the desktop reach the keyboard hooks
  // (input::DesktopKey), which decide whether each one goes on to its application.
  virtual bool WatchDesktopKeys(bool /*on*/) { return false; }
  // While on, the pointer's moves and buttons over other applications reach the mouse hooks
  // (input::DesktopMouse); they are seen there, never stopped.
  virtual bool WatchDesktopMouse(bool /*on*/) { return false; }
  // Plays one key transition as the desktop's keyboard would type it, for whichever
  // application has the focus. False when the back end cannot: the core then feeds the key to
  // its own input stream.
  virtual bool PlayKey(BYTE /*vk*/, bool /*down*/) { return false; }
  // A playback ended (finished, cancelled, or its list left a key down), or the process ends:
  // every key that PlayKey pressed and did not release goes up.
  virtual void ReleasePlayedKeys() {}
  // The process ends now (the end of the session, exit): nothing of the desktop stays changed
  // by it (played keys, borrowed keycodes, claims).
  virtual void ProcessEnding() {}
  // Claims (on) or gives back (off) the key combination `vk` with the MOD_* `modifiers` for the
  // whole desktop: its presses then come to input::DesktopKey, whose answer decides whether
  // the press goes on to the focused application. A refusal is told once on standard error.
  virtual HotKeyClaim ClaimHotKey(UINT /*modifiers*/, BYTE /*vk*/, bool /*on*/) { return HotKeyClaim::NoDesktop; }
  // The active keyboard layout; null for the United States layout of the core.
  virtual std::shared_ptr<const KeyboardLayout> Layout() { return nullptr; }
};

// The back end in use; chosen on first use: CORVANE_BACKEND names one of the registered
// factories ("headless", "x11"); without it, "x11" when DISPLAY is set and registered, else
// headless.
Backend& CurrentBackend();
using BackendFactory = std::unique_ptr<Backend> (*)();
void RegisterBackendFactory(const char* name, BackendFactory factory);
// Replaces the back end (before any window exists: tests, or a program's start).
void SetBackend(std::unique_ptr<Backend> backend);

// A notification-area picture (0xAARRGGBB) scaled to width x height by area averaging, with
// colours weighted by their alpha so that transparent pixels do not darken the edges.
std::vector<std::uint32_t> ScaleTrayPicture(const SurfaceView& picture, int width, int height);

// One entry of the menu an icon's owner named for it with Shell_NotifyIconMenuA, for notification
// areas that draw the icon's menu themselves. Entries are in menu order, a pop-up's entries
// right after it.
struct TrayMenuItem {
  int parent = 0;       // 0: the top of the menu; else the 1-based index of the pop-up entry
  UINT command = 0;     // 0 for separators and pop-ups
  std::string text;     // as the menu has it: '&' before the mnemonic, "&&" a plain '&'
  bool separator = false, popup = false, grayed = false, checked = false;
};
// The entries of the icon's menu; empty when its owner named none.
std::vector<TrayMenuItem> TrayMenuItems(HWND owner, UINT id);

// The desktop input stream. Back ends (and the headless test controls) report what the user
// does here; hooks see it first, then it reaches the window under the mouse, the capture, or
// the focus, on that window's own thread.
namespace input {
enum class Button { Left, Right, Middle };
void MouseMove(POINT screen);
void MouseButton(Button button, bool down, POINT screen);
// The wheel turned by `delta` (WHEEL_DELTA per notch, positive away from the user) with the
// pointer at `screen`: WM_MOUSEWHEEL for the window under the pointer (or the capture).
void MouseWheel(int delta, POINT screen);
// One key transition. `scan` 0 takes the layout's scan code; `extended` sets bit 24.
void Key(BYTE vk, bool down, UINT scan = 0, bool extended = false);
// A key typed into another application while desktop keys are watched, or the press of a
// combination claimed with RegisterHotKey. The keyboard hooks see it on the calling thread (the
// key state follows); true when one of them threw it away. A press of a registered combination
// with no keyboard hook installed becomes WM_HOTKEY and is thrown away. The caller can hold
// back only claimed presses: for other keys the answer is told, not obeyed.
bool DesktopKey(BYTE vk, bool down, UINT scan = 0, bool extended = false);
// The pointer moved, or a button went down or up (`msg`: WM_MOUSEMOVE, WM_LBUTTONDOWN ...),
// over another application while the desktop pointer is watched: the mouse hooks see it.
void DesktopMouse(UINT msg, POINT screen);
// The window manager moved or resized a top-level window (rect in screen coordinates).
void WindowMovedByUser(HWND hwnd, const RECT& screen_rect);
// The mouse on the notification-area icon `id` of `owner`, at `screen`: WM_MOUSEMOVE, a
// button going down or up, or WM_LBUTTONDBLCLK from a notification area that knows its own
// double clicks. A second press of the same button on the same icon within the double-click
// time and distance becomes its WM_xBUTTONDBLCLK. The icon's callback message is posted to
// the owner (wParam id, lParam the mouse message) and the cursor is at `screen`.
void TrayMouse(HWND owner, UINT id, UINT msg, POINT screen);
// `command` was chosen in the icon's menu as the notification area drew it. The owner gets the
// right click (WM_RBUTTONDOWN, WM_RBUTTONUP through the callback message), and while it
// handles that WM_RBUTTONUP, a TrackPopupMenu of its thread for a menu holding `command`
// answers `command` at once, without showing the menu: the owner's own menu code runs as for
// a right click, with the choice already made. An owner that shows no menu for this click
// (busy with something else) leaves the choice unused.
void TrayMenuChoice(HWND owner, UINT id, UINT command);
// The display's focus left all our windows (another application is active), or came back.
void ActivationLost();
// The user (through the window manager) gave the focus to this top-level window: it becomes
// the active window, or its last active pop-up does while it is disabled.
void WindowActivatedByUser(HWND hwnd);
}  // namespace input

// Hooks a drawing layer installs so that BeginPaint, WM_ERASEBKGND and WM_NCPAINT draw for
// real; without a drawing layer windows still get their paint messages and draw nothing.
struct DrawingHooks {
  HDC (*begin_paint)(HWND hwnd, const RECT& update_client) = nullptr;
  void (*end_paint)(HWND hwnd, HDC dc) = nullptr;
  // Fills the client area with the class brush; returns nonzero when it erased.
  LRESULT (*erase_background)(HWND hwnd, HDC dc) = nullptr;
  void (*paint_non_client)(HWND hwnd) = nullptr;
};
void SetDrawingHooks(const DrawingHooks& hooks);

}  // namespace ui
