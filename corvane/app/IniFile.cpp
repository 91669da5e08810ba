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
    std::snprintf(path, sizeof path, "%s", given);
    return;
  }
  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  if (n == 0 || n >= sizeof module) return;  // no usable path: every read gives -1
  char drive[3], dir[256], name[256], ext[256];
  _splitpath(module, drive, dir, name, ext);
  std::string file = std::string(name) + ".ini";
  std::string full = std::string(drive) + dir + file;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) {
    std::string home = ConfigHome();
    full = home.empty() ? std::string() : home + "/corvane/" + file;
  }
  // A path too long for the buffer leaves no settings file rather than a cut one.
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
