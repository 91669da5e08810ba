// Test controls of the VMM/VCOMM substitute. Never called by driver code.
#pragma once

#include "vmm/vcomm.h"
#include "vmm/vmm.h"

namespace vmm::testing {

// Makes the n-th following _HeapAllocate/_HeapReAllocate fail (1 = the next one); 0 switches off.
void FailNthHeapAlloc(unsigned n);
// Heap blocks currently allocated.
unsigned LiveHeapBlocks();
// Time_Slice_Sleep calls made so far, each counted once its start on the tick clock is taken.
unsigned SleepCount();
// Milliseconds those calls asked for, summed (counted with them).
unsigned SleptMs();
// Global time-out callbacks that have run to their end so far.
unsigned FiredTimeOuts();
// Global time-outs pending (armed, neither fired nor cancelled).
unsigned PendingTimeOuts();

}  // namespace vmm::testing

namespace vcomm::testing {

// Installs (or with null removes) the contention handler VCOMM gives for `port_name`.
void SetContentionHandler(const char* port_name, PFN_CONTENTION handler);
// Forgets every registered driver, added port and contention handler.
void Reset();

}  // namespace vcomm::testing
