#include "IniFile.h"

#include <cstdio>
#include <cstring>
#include <string>

CIniFile::CIniFile(const char* given) {
  path[0] = 0;
  if (given != nullptr) {
    // A given path that does not fit is no path: a cut one would name another file.
    if (std::strlen(given) < sizeof path) std::memcpy(path, given, std::strlen(given) + 1);
    return;
  }
  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  if (n == 0 || n >= sizeof module) return;  // no usable path: every read gives -1
  // The executable's path with ".ini" in place of its extension, built whole: a directory
  // or name too long for the buffer leaves no settings file rather than a cut one.
  std::string full(module, n);
  const size_t slash = full.find_last_of("/\\");
  const size_t dot = full.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) full.erase(dot);
  full += ".ini";
  if (full.size() < sizeof path) std::memcpy(path, full.c_str(), full.size() + 1);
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
