// PELDR, the loader of portable-executable drivers: modules found by name at run time and their
// exports found by name. An ELF symbol cannot carry a stdcall decoration such as "@4", so a
// module declares its exports in a table that maps the decorated names to addresses.
#pragma once

#include <cstddef>

#include "win32/types.h"

struct PeExport {
  const char* name;  // as the caller asks for it, decoration included
  void* address;
};

// What a module declares. A shared object offers it as the symbol `peldr_module_image`.
struct PeModuleImage {
  const char* name;  // module file name, e.g. "TAVROVCM.SYS"; matched without case
  const PeExport* exports;
  std::size_t export_count;
};

using HPEMODULE = ULONG_PTR;  // 0 = none; never reused while the process runs

#define PELDR_ERR_NOERROR 0
#define PELDR_ERR_INVALIDHANDLE 1
#define PELDR_ERR_MODULENOTFOUND 2

// Finds a loaded module by name (case-insensitive); PELDR_ERR_NOERROR and *module on success.
LONG _PELDR_GetModuleHandle(const char* module_name, HPEMODULE* module);
// The address of `export_name` in `module`, null when the module is gone or lacks the export.
void* _PELDR_GetProcAddress(HPEMODULE module, const char* export_name, DWORD flags);

namespace peldr {

// Loads a module from an image in this process. Fails (0) when one of that name is loaded.
HPEMODULE LoadModule(const PeModuleImage& image);
// Loads a shared object that defines `peldr_module_image`; 0 on failure.
HPEMODULE LoadModuleFile(const char* path);
// Unloads a module; a later lookup by name or handle no longer finds it.
BOOL FreeModule(HPEMODULE module);

}  // namespace peldr
