// Folder listings, path arithmetic and the folders to start in, for the file dialogs.
#include "folder.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "../utf8.h"
#include "win32/nocase.h"
#include "win32/scoped.h"

namespace ui::comdlg {

namespace {

using win32::FoldCase;
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Recursive match of pattern p against name n. At a '*', a run of stars counts as one, a trailing
// star accepts the rest, and otherwise every later starting point in n is tried for the remaining
// pattern. For example, "*.bmp" against "a.BMP" fails from "a.BMP" and succeeds from ".BMP", since
// letters are compared through FoldCase.
bool MatchFrom(const char* p, const char* n) {
  for (; *p; ++p) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      if (!p[1]) return true;
      for (const char* s = n; *s; ++s)
        if (MatchFrom(p + 1, s)) return true;
      return false;
    }
    // The name ran out while a non-star pattern character still needs one.
    if (!*n) return false;
    if (*p != '?' && FoldCase(*p) != FoldCase(*n)) return false;
    ++n;
  }
  // The pattern is used up, so there is a match only if the name is too. "*.bm" therefore rejects
  // "x.bmp".
  return *n == 0;
}

}  // namespace

// Digit runs are compared as numbers without ever being converted, so any length works and nothing
// overflows. "file2" < "file10" because the runs "2" and "10" differ in length, and "a007" ties
// "a7" on value and moves on.
bool NameLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (Digit(a[i]) && Digit(b[j])) {
      size_t i0 = i, j0 = j;
      while (i0 < a.size() && a[i0] == '0') ++i0;
      while (j0 < b.size() && b[j0] == '0') ++j0;
      size_t i1 = i0, j1 = j0;
      while (i1 < a.size() && Digit(a[i1])) ++i1;
      while (j1 < b.size() && Digit(b[j1])) ++j1;
      // With leading zeros skipped, a longer run is always the larger number.
      if (i1 - i0 != j1 - j0) return i1 - i0 < j1 - j0;
      // Runs of equal length compare numerically by plain byte order.
      int c = a.compare(i0, i1 - i0, b, j0, j1 - j0);
      if (c != 0) return c < 0;
      i = i1;
      j = j1;
      continue;
    }
    char x = FoldCase(a[i]), y = FoldCase(b[j]);
    // The comparison is unsigned, so bytes of 0x80 and above (UTF-8) sort after ASCII.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    ++i;
    ++j;
  }
  // One name is a prefix of the other, and the shorter one sorts first: "ab" < "abc".
  if ((i < a.size()) != (j < b.size())) return i >= a.size();
  return a < b;  // equal but for case or leading zeros: a fixed order all the same
}

bool PatternMatch(const std::string& pattern, const std::string& name) {
  // MatchFrom alone would need a literal '.', so "*.*" is short-cut here to also accept names
  // without a dot.
  if (pattern == "*.*" || pattern == "*") return true;
  return MatchFrom(pattern.c_str(), name.c_str());
}

std::vector<std::string> SplitPatterns(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The condition is "<=" so that the part after the last ';' is also taken. An empty list yields
  // one blank part, which is dropped, leaving an empty vector. For example, "*.bmp; ;*.jpg" gives
  // {"*.bmp", "*.jpg"}.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string part = list.substr(start, end - start);
    size_t a = part.find_first_not_of(" \t"), z = part.find_last_not_of(" \t");
    if (a != std::string::npos) out.push_back(part.substr(a, z - a + 1));
    start = end + 1;
  }
  return out;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // HOME is used only when it is absolute. Resolve then strips extra or trailing slashes.
  if (home && *home == '/') return Resolve("/", home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return Resolve("/", pw->pw_dir);
  return "/";
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  // getcwd fails with ERANGE when the buffer is too small, so the buffer grows 4096, 16384, 65536,
  // 262144. Any other failure, such as a removed working folder, gives "/".
  for (int tries = 0; tries < 4; ++tries) {
    if (getcwd(buffer.data(), buffer.size())) return Resolve("/", buffer.data());
    if (errno != ERANGE) break;
    buffer.resize(buffer.size() * 4);
  }
  return "/";
}

