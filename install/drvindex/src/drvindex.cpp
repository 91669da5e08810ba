// drvindex: run by the installer on Windows 9x once the drivers' setup information files are
// in place, so that the system's driver index includes them. Its one call's result does not
// matter: the installer has nothing to do about a failed rebuild.
#include "win32/updvdb32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  DiBuildDriverIndex32(1);
  return 0;
}
