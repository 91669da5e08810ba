// The line rates a COM port offers and the terminal speed codes that carry them: one table for
// the port substitute and for the simulated projector's end of a pseudo-terminal.
#pragma once

#include "win32/types.h"

namespace win32 {

// The termios speed code (a speed_t value) of `baud`; false when terminals have no such rate.
bool TerminalSpeedOf(DWORD baud, unsigned* code);
// The rate of a termios speed code; 0 for a code outside the table.
DWORD BaudOfTerminalSpeed(unsigned code);

}  // namespace win32
