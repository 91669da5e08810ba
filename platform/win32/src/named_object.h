// Names of events and mutexes in this process, and how a made object gets its handle.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal.h"

namespace win32::detail {

// The names in use (NamedObjectsLock); an entry outlives its object.
std::map<std::string, std::weak_ptr<Object>>& NamedObjects();
std::mutex& NamedObjectsLock();

// Finds or creates a named object of type T (`make` makes it; an empty name is no name).
// *existed tells that the name was taken; by another type, the result is null.
template <class T, class Make>
std::shared_ptr<Object> Named(LPCSTR name, Make make, bool* existed) {
  *existed = false;
  if (name == nullptr || *name == 0) return make();
  std::lock_guard<std::mutex> hold(NamedObjectsLock());
  auto& slot = NamedObjects()[name];
  if (auto found = slot.lock()) {
    *existed = true;
    if (!std::dynamic_pointer_cast<T>(found)) return nullptr;
    return found;
  }
  auto created = make();
  slot = created;
  return created;
}

// A handle for `object`; the last error tells whether it existed (ERROR_ALREADY_EXISTS).
HANDLE Publish(std::shared_ptr<Object> object, bool existed);

}  // namespace win32::detail
