// The window core's state and the functions its files share. Everything here is guarded by
// win32::DispatcherLock(), the lock of the dispatcher the message queues wait on; window
// procedures, hooks and the back end are always called with it released. The state itself:
// region.h (update regions), window_record.h (classes and windows), thread_queue.h (message
// queues), globals.h (the rest, process-wide).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "globals.h"
#include "region.h"
#include "thread_queue.h"
#include "ui/backend.h"
#include "ui/user32.h"
#include "win32/clock.h"
#include "win32/detail.h"
#include "win32/object.h"
#include "window_record.h"

namespace ui::detail {

using Lock = std::unique_lock<std::mutex>;
inline Lock LockCore() { return Lock(win32::DispatcherLock()); }

using win32::detail::Fail;

HWND WindowAt(POINT screen);  // core lock: the deepest visible enabled window there

Window* Find(HWND hwnd);                       // core lock
std::shared_ptr<ThreadQueue> QueueFor(DWORD tid);  // core lock; null when the thread has none
std::shared_ptr<ThreadQueue> MyQueue();        // creates the calling thread's queue

// Geometry (core lock).
POINT ClientOrigin(const Window* w);  // screen position of the client area's top-left
RECT ScreenRect(const Window* w);     // window rectangle in screen coordinates
RECT NonClientInsets(DWORD style, DWORD ex_style);
RECT ClientRectLocal(const Window* w);   // client rectangle in client coordinates
bool VisibleChain(const Window* w);
HWND RootOf(HWND hwnd);
TopLevelInfo InfoOf(const Window* w);

// Messages.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool sent_here);
void ProcessSent();  // handles the sent messages waiting for the calling thread
// Runs `action` on `hwnd`'s thread (at once when that is the calling thread); false when gone.
bool RunOnWindowThread(HWND hwnd, std::function<void()> action);
void Kick(const std::shared_ptr<ThreadQueue>& q);  // core lock
void Announce(DWORD tid, UINT bits);                 // core lock; to that thread's queue
void DropWindowFromQueues(HWND hwnd);              // core lock

// Painting (core lock).
void InvalidateLocked(Window* w, const RECT* client_rect, bool erase, bool children);

// Input stream: called on the queue's own thread when an input event is taken.
bool CookInput(InputEvent& e, MSG* out, bool remove);
void StepPlayback();  // the calling thread drives a journal playback

// Hooks.
bool HasHooks(int type);
bool HasDesktopKeyboardHook();  // a keyboard hook for every thread is installed (no lock)
LRESULT CallHooks(int type, int code, WPARAM wparam, LPARAM lparam);
void CancelJournalPlayback();  // no lock
// True (with the reason) when the process sits in a desktop session that its back end does
// not reach: a Wayland-only session without X11.
bool DesktopOutOfReach(std::string* why);

// Activation (no lock).
void ActivateWindow(HWND hwnd, WORD how);
void ActivateAnother(HWND leaving);

// Cross-process windows.
void PublishWindow(HWND hwnd);   // no lock
void UnpublishWindow(ULONG_PTR remote_id);
void UpdatePublished(HWND hwnd); // no lock
bool IsRemote(HWND hwnd);
HWND FindRemote(LPCSTR class_name, LPCSTR title);
BOOL PostRemote(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL ShowRemote(HWND hwnd, int cmd);
BOOL ForegroundRemote(HWND hwnd);
HWND LastActivePopupRemote(HWND hwnd);
BOOL IsRemoteWindow(HWND hwnd);

Backend& Back();

// The notification-area icons of a window that is being destroyed go with it (no lock).
void TrayWindowGone(HWND hwnd);

// While a right click that carries a choice made in a notification area's own menu is
// dispatched (input::TrayMenuChoice), the choice waits for the thread's TrackPopupMenu.
class TrayChoiceScope {
 public:
  explicit TrayChoiceScope(const MSG& msg);
  ~TrayChoiceScope();
  TrayChoiceScope(const TrayChoiceScope&) = delete;
  TrayChoiceScope& operator=(const TrayChoiceScope&) = delete;

 private:
  bool active_ = false;
  UINT saved_ = 0;
};
// For TrackPopupMenu: true when a choice waits on this thread and `menu` holds its command; the
// choice is then used up and `*command` is it (0 when the entry is greyed).
bool TakeTrayChoice(HMENU menu, UINT* command);
// Hot keys (hotkey.cpp). A registered combination going down: WM_HOTKEY is posted for it and
// true returned (core lock held). The hot keys of destroyed windows are given back (no lock).
bool PostHotKeyLocked(BYTE vk, bool was_down);
void DropHotKeysOfGoneWindows();

}  // namespace ui::detail
