// VMM services the 9x port drivers call: heap, system time, global time-outs, a sleep, the one
// "processor" (a lock that stands for disabled interrupts) and software interrupt vectors.
// System time is the shared tick clock of win32, so tests move it with AdvanceTicks.
#pragma once

#include <mutex>

#include "win32/types.h"

// ---- Heap ----------------------------------------------------------------------------------
#define HEAPZEROINIT 0x00000001u
#define HEAPNOCOPY 0x00000002u  // _HeapReAllocate: the old contents need not be kept

// A block of `bytes` (at least 1); null when the heap refuses.
void* _HeapAllocate(DWORD bytes, DWORD flags);
// Resizes `block`; on failure returns null and `block` stays as it was.
void* _HeapReAllocate(void* block, DWORD bytes, DWORD flags);
// Frees a block from _HeapAllocate/_HeapReAllocate; null is accepted. Returns nonzero.
BOOL _HeapFree(void* block, DWORD flags);

// ---- Time ----------------------------------------------------------------------------------
// Milliseconds since start, 32-bit and wrapping, on the shared tick clock.
DWORD Get_System_Time();
// The system time as of the latest timer update (here: the clock itself).
DWORD Get_Last_Updated_System_Time();
// Blocks the calling thread for `ms` milliseconds of system time; wakes early when tests move
// the clock past the deadline.
void Time_Slice_Sleep(DWORD ms);

// Global time-outs. The callback runs once on the VMM's timer thread with the processor held
// (interrupts disabled), `tardiness` ms after its due time. A handle is never 0.
using TIMEOUTHANDLE = DWORD;
using PFN_TIMEOUT = void (*)(void* ref_data, DWORD tardiness);
TIMEOUTHANDLE Set_Global_Time_Out(DWORD ms, void* ref_data, PFN_TIMEOUT callback);
// Cancels a pending time-out; a handle that fired, was cancelled or is 0 is ignored. Called with
// the processor held, it also stops a time-out that is due but not yet started.
void Cancel_Time_Out(TIMEOUTHANDLE handle);

namespace vmm {

// ---- The processor ---------------------------------------------------------------------------
// Windows 9x runs its drivers on one processor; a section with interrupts disabled cannot be
// entered by a time-out or a USB callback. One recursive lock stands for that state: the
// driver's short sections, time-out callbacks and PacketCallback deliveries take it.
std::recursive_mutex& Processor();

// pushfd / cli ... popfd.
class InterruptsDisabled {
 public:
  InterruptsDisabled() { Processor().lock(); }
  ~InterruptsDisabled() { Processor().unlock(); }
  InterruptsDisabled(const InterruptsDisabled&) = delete;
  InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;
};

// ---- Software interrupts ---------------------------------------------------------------------
using PFN_INT_HANDLER = void (*)(BYTE vector);
// Installs `handler` for `vector` (null removes it); returns the previous handler.
PFN_INT_HANDLER Set_Int_Vector(BYTE vector, PFN_INT_HANDLER handler);
// Raises software interrupt `vector`: runs its handler, if any, on the calling thread.
void Raise_Software_Interrupt(BYTE vector);

}  // namespace vmm
