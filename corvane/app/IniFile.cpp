#include "IniFile.h"

#include <cstdio>
#include <cstring>
#include <string>

CIniFile::CIniFile(const char* given) {
  path[0] = 0;
  if (given != nullptr) {
    std::snprintf(path, sizeof path, "%s", given);
    return;
  }
  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  if (n == 0 || n >= sizeof module) return;  // no usable path: every read gives -1
  char drive[3], dir[256], name[256], ext[256];
  _splitpath(module, drive, dir, name, ext);
  std::string full = std::string(drive) + dir + name + ".ini";
  if (full.size() < sizeof path) std::memcpy(path, full.c_str(), full.size() + 1);
  // A path too long for the buffer leaves no settings file rather than a cut one.
}

int CIniFile::GetInt(const char* section, const char* key) {
  if (path[0] == 0) return -1;
  return static_cast<int>(GetPrivateProfileIntA(section, key, -1, path));
}

BOOL CIniFile::WriteInt(const char* section, const char* key, int value) {
  if (path[0] == 0) return FALSE;
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return WritePrivateProfileStringA(section, key, text, path);
}
