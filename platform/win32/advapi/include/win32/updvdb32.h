// The Windows 9x setup library's driver index export, as UPDVDB32 offers it.
#pragma once

#include "win32/types.h"

extern "C" {
// Rebuilds the driver index of the setup information files in the Windows directory's inf
// folder (see advapi/README.md). ERROR_SUCCESS, or the Win32 error that stopped it (the old
// index then stays as it was).
DWORD WINAPI DiBuildDriverIndex32(DWORD flags);
}
