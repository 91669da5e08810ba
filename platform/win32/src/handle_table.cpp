// The handle table: HANDLE values for objects, closed one handle at a time.
#include <memory>
#include <mutex>
#include <vector>

#include "internal.h"
#include "win32/testing.h"

namespace win32 {
namespace {

// slots holds one object per open handle; free lists the slots emptied by Close, and the most
// recently freed slot is reused first. Both are guarded by lock.
struct Table {
  std::mutex lock;
  std::vector<std::shared_ptr<Object>> slots;
  std::vector<size_t> free;
};
// Made once and never destroyed: at exit other threads may still use it.
Table& Handles() {
  static auto* table = new Table;
  return *table;
}

// Handles are multiples of 4 starting at 4, never -1 or the pseudo-handles.
HANDLE SlotToHandle(size_t slot) { return reinterpret_cast<HANDLE>((slot + 1) * 4); }
// Rejects zero, values not a multiple of 4, and values above 2^30 (which also rules out all-ones
// values), then maps a handle back to its slot: handle 8 gives slot 1.
bool HandleToSlot(HANDLE h, size_t* slot) {
  auto v = reinterpret_cast<UINT_PTR>(h);
  if (v == 0 || (v & 3) != 0 || v > (UINT_PTR{1} << 30)) return false;
  *slot = v / 4 - 1;
  return true;
}

}  // namespace

// The handle count is raised before the slot is filled, so the object never appears in the table
// with a count of zero; a null object gets no handle.
HANDLE HandleTable::Insert(std::shared_ptr<Object> object) {
  if (!object) return nullptr;
  object->handles_.fetch_add(1);
  Table& t = Handles();
  std::lock_guard<std::mutex> hold(t.lock);
  size_t slot;
  if (!t.free.empty()) {
    slot = t.free.back();
    t.free.pop_back();
    t.slots[slot] = std::move(object);
  } else {
    slot = t.slots.size();
    t.slots.push_back(std::move(object));
  }
  return SlotToHandle(slot);
}

std::shared_ptr<Object> HandleTable::Lookup(HANDLE handle) {
  size_t slot;
  if (!HandleToSlot(handle, &slot)) return nullptr;
  Table& t = Handles();
  std::lock_guard<std::mutex> hold(t.lock);
  // A slot past the end, or one freed by Close, gives an empty result.
  return slot < t.slots.size() ? t.slots[slot] : nullptr;
}

bool HandleTable::Close(HANDLE handle) {
  size_t slot;
  if (!HandleToSlot(handle, &slot)) return false;
  std::shared_ptr<Object> object;
  {
    Table& t = Handles();
    std::lock_guard<std::mutex> hold(t.lock);
    if (slot >= t.slots.size() || !t.slots[slot]) return false;
    // The object is taken out under the lock and its slot freed; OnLastHandleClosed runs after the
    // lock is released, only when fetch_sub reports that this was the last handle.
    object = std::move(t.slots[slot]);
    t.free.push_back(slot);
  }
  if (object->handles_.fetch_sub(1) == 1) object->OnLastHandleClosed();
  return true;
}

namespace testing {
unsigned LiveHandles() {
  Table& t = Handles();
  std::lock_guard<std::mutex> hold(t.lock);
  return static_cast<unsigned>(t.slots.size() - t.free.size());
}
}  // namespace testing

}  // namespace win32

using namespace win32;

BOOL WINAPI CloseHandle(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || !HandleTable::Close(h)) return detail::Fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}
