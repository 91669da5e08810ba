// Global and local memory. A moveable block has a handle distinct from its address; a fixed
// block's handle is its address. Blocks are never really moved: locking returns the same address.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "internal.h"
#include "win32/testing.h"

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
  std::lock_guard<std::mutex> hold(h.lock);
  if (ShouldFail(h) || bytes > kLargest) return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{nullptr});
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (data == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{nullptr});
  bool moveable = (flags & GMEM_MOVEABLE) != 0;
  HGLOBAL handle = moveable ? reinterpret_cast<HGLOBAL>(g_next_handle += 2) : data;
  h.by_handle[handle] = Block{data, bytes, moveable, 0};
  h.by_address[data] = handle;
  return handle;
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL handle, SIZE_T bytes, UINT flags) {
  Heap& h = GetHeap();
  std::lock_guard<std::mutex> hold(h.lock);
  auto it = h.by_handle.find(handle);
  if (it == h.by_handle.end()) return Fail(ERROR_INVALID_HANDLE, HGLOBAL{nullptr});
  Block& b = it->second;
  if (ShouldFail(h) || bytes > kLargest) return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{nullptr});
  // A fixed or locked block may move only when the caller allows it.
  if ((!b.moveable || b.locks > 0) && !(flags & GMEM_MOVEABLE) && bytes > b.size)
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{nullptr});
  void* data = std::realloc(b.data, bytes ? bytes : 1);
  if (data == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{nullptr});
  if ((flags & GMEM_ZEROINIT) && bytes > b.size) std::memset(static_cast<char*>(data) + b.size, 0, bytes - b.size);
  h.by_address.erase(b.data);
  Block moved{data, bytes, b.moveable, b.locks};
  HGLOBAL new_handle = moved.moveable ? handle : data;
  h.by_handle.erase(it);
  h.by_handle[new_handle] = moved;
  h.by_address[data] = new_handle;
  return new_handle;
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
  std::lock_guard<std::mutex> hold(h.lock);
  auto it = h.by_handle.find(handle);
  if (it == h.by_handle.end()) return Fail(ERROR_INVALID_HANDLE, handle);
  h.by_address.erase(it->second.data);
  std::free(it->second.data);
  h.by_handle.erase(it);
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
