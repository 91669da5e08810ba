#include "IniFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// $XDG_CONFIG_HOME when it is an absolute path (relative ones are to be ignored), else
// $HOME/.config; empty without either.
std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  return {};
}

// Makes the missing folders of `dir` with mode 0700, as the settings folder is the user's own.
void MakeFolders(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  MakeFolders(dir.parent_path());
  if (fs::create_directory(dir, ec)) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

}  // namespace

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
  // "<name>.ini" beside the executable (a portable copy) when it exists, else in the user's
  // settings folder; built whole: a path too long for the buffer leaves no settings file
  // rather than a cut one.
  const std::string exe(module, n);
  const size_t slash = exe.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
  std::string name = exe.substr(dir.size());
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  const std::string file = name + ".ini";
  std::string full = dir + file;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) {
    std::string home = ConfigHome();
    full = home.empty() ? std::string() : home + "/corvane/" + file;
  }
  if (full.size() < sizeof path) std::memcpy(path, full.c_str(), full.size() + 1);
}

int CIniFile::GetInt(const char* section, const char* key) {
  if (path[0] == 0) return -1;
  return static_cast<int>(GetPrivateProfileIntA(section, key, -1, path));
}

BOOL CIniFile::WriteInt(const char* section, const char* key, int value) {
  if (path[0] == 0) return FALSE;
  MakeFolders(fs::path(path).parent_path());
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return WritePrivateProfileStringA(section, key, text, path);
}
