// Names of events and mutexes in this process.
#include "named_object.h"

namespace win32::detail {

// Made once and never destroyed: at exit other threads may still use them.
std::map<std::string, std::weak_ptr<Object>>& NamedObjects() {
  static auto* names = new std::map<std::string, std::weak_ptr<Object>>;
  return *names;
}

std::mutex& NamedObjectsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

HANDLE Publish(std::shared_ptr<Object> object, bool existed) {
  HANDLE h = HandleTable::Insert(std::move(object));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace win32::detail
