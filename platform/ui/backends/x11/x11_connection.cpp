#include "x11_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

#include <X11/Xlibint.h>

namespace ui::x11 {

bool ConnectionLost(int fd, short revents) {
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  if (!(revents & POLLIN)) return false;
  char c;
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool ConnectionLost(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && ConnectionLost(fd, p.revents);
}

void CloseLostDisplay(Display* dpy) {
  // A display marked as failed is only freed by XCloseDisplay (Xlibint.h is Xlib's own header
  // for extensions; this flag is what its error path sets).
  dpy->flags = dpy->flags | XlibDisplayIOError;
  XCloseDisplay(dpy);
}

void AbandonDisplay(Display* dpy, GC gc) {
  static std::mutex lock;
  static auto* kept = new std::vector<std::pair<Display*, GC>>;
  std::lock_guard<std::mutex> hold(lock);
  kept->emplace_back(dpy, gc);
}

void WaitForStop(int wake_fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd wake{wake_fd, POLLIN, 0};
    poll(&wake, wake_fd >= 0 ? 1 : 0, wake_fd >= 0 ? -1 : 100);
    char buf[64];
    while (wake_fd >= 0 && read(wake_fd, buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace ui::x11
