// The VMM heap over malloc. Blocks are tracked so that a free of something that is not a live
// block is refused instead of corrupting memory, and tests can count leaks and force failures.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "vmm/testing.h"
#include "vmm/vmm.h"

namespace {

std::mutex g_lock;
std::unordered_map<void*, DWORD>& Blocks() {  // g_lock; block -> size
  static std::unordered_map<void*, DWORD> blocks;
  return blocks;
}
unsigned g_fail_countdown = 0;  // g_lock

// True when the test control says this allocation fails. g_lock held.
bool ForcedFailure() {
  if (g_fail_countdown == 0) return false;
  return --g_fail_countdown == 0;
}

}  // namespace

void* _HeapAllocate(DWORD bytes, DWORD flags) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (ForcedFailure()) return nullptr;
  void* block = (flags & HEAPZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                       : std::malloc(bytes ? bytes : 1);
  if (block) Blocks()[block] = bytes;
  return block;
}

void* _HeapReAllocate(void* block, DWORD bytes, DWORD flags) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = Blocks().find(block);
  if (it == Blocks().end() || ForcedFailure()) return nullptr;
  DWORD old_size = it->second;
  void* grown = std::realloc(block, bytes ? bytes : 1);
  if (grown == nullptr) return nullptr;
  Blocks().erase(block);
  Blocks()[grown] = bytes;
  if ((flags & HEAPZEROINIT) && bytes > old_size)
    std::memset(static_cast<char*>(grown) + old_size, 0, bytes - old_size);
  return grown;
}

BOOL _HeapFree(void* block, DWORD /*flags*/) {
  if (block == nullptr) return TRUE;
  std::lock_guard<std::mutex> hold(g_lock);
  if (Blocks().erase(block) == 0) return FALSE;
  std::free(block);
  return TRUE;
}

namespace vmm::testing {

void FailNthHeapAlloc(unsigned n) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_fail_countdown = n;
}

unsigned LiveHeapBlocks() {
  std::lock_guard<std::mutex> hold(g_lock);
  return static_cast<unsigned>(Blocks().size());
}

}  // namespace vmm::testing
