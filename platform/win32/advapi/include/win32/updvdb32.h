// The Windows 9x setup library's driver index export, as UPDVDB32 offers it.
#pragma once

#include "win32/types.h"

extern "C" {
// Rebuilds the system's driver index. Our stand-in records each call (see advapi/README.md).
DWORD WINAPI DiBuildDriverIndex32(DWORD flags);
}
