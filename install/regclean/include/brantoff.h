// Brantoff: removes what installing the projector's USB COM port driver left in the registry
// and in the Windows directory's inf folder.
#pragma once

#include "win32/advapi32.h"

extern "C" {
// Called once by the uninstaller: 1 when the work ran to its end, 0 when the rights entry
// for the device keys could not be built or applied.
int WINAPI DelDriverReg(void);
}

// Deletes the device instance keys below root\path, releasing their COM numbers in "ComDB",
// then the key itself. A Win32 error code from opening root\path, else 0.
LONG DeleteDeviceKeys(HKEY root, LPCSTR path);

// Deletes root\path with every subkey that can be opened. 0 when the key is gone, else the
// error of opening or deleting it (a subkey that cannot be opened keeps it in place).
LONG DeleteKeyTree(HKEY root, LPCSTR path);

namespace brantoff {

// The COM number of a "PortName" value: every decimal digit after its first "COM". 0 when
// there is none, or when it lies outside what a 32-byte ComDB maps (1 to 256).
unsigned PortNumber(const char* port_name);

// True for a "Driver" value of the form {class GUID}\NNNN, the only form that names a key
// below Control\Class.
bool IsDriverKeyName(const char* driver);

// True for an "InfPath" value that names a file directly in the inf folder: not empty, no
// path separator, no drive, no "..".
bool IsInfFileName(const char* inf_path);

// The ".PNF" companion of `path`: the path up to the last '.' of its file name, then ".PNF".
// False when the file name has no '.' or the result does not fit in MAX_PATH bytes.
bool CompanionPath(const char* path, char (&companion)[MAX_PATH]);

}  // namespace brantoff
