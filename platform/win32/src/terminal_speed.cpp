// The line rates a terminal takes, as Windows baud rates and as termios speed codes.
#include <termios.h>

#include "win32/terminal_speed.h"

namespace win32 {

namespace {
struct Rate {
  DWORD baud;
  speed_t code;
};
constexpr Rate kRates[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};
static_assert(sizeof(speed_t) == sizeof(unsigned));
}  // namespace

bool TerminalSpeedOf(DWORD baud, unsigned* code) {
  for (const Rate& r : kRates)
    if (r.baud == baud) {
      *code = r.code;
      return true;
    }
  return false;
}

DWORD BaudOfTerminalSpeed(unsigned code) {
  for (const Rate& r : kRates)
    if (r.code == code) return r.baud;
  return 0;
}

}  // namespace win32
