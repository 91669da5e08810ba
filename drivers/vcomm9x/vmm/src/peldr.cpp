// PELDR: modules that come and go at run time, found by name, with exports found by their
// decorated names through the table each module declares.
#include <dlfcn.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "vmm/peldr.h"

namespace {

// Name is copied from the image, but `image` is borrowed: for a module from LoadModuleFile it
// points into the shared object, so it stays usable only while `shared_object` is open.
struct Module {
  std::string name;
  const PeModuleImage* image;
  void* shared_object;  // dlopen handle, null for an image in this process
};

std::mutex g_lock;
std::map<HPEMODULE, Module>& Modules() {  // g_lock
  static std::map<HPEMODULE, Module> modules;
  return modules;
}
// Handles start at 1 and only grow, so 0 can mean failure from the loaders and "not found" from
// _PELDR_GetModuleHandle.
HPEMODULE g_next = 1;  // g_lock

// Caller holds g_lock. Names match without regard to case, so "VCOMM" and "vcomm" count as one
// module and the second load is refused.
bool LoadedLocked(const char* name) {
  for (auto& [handle, module] : Modules())
    if (strcasecmp(module.name.c_str(), name) == 0) return true;
  return false;
}

}  // namespace

LONG _PELDR_GetModuleHandle(const char* module_name, HPEMODULE* module) {
  if (module_name == nullptr || module == nullptr) return PELDR_ERR_INVALIDHANDLE;
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto& [handle, m] : Modules())
    if (strcasecmp(m.name.c_str(), module_name) == 0) {
      *module = handle;
      return PELDR_ERR_NOERROR;
    }
  *module = 0;
  return PELDR_ERR_MODULENOTFOUND;
}

// Export names are compared exactly, with case, in table order; the first match wins.
void* _PELDR_GetProcAddress(HPEMODULE module, const char* export_name, DWORD /*flags*/) {
  if (export_name == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = Modules().find(module);
  if (it == Modules().end()) return nullptr;
  const PeModuleImage& image = *it->second.image;
  for (std::size_t i = 0; i < image.export_count; ++i)
    if (std::strcmp(image.exports[i].name, export_name) == 0) return image.exports[i].address;
  return nullptr;
}

namespace peldr {

HPEMODULE LoadModule(const PeModuleImage& image) {
  if (image.name == nullptr || (image.exports == nullptr && image.export_count != 0)) return 0;
  std::lock_guard<std::mutex> hold(g_lock);
  if (LoadedLocked(image.name)) return 0;
  HPEMODULE handle = g_next++;
  Modules()[handle] = {image.name, &image, nullptr};
  return handle;
}

// The image symbol is checked before g_lock is taken; every refusal after dlopen closes the object
// again so no handle leaks.
HPEMODULE LoadModuleFile(const char* path) {
  if (path == nullptr) return 0;
  void* so = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (so == nullptr) return 0;
  auto* image = static_cast<const PeModuleImage*>(dlsym(so, "peldr_module_image"));
  if (image == nullptr || image->name == nullptr) {
    dlclose(so);
    return 0;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  if (LoadedLocked(image->name)) {
    dlclose(so);
    return 0;
  }
  HPEMODULE handle = g_next++;
  Modules()[handle] = {image->name, image, so};
  return handle;
}

// The entry is erased under g_lock and dlclose runs after it is released, so unload work never
// runs with the lock held.
BOOL FreeModule(HPEMODULE module) {
  void* so = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Modules().find(module);
    if (it == Modules().end()) return FALSE;
    so = it->second.shared_object;
    Modules().erase(it);
  }
  if (so) dlclose(so);
  return TRUE;
}

}  // namespace peldr
