// The shell services our programs use: the task bar position query.
#pragma once

#include "ui/user32.h"

#define ABM_GETTASKBARPOS 0x00000005
#define ABE_LEFT 0
#define ABE_TOP 1
#define ABE_RIGHT 2
#define ABE_BOTTOM 3

// ABM_GETTASKBARPOS fills rc and uEdge with the task bar's rectangle and edge; TRUE on success.
UINT_PTR WINAPI SHAppBarMessage(DWORD message, PAPPBARDATA data);
