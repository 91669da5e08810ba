// The memory of every picture block: zero-filled moveable global memory, locked for as long
// as it is held and known by its locked address.
#pragma once

#include <cstdint>

#include "win32/types.h"

// A new zero-filled block of `bytes`, locked; null when it cannot be had (also for sizes a
// global memory block cannot take, so callers may pass unchecked 64-bit products).
BYTE* AllocLockedBlock(std::uint64_t bytes);
// Unlocks and frees the block at `address` (found again through GlobalHandle); null is ignored.
void FreeLockedBlock(const void* address);
// The size of the block at `address`, 0 for null.
SIZE_T LockedBlockSize(const void* address);
