// The end of an X connection whose server went away (the X session ended, Xvfb stopped).
//
// Xlib finds a broken connection inside the call that reads or writes it, and its way out is
// unsound when the I/O-error exit handler returns (it must, for the program to go on): the
// call unlocks the display a second time after Xlib's error path already did, and that path
// keeps the display's user lock for the thread that met the error, so a call into the display
// from any other thread waits forever. So the threads of a connection look at its socket
// before they call into Xlib and stop at a hang-up; a connection found lost so is freed
// without a word to the server. One on which Xlib's error path ran all the same (the server
// died while a request was under way) is never touched again.
#pragma once

#include <atomic>

#include <X11/Xlib.h>

namespace ui::x11 {

// True when the server's end of the connection `fd` is gone: poll reported a hang-up or an
// error in `revents`, or the socket is at end of file (a TCP peer's orderly close).
bool ConnectionLost(int fd, short revents);
// The same, looking at the socket now.
bool ConnectionLost(int fd);

// Frees a display whose server has gone (its socket too) without sending anything: no
// request, no sync, so Xlib never meets the broken connection again.
void CloseLostDisplay(Display* dpy);

// Keeps a display on which Xlib's error path ran, and its GC, for the life of the process:
// freeing them takes the display's lock, which that path left to another thread.
void AbandonDisplay(Display* dpy, GC gc);

// For a connection's thread after the loss: waits on its wake pipe `wake_fd` (-1: none) until
// `stop` is set, so that its owner still joins it (a thread that ended unjoined is a leak).
void WaitForStop(int wake_fd, const std::atomic<bool>& stop);

}  // namespace ui::x11
