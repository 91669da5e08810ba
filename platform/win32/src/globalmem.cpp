// Global and local memory. A moveable block has a handle distinct from its address; a fixed
// block's handle is its address. Blocks are never really moved: locking returns the same address.
//
// Large blocks (pictures of camera size) get a mapping of their own, in huge pages where the
// kernel offers them and filled in at once: a 72 MB picture then costs a few dozen page faults
// instead of eighteen thousand, and memory that cannot be had fails the allocation instead of a
// later write. Fresh mappings are zero, so GMEM_ZEROINIT costs nothing there.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "internal.h"
#include "win32/testing.h"

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ASAN 1
#endif
#endif
#if defined(CORVANE_ASAN)
#include <sanitizer/asan_interface.h>
#define CORVANE_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define CORVANE_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define CORVANE_POISON(address, size) ((void)(address), (void)(size))
#define CORVANE_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

using win32::detail::Fail;

struct Block {
  void* data;
  SIZE_T size;
  bool moveable;
  unsigned locks;
};

struct Heap {
  std::mutex lock;
  std::map<HGLOBAL, Block> by_handle;
  std::map<const void*, HGLOBAL> by_address;
  unsigned fail_countdown = 0;
};
Heap& GetHeap() {
  static auto* heap = new Heap;  // never destroyed: other threads may free blocks during exit
  return *heap;
}

// Moveable handles are odd values of their own, never a valid address.
std::uintptr_t g_next_handle = 0x10001;

constexpr SIZE_T kLargest = 0x7FFFFFFF;  // what a Windows process could have asked for

// From this size on a block is a mapping of its own (one huge page on x86).
constexpr SIZE_T kHugePage = SIZE_T{2} << 20;
constexpr SIZE_T kMappedFrom = kHugePage;

bool IsMapped(SIZE_T bytes) { return bytes >= kMappedFrom; }

SIZE_T MappingLength(SIZE_T bytes) {
  const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

// A zeroed mapping of `bytes`, starting on a huge-page boundary so that its whole huge pages
// can be huge; null when the memory cannot be had.
void* MapBlock(SIZE_T bytes) {
  const SIZE_T length = MappingLength(bytes);
  void* reserved = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) return nullptr;
  auto* start = static_cast<char*>(reserved);
  const SIZE_T before = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  char* data = start + before;
  if (before > 0) munmap(start, before);
  munmap(data + length, kHugePage - before);
  madvise(data, length / kHugePage * kHugePage, MADV_HUGEPAGE);  // advice only: fine if refused
  // Every page backed now. An older kernel does not know the request (EINVAL): the pages then
  // come on first touch, as before.
  if (madvise(data, length, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
    munmap(data, length);
    return nullptr;
  }
  CORVANE_POISON(data + bytes, length - bytes);  // the sanitizer still sees reads past the end
  return data;
}

void UnmapBlock(void* data, SIZE_T bytes) {
  const SIZE_T length = MappingLength(bytes);
  CORVANE_UNPOISON(data, length);  // the next mapping here starts clean
  munmap(data, length);
}

// Storage for a block of `bytes`: a mapping of its own when large, else the C heap.
void* Acquire(SIZE_T bytes, bool zero) {
  if (IsMapped(bytes)) return MapBlock(bytes);
  return zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
}

void Release(void* data, SIZE_T bytes) {
  if (IsMapped(bytes))
    UnmapBlock(data, bytes);
  else
    std::free(data);
}

bool ShouldFail(Heap& h) {
  if (h.fail_countdown == 0) return false;
  return --h.fail_countdown == 0;
}

}  // namespace

namespace win32::testing {
void FailNthGlobalAlloc(unsigned n) {
  std::lock_guard<std::mutex> hold(GetHeap().lock);
  GetHeap().fail_countdown = n;
}
unsigned LiveGlobalBlocks() {
  std::lock_guard<std::mutex> hold(GetHeap().lock);
  return static_cast<unsigned>(GetHeap().by_handle.size());
}
}  // namespace win32::testing

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  Heap& h = GetHeap();
  {
    std::lock_guard<std::mutex> hold(h.lock);
    if (ShouldFail(h) || bytes > kLargest) return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{nullptr});
  }
  // Outside the lock: a large block is backed page by page before it is handed out.
  void* data = Acquire(bytes, (flags & GMEM_ZEROINIT) != 0);
  if (data == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{nullptr});
  std::lock_guard<std::mutex> hold(h.lock);
  bool moveable = (flags & GMEM_MOVEABLE) != 0;
  HGLOBAL handle = moveable ? reinterpret_cast<HGLOBAL>(g_next_handle += 2) : data;
  h.by_handle[handle] = Block{data, bytes, moveable, 0};
  h.by_address[data] = handle;
  return handle;
}

LPVOID WINAPI GlobalLock(HGLOBAL handle) {
  Heap& h = GetHeap();
  std::lock_guard<std::mutex> hold(h.lock);
  auto it = h.by_handle.find(handle);
  if (it == h.by_handle.end()) return Fail(ERROR_INVALID_HANDLE, LPVOID{nullptr});
  if (it->second.moveable) ++it->second.locks;
  return it->second.data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL handle) {
  Heap& h = GetHeap();
  std::lock_guard<std::mutex> hold(h.lock);
  auto it = h.by_handle.find(handle);
  if (it == h.by_handle.end()) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Block& b = it->second;
  if (!b.moveable || b.locks == 0) return Fail(ERROR_NOT_LOCKED_VALUE, FALSE);
  --b.locks;
  if (b.locks == 0) return Fail(ERROR_SUCCESS, FALSE);
  return TRUE;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID address) {
  Heap& h = GetHeap();
  std::lock_guard<std::mutex> hold(h.lock);
  auto it = h.by_address.find(address);
  if (it == h.by_address.end()) return Fail(ERROR_INVALID_HANDLE, HGLOBAL{nullptr});
  return it->second;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL handle) {
  if (handle == nullptr) return nullptr;
  Heap& h = GetHeap();
  Block freed;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    auto it = h.by_handle.find(handle);
    if (it == h.by_handle.end()) return Fail(ERROR_INVALID_HANDLE, handle);
    freed = it->second;
    h.by_address.erase(freed.data);
    h.by_handle.erase(it);
  }
  Release(freed.data, freed.size);
  return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL handle) {
  Heap& h = GetHeap();
  std::lock_guard<std::mutex> hold(h.lock);
  auto it = h.by_handle.find(handle);
  if (it == h.by_handle.end()) return Fail(ERROR_INVALID_HANDLE, SIZE_T{0});
  return it->second.size;
}

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL WINAPI LocalFree(HLOCAL handle) { return GlobalFree(handle); }
