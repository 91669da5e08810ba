// Another X client for the desktop tests, in its own process with its own connection: a window
// that takes the focus and prints every key and button event it receives, one line each:
//   ready                      mapped, focused, listening
//   press <keysym> / release <keysym>
//   button <n> <x> <y>
//   focus in|out <mode>        with --focus: each focus change (Normal, Grab, Ungrab, WhileGrabbed)
// It ends when its standard input closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // a focus request before the window is viewable
}  // namespace

int main(int argc, char** argv) {
  const bool focus_lines = argc > 1 && std::string(argv[1]) == "--focus";
  XSetErrorHandler(IgnoreErrors);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  Window root = DefaultRootWindow(dpy);
  Window w = XCreateSimpleWindow(dpy, root, 200, 0, 400, 300, 0, 0, 0xFFFFFF);
  XStoreName(dpy, w, "qh-x11-client");
  // Where it asks to be, without a frame, so that the tests know where it is.
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = 200;
  size.width = 400;
  size.height = 300;
  XSetWMNormalHints(dpy, w, &size);
  Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  long hints[5] = {2, 0, 0, 0, 0};
  XChangeProperty(dpy, w, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
  XSelectInput(dpy, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask | FocusChangeMask);
  XMapWindow(dpy, w);
  XFlush(dpy);
  bool ready = false;
  const int fd = ConnectionNumber(dpy);
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      switch (ev.type) {
        case MapNotify:
          XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
          XSync(dpy, False);
          break;
        case FocusIn:
        case FocusOut:
          if (ready && focus_lines) {
            static const char* const modes[] = {"Normal", "Grab", "Ungrab", "WhileGrabbed"};
            std::printf("focus %s %s\n", ev.type == FocusIn ? "in" : "out", modes[ev.xfocus.mode & 3]);
          }
          if (ev.type == FocusIn && !ready) {
            ready = true;
            std::printf("ready\n");
          }
          break;
        case MappingNotify:
          XRefreshKeyboardMapping(&ev.xmapping);
          break;
        case KeyPress:
        case KeyRelease: {
          KeySym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(ev.xkey.keycode), 0, 0);
          const char* name = XKeysymToString(sym);
          std::printf("%s %s\n", ev.type == KeyPress ? "press" : "release", name ? name : "NoSymbol");
          break;
        }
        case ButtonPress:
          std::printf("button %u %d %d\n", ev.xbutton.button, ev.xbutton.x_root, ev.xbutton.y_root);
          break;
        default: break;
      }
      std::fflush(stdout);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, ready ? -1 : 100) == 0) {  // not focused yet: ask again
      XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
      XFlush(dpy);
      static int tries = 0;
      if (++tries % 20 == 0) {
        Window f; int rv; XGetInputFocus(dpy, &f, &rv);
        XWindowAttributes a; XGetWindowAttributes(dpy, w, &a);
        std::fprintf(stderr, "client: focus %lx mine %lx map_state %d\n", f, w, a.map_state);
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char c;
      if (read(0, &c, 1) <= 0) break;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
