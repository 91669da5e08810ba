// Test controls of the window layer: the headless screen and the injected input. They are in
// the ui_testing library, which tests (and a headless demo) link; product code never does.
#pragma once

#include <functional>
#include <string>

#include "ui/backend.h"
#include "ui/dialog.h"
#include "ui/user32.h"

namespace ui::testing {

// Makes the headless back end current with this screen (default 1024x768, task bar 30 pixels
// at the bottom). Call before windows exist, or between tests after destroying them.
void UseHeadless(int width = 1024, int height = 768, Edge taskbar = Edge::Bottom,
                 int taskbar_thickness = 30);

void MouseMove(int x, int y);
void MouseDown(int x, int y, input::Button button = input::Button::Left);
void MouseUp(int x, int y, input::Button button = input::Button::Left);
void Click(int x, int y, input::Button button = input::Button::Left);
// Two clicks within the double-click time and distance.
void DoubleClick(int x, int y, input::Button button = input::Button::Left);
void KeyDown(BYTE vk);
void KeyUp(BYTE vk);
void KeyStroke(BYTE vk);  // down and up

// Runs the calling thread's messages (PeekMessage/Translate/Dispatch) until none is left.
void PumpMessages();
// Pumps until `done()` or until `timeout_ms` of real time have passed; returns done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms);

// Modal loops (dialog boxes, message boxes, pop-up menus) run queued actions when they have
// nothing to do (at their WM_ENTERIDLE), one at a time, with the modal window: an action that
// returns true is done, one that returns false is asked again at the next idle moment. This is
// how a test answers a dialog: queue the action, then call the code that runs the dialog.
void WhenModalIdle(std::function<bool(HWND modal)> action);
void ClearModalIdle();
// Injects a left click at the centre of a window (a control of a dialog, for instance).
void ClickWindow(HWND hwnd);

// The headless notification area: where the icon `id` of `owner` is on the screen (false when
// it is not shown), and the mouse on it as a user gives it: a move, then the button down and
// up (twice for a double click, which the notification area reports as WM_LBUTTONDBLCLK).
bool TrayIconRect(HWND owner, UINT id, RECT* out);
bool TrayClick(HWND owner, UINT id, input::Button button = input::Button::Left);
bool TrayDoubleClick(HWND owner, UINT id);
// A headless desktop whose task bar has no notification area (icons are refused).
void SetTrayAvailable(bool available);
// A headless desktop whose keys and pointer cannot be watched now: keyboard and mouse hooks
// for every thread are refused until it is set back.
void SetDesktopWatchRefused(bool refused);

// Every window of the process is destroyed and the desktop state (focus, capture, hooks,
// cursor, key state) is reset; for fixtures.
void ResetDesktop();

// The sample dialog of the window layer's tests (both back ends): the settings dialog's layout,
// two labelled drop-down lists above an etched line and OK/Cancel.
res::DialogTemplate SampleDialogTemplate();

// `folder`/`name`: where a test writes a picture for a person to look at. Out of line: GCC's
// -Warray-bounds misreads the string operators inlined with a long constant folder name.
std::string OutputPath(const char* folder, const char* name);

}  // namespace ui::testing
