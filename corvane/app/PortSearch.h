// The search for the projector's COM port at start: the stored port first, then COM1..COM9.
#pragma once

#include "ProjectorComm.h"

// Asks "PWR?" (2000 ms) on each port in turn; stores the first other port that answers as
// "CommPort". Leaves the channel disconnected.
void ProbeCommPort(CProjectorComm& comm, const char* iniPath = nullptr);
