// The end of the user's session as the programs' windows see it. On a Linux desktop a session
// ends with SIGTERM or SIGHUP to its programs (and SIGINT ends one started from a terminal);
// a program that asks for it gets these as the end of its session.
#pragma once

#include "ui/user32.h"

#define ENDSESSION_LOGOFF 0x80000000u

namespace ui {

// From now on SIGTERM, SIGHUP and SIGINT end the session of this process: every top-level
// window is sent WM_QUERYENDSESSION (a window that does not answer within 5 s counts as
// agreeing); when all agree each is sent WM_ENDSESSION with TRUE and the process ends with
// status 0, as the system ends a program after that message. When one refuses, each is sent
// WM_ENDSESSION with FALSE and the program runs on. Call it at the start of main, before any
// other thread exists (the signals are blocked in every thread and taken by one of its own).
void EndSessionOnSignals();

}  // namespace ui
