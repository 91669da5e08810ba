// Test controls of the substitute. Never called by product code.
#pragma once

#include "win32/types.h"

namespace win32::testing {

// Moves the tick clock forward by `ms`; pending deadlines re-check at once.
void AdvanceTicks(DWORD ms);
// Moves the tick clock forward until GetTickCount() reads `value` (to test the 32-bit wrap).
void SetTickBase(DWORD value);

// Makes the n-th following GlobalAlloc fail (1 = the next one); 0 switches off.
void FailNthGlobalAlloc(unsigned n);
// Number of global memory blocks currently allocated.
unsigned LiveGlobalBlocks();
// Number of handles currently open (of every kind: events, threads, files, ports ...).
unsigned LiveHandles();

}  // namespace win32::testing
