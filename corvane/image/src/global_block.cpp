/*
 * Hands out zero-filled global memory blocks locked and known only by their address; freeing and
 * sizing recover the handle through GlobalHandle, so callers keep just the pointer.
 */
#include "image/global_block.h"

#include "win32/kernel32.h"

namespace {
constexpr std::uint64_t kLargestBlock = 0x7FFFFFFF;  // what a Windows process could ask for
}

BYTE* AllocLockedBlock(std::uint64_t bytes) {
  // Checked before the cast to SIZE_T, so an oversized 64-bit product yields null instead of a
  // truncated size.
  if (bytes > kLargestBlock) return nullptr;
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(bytes));
  if (handle == nullptr) return nullptr;
  auto* data = static_cast<BYTE*>(GlobalLock(handle));
  // A block that cannot be locked is freed at once, so failure leaves nothing allocated.
  if (data == nullptr) GlobalFree(handle);
  return data;
}

void FreeLockedBlock(const void* address) {
  if (address == nullptr) return;
  HGLOBAL handle = GlobalHandle(address);
  if (handle == nullptr) return;
  GlobalUnlock(handle);
  GlobalFree(handle);
}

SIZE_T LockedBlockSize(const void* address) {
  if (address == nullptr) return 0;
  HGLOBAL handle = GlobalHandle(address);
  return handle == nullptr ? 0 : GlobalSize(handle);
}
