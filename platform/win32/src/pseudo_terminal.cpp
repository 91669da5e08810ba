// Pseudo-terminals for the far ends of COM ports.
#include "win32/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win32/atomic_file.h"

namespace win32 {

// The fail lambda reads errno when it is called, so each use must come straight after the call
// that failed. Once the slave is open, it is put into raw mode so that bytes pass through
// unchanged, without echo or line editing.
bool OpenPseudoTerminal(PseudoTerminal* pty, std::string* error) {
  auto fail = [error](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    return false;
  };
  pty->master.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // The three calls run in order and stop at the first failure; grantpt and unlockpt are reached
  // only with an open master.
  if (!pty->master || grantpt(pty->master.Get()) != 0 || unlockpt(pty->master.Get()) != 0)
    return fail("cannot open a pseudo-terminal");
  const char* name = ptsname(pty->master.Get());
  if (name == nullptr) return fail("ptsname");
  pty->path = name;
  pty->slave.Reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty->slave) return fail(pty->path);
  termios t;
  if (tcgetattr(pty->slave.Get(), &t) != 0) return fail(pty->path);
  cfmakeraw(&t);
  if (tcsetattr(pty->slave.Get(), TCSANOW, &t) != 0) return fail(pty->path);
  return true;
}

// A path that exists and is not a symbolic link is refused before any directory is made.
bool LinkPseudoTerminal(const std::string& link, const std::string& target, std::string* error) {
  struct stat st;
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = link + ": exists and is not a symbolic link; left alone";
    return false;
  }
  // The search starts at index 1, so the leading slash of an absolute path gives no empty name.
  // For example, "/run/x/com1" makes "/run" and then "/run/x"; a directory that already exists
  // (EEXIST) is accepted.
  for (size_t slash = link.find('/', 1); slash != std::string::npos; slash = link.find('/', slash + 1)) {
    const std::string dir = link.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = dir + ": " + std::strerror(errno);
      return false;
    }
  }
  // ReplaceWithLink returns zero on success and otherwise an errno value, which is turned into the
  // message.
  if (int err = ReplaceWithLink(link, target)) {
    *error = link + ": " + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace win32