std::string Resolve(const std::string& base, const std::string& path) {
  std::string full;
  // Only a bare "~" or a leading "~/" is expanded; "~name" stays a relative name.
  if (path == "~" || path.rfind("~/", 0) == 0) full = HomeFolder() + path.substr(1);
  else if (!path.empty() && path[0] == '/') full = path;
  else full = base + "/" + path;
  std::vector<std::string> parts;
  size_t i = 0;
  // Empty parts from repeated slashes and "." are dropped, and ".." above the root stays at the
  // root. For example, Resolve("/home/u", "../x/./y/") gives "/home/x/y", and "/../a" gives "/a".
  while (i < full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string Parent(const std::string& folder) {
  size_t slash = folder.find_last_of('/');
  // slash == 0 covers both "/" and top-level folders such as "/usr".
  if (slash == std::string::npos || slash == 0) return "/";
  return folder.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  // Avoids producing "//name" under the root.
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ShownName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    size_t n = ui::detail::Utf8Length(name, i);
    // A length of 0 is treated as an invalid sequence. Control bytes and DEL are replaced as well.
    if (n == 0 || static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F) {
      out += "\xEF\xBF\xBD";
      // Skips at least one byte, so the loop always advances.
      i += n == 0 ? 1 : n;
    } else {
      out.append(name, i, n);
      i += n;
    }
  }
  return out;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow the link, so a dangling link still exists.
  return lstat(path.c_str(), &st) == 0;
}

bool ListFolder(const std::string& folder, const std::vector<std::string>& patterns, bool hidden,
                std::vector<Entry>* out, std::string* error) {
  out->clear();
  win32::UniqueDir dir(opendir(folder.c_str()));
  if (!dir) {
    *error = std::strerror(errno);
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on error, and only a nonzero errno tells them
    // apart. errno is reset each pass because the stat calls in the loop may set it.
    errno = 0;
    dirent* e = readdir(dir.Get());
    if (!e) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!hidden && name[0] == '.') continue;
    struct stat st;
    // stat follows links; vanished entries and broken links fail here and are skipped.
    if (stat(Join(folder, name).c_str(), &st) != 0) continue;
    Entry entry{name, ShownName(name), S_ISDIR(st.st_mode)};
    if (!entry.folder) {
      // Patterns filter regular files only; folders always pass.
      if (!S_ISREG(st.st_mode)) continue;
      bool match = std::any_of(patterns.begin(), patterns.end(),
                               [&](const std::string& p) { return PatternMatch(p, name); });
      if (!match) continue;
    }
    out->push_back(std::move(entry));
  }
  int read_error = errno;
  if (read_error != 0) {
    // On a read error the partial list is discarded.
    out->clear();
    *error = std::strerror(read_error);
    return false;
  }
  std::sort(out->begin(), out->end(), [](const Entry& a, const Entry& b) {
    // When exactly one is a folder, it sorts first.
    if (a.folder != b.folder) return a.folder;
    return NameLess(a.name, b.name);
  });
  return true;
}

std::string PicturesFolder() {
  std::string home = HomeFolder();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME is honoured only when absolute; otherwise ~/.config is used.
  std::string dirs = (config && *config == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(dirs);
  std::string line;
  while (std::getline(in, line)) {
    // XDG_PICTURES_DIR="$HOME/Pictures" (or an absolute path), as xdg-user-dirs writes it.
    size_t a = line.find_first_not_of(" \t");
    // 17 is the length of "XDG_PICTURES_DIR=".
    if (a == std::string::npos || line.compare(a, 17, "XDG_PICTURES_DIR=") != 0) continue;
    std::string value = line.substr(a + 17);
    if (value.size() < 2 || value.front() != '"') continue;
    size_t close = value.find('"', 1);
    if (close == std::string::npos) continue;
    value = value.substr(1, close - 1);
    // "$HOME/Pictures" becomes home + "/Pictures".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (value.empty() || value[0] != '/') continue;
    std::string folder = Resolve("/", value);
    // An entry resolving to the home folder itself, or to no folder, is skipped, and later lines
    // are still tried.
    if (folder != home && IsFolder(folder)) return folder;
  }
  if (IsFolder(home + "/Pictures")) return Resolve("/", home + "/Pictures");
  // Empty means no pictures folder was found.
  return {};
}

}  // namespace ui::comdlg
