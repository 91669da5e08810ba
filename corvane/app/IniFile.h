// Integer access to the settings file beside the executable (Windows private-profile rules).
#pragma once

#include "win32/kernel32.h"

class CIniFile {
 public:
  // Without a path the file is the executable's path with ".ini" in place of its extension.
  explicit CIniFile(const char* path = nullptr);
  virtual ~CIniFile() = default;

  // The stored integer, or -1 when the file, section or key is missing.
  int GetInt(const char* section, const char* key);
  BOOL WriteInt(const char* section, const char* key, int value);
  const char* Path() const { return path; }

 private:
  char path[MAX_PATH];
};
