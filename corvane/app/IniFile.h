// Integer access to the settings file (Windows private-profile rules).
#pragma once

#include "win32/kernel32.h"

class CIniFile {
 public:
  // Without a path the file is <program name>.ini: beside the executable when such a file is
  // there already (a portable copy), else in the desktop's settings folder,
  // $XDG_CONFIG_HOME/corvane/ (default ~/.config/corvane/).
  explicit CIniFile(const char* path = nullptr);
  virtual ~CIniFile() = default;

  // The stored integer, or -1 when the file, section or key is missing.
  int GetInt(const char* section, const char* key);
  // Creates the file, and its folder (mode 0700), when absent.
  BOOL WriteInt(const char* section, const char* key, int value);
  const char* Path() const { return path; }

 private:
  char path[MAX_PATH];
};
