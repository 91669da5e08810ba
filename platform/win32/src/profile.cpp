// Private-profile (INI) files with the Windows rules: section and key names without case, the
// first match wins, a missing file reads as defaults, CRLF and LF files read the same. A write
// builds the whole new file beside the old one and renames it over, so a failed write (a full
// disk) leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal.h"
#include "win32/atomic_file.h"
#include "win32/nocase.h"

namespace {

using win32::detail::Fail;
using win32::EqualNoCase;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const char* b) { return EqualNoCase(a, Trim(b)); }

struct Line {
  std::string text;     // as in the file, without its line end
  std::string section;  // for a section header: its trimmed name
  std::string key;      // for an entry: its trimmed key
  bool header = false;
  bool entry = false;
};

struct Profile {
  std::vector<Line> lines;
  bool crlf = false;
  bool exists = false;
};

std::string ProfilePath(const char* file) {
  std::string p = win32::detail::NativePath(file);
  if (p.find('/') == std::string::npos) {
    char dir[MAX_PATH];
    if (GetWindowsDirectoryA(dir, sizeof dir) < sizeof dir) p = std::string(dir) + "/" + p;
  }
  return p;
}

Profile Load(const std::string& path) {
  Profile prof;
  std::ifstream in(path, std::ios::binary);
  if (!in) return prof;
  prof.exists = true;
  std::string raw;
  while (std::getline(in, raw)) {
    if (!raw.empty() && raw.back() == '\r') {
      raw.pop_back();
      prof.crlf = true;
    }
    Line line;
    line.text = raw;
    std::string t = Trim(raw);
    if (!t.empty() && t[0] == '[') {
      size_t close = t.find(']');
      line.header = true;
      line.section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else if (!t.empty() && t[0] != ';') {
      size_t eq = t.find('=');
      if (eq != std::string::npos) {
        line.entry = true;
        line.key = Trim(t.substr(0, eq));
      }
    }
    prof.lines.push_back(std::move(line));
  }
  return prof;
}

std::string ValueOf(const Line& line) {
  std::string v = Trim(line.text.substr(line.text.find('=') + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

// Index of the first header of `section`, or -1.
long FindSection(const Profile& prof, const char* section) {
  for (size_t i = 0; i < prof.lines.size(); ++i)
    if (prof.lines[i].header && SameName(prof.lines[i].section, section)) return static_cast<long>(i);
  return -1;
}

// Index of the first entry `key` in the section starting at header index `h`, or -1.
long FindKey(const Profile& prof, long h, const char* key) {
  for (size_t i = static_cast<size_t>(h) + 1; i < prof.lines.size() && !prof.lines[i].header; ++i)
    if (prof.lines[i].entry && SameName(prof.lines[i].key, key)) return static_cast<long>(i);
  return -1;
}

// Copies a double-zero-terminated list; returns the Windows count (size-2 when cut).
DWORD CopyList(const std::vector<std::string>& items, char* out, DWORD size) {
  if (out == nullptr || size == 0) return 0;
  if (size == 1) {
    out[0] = 0;
    return 0;
  }
  DWORD pos = 0;
  for (const std::string& item : items) {
    if (pos + item.size() + 2 > size) {
      // Cut: fill what fits and end with two zeros.
      DWORD room = size - 2 - pos;
      std::memcpy(out + pos, item.data(), room);
      out[size - 2] = 0;
      out[size - 1] = 0;
      return size - 2;
    }
    std::memcpy(out + pos, item.c_str(), item.size() + 1);
    pos += static_cast<DWORD>(item.size() + 1);
  }
  out[pos] = 0;
  return pos;
}

DWORD CopyString(const std::string& value, char* out, DWORD size) {
  if (out == nullptr || size == 0) return 0;
  DWORD n = static_cast<DWORD>(std::min<size_t>(value.size(), size - 1));
  std::memcpy(out, value.data(), n);
  out[n] = 0;
  return n;
}

bool Save(const std::string& path, const Profile& prof) {
  std::string body;
  const char* eol = prof.crlf ? "\r\n" : "\n";
  for (const Line& l : prof.lines) body += l.text + eol;
  return win32::ReplaceFile(path, body) == 0;
}

}  // namespace

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, DWORD size,
                                      LPCSTR file) {
  if (file == nullptr) return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
  Profile prof = Load(ProfilePath(file));
  if (section == nullptr) {
    std::vector<std::string> names;
    for (const Line& l : prof.lines)
      if (l.header) names.push_back(l.section);
    return CopyList(names, out, size);
  }
  long h = FindSection(prof, section);
  if (key == nullptr) {
    std::vector<std::string> keys;
    if (h >= 0)
      for (size_t i = static_cast<size_t>(h) + 1; i < prof.lines.size() && !prof.lines[i].header; ++i)
        if (prof.lines[i].entry) keys.push_back(prof.lines[i].key);
    return CopyList(keys, out, size);
  }
  long k = h >= 0 ? FindKey(prof, h, key) : -1;
  if (k >= 0) return CopyString(ValueOf(prof.lines[static_cast<size_t>(k)]), out, size);
  // Windows drops trailing blanks of the default.
  std::string d = def ? def : "";
  while (!d.empty() && d.back() == ' ') d.pop_back();
  SetLastError(ERROR_FILE_NOT_FOUND);
  return CopyString(d, out, size);
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT def, LPCSTR file) {
  if (section == nullptr || key == nullptr || file == nullptr) return static_cast<UINT>(def);
  Profile prof = Load(ProfilePath(file));
  long h = FindSection(prof, section);
  long k = h >= 0 ? FindKey(prof, h, key) : -1;
  if (k < 0) return static_cast<UINT>(def);
  // Digits after an optional sign, or 0x and hexadecimal digits; anything else ends the number.
  std::string v = ValueOf(prof.lines[static_cast<size_t>(k)]);
  const char* p = v.c_str();
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  unsigned long long value = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p)
      value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10));
  } else {
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  UINT result = static_cast<UINT>(value);
  return negative ? static_cast<UINT>(0u - result) : result;
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (section == nullptr || file == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string path = ProfilePath(file);
  Profile prof = Load(path);
  long h = FindSection(prof, section);
  if (key == nullptr) {  // delete the whole section
    if (h < 0) return TRUE;
    size_t end = static_cast<size_t>(h) + 1;
    while (end < prof.lines.size() && !prof.lines[end].header) ++end;
    prof.lines.erase(prof.lines.begin() + h, prof.lines.begin() + static_cast<long>(end));
  } else {
    long k = h >= 0 ? FindKey(prof, h, key) : -1;
    if (value == nullptr) {  // delete the key
      if (k < 0) return TRUE;
      prof.lines.erase(prof.lines.begin() + k);
    } else {
      Line entry;
      entry.entry = true;
      entry.key = Trim(key);
      entry.text = entry.key + "=" + value;
      if (k >= 0) {
        prof.lines[static_cast<size_t>(k)] = entry;
      } else if (h >= 0) {
        // After the section's last entry, before any blank lines that separate it from the next.
        size_t at = static_cast<size_t>(h) + 1;
        for (size_t i = at; i < prof.lines.size() && !prof.lines[i].header; ++i)
          if (!Trim(prof.lines[i].text).empty()) at = i + 1;
        prof.lines.insert(prof.lines.begin() + static_cast<long>(at), entry);
      } else {
        if (!prof.lines.empty() && !Trim(prof.lines.back().text).empty()) prof.lines.push_back(Line{});
        Line header;
        header.header = true;
        header.section = Trim(section);
        header.text = "[" + header.section + "]";
        prof.lines.push_back(header);
        prof.lines.push_back(entry);
      }
    }
  }
  if (!Save(path, prof)) return Fail(win32::detail::ErrorFromErrno(errno ? errno : EIO), FALSE);
  return TRUE;
}
