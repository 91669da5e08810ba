// Pseudo-terminals for programs that play the far end of a COM port (the simulated projector,
// the USB host's terminal). For the substitutes' own tools, which use the POSIX calls anyway.
#pragma once

#include <string>

#include "win32/scoped.h"

namespace win32 {

struct PseudoTerminal {
  UniqueFd master;
  // Held open by the owner, so that the master never sees a hang-up between clients.
  UniqueFd slave;
  std::string path;  // the slave's name, which clients open
};

// Opens a pseudo-terminal: both sides close-on-exec and nobody's controlling terminal, the line
// raw (cfmakeraw). False with `*error` saying what failed.
bool OpenPseudoTerminal(PseudoTerminal* pty, std::string* error);

// Makes `link` (a comN name in a device folder, or a path clients are told) a symbolic link to
// the terminal at `target`: the folders on the way are made (0755), a link already there is
// replaced in one step so that a client never finds none, and anything else there is left
// alone. False with `*error` saying why.
bool LinkPseudoTerminal(const std::string& link, const std::string& target, std::string* error);

}  // namespace win32
