// The Windows 9x setup library's driver index on this platform. DiBuildDriverIndex32 reads every
// setup information file (*.inf, any case) in the inf folder of the Windows directory and writes
// the index of them, inf/drvidx.txt, whole and at once: a failed rebuild leaves the old index.
// The format is in advapi/README.md.
#include "win32/updvdb32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "win32/kernel32.h"
#include "win32/atomic_file.h"
#include "win32/nocase.h"

namespace {

constexpr char kIndexName[] = "drvidx.txt";
constexpr char kIndexHeader[] = "Corvane Driver Index 1";

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

DWORD ErrorOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC: return 112;  // ERROR_DISK_FULL
    default: return ERROR_GEN_FAILURE;
  }
}

// The whole file; false with *error set when it cannot be read.
bool ReadAll(const std::string& path, std::string* text, DWORD* error) {
  int err = win32::ReadWholeFile(path, text);
  if (err) *error = ErrorOf(err);
  return err == 0;
}

// Unicode setup files (UTF-16 little-endian with its mark) become 8-bit text; characters
// beyond ASCII become '?'.
std::string Narrow(const std::string& raw) {
  if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != 0xFF || static_cast<unsigned char>(raw[1]) != 0xFE)
    return raw;
  std::string out;
  for (size_t i = 2; i + 1 < raw.size(); i += 2) {
    unsigned v = static_cast<unsigned char>(raw[i]) | (static_cast<unsigned>(static_cast<unsigned char>(raw[i + 1])) << 8);
    out += v < 0x80 ? static_cast<char>(v) : '?';
  }
  return out;
}

// A setup information file as sections of entries: a key (empty when the line has no '=')
// and its comma-separated values, quotes and comments gone, %strings% not yet replaced.
struct Entry {
  std::string key;
  std::vector<std::string> values;
};
using Sections = std::map<std::string, std::vector<Entry>>;  // by lower-case name

// Splits at commas outside quotes; drops the quotes ("" inside quotes is one ").
std::vector<std::string> SplitValues(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        cur += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(Trim(cur));
  return out;
}

Sections Parse(const std::string& raw) {
  Sections sections;
  std::vector<Entry>* current = nullptr;
  std::string text = Narrow(raw), logical;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // A comment starts at ';' outside quotes.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') quoted = !quoted;
      if (line[i] == ';' && !quoted) {
        line.erase(i);
        break;
      }
    }
    line = Trim(line);
    if (!line.empty() && line.back() == '\\') {  // continues on the next line
      logical += line.substr(0, line.size() - 1);
      if (pos <= text.size()) continue;
    }
    logical += line;
    line = Trim(logical);
    logical.clear();
    if (line.empty()) continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      std::string name = win32::LowerCase(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      current = &sections[name];
      continue;
    }
    if (current == nullptr) continue;
    Entry e;
    size_t eq = std::string::npos;
    quoted = false;
    for (size_t i = 0; i < line.size() && eq == std::string::npos; ++i) {
      if (line[i] == '"') quoted = !quoted;
      if (line[i] == '=' && !quoted) eq = i;
    }
    if (eq != std::string::npos) {
      std::vector<std::string> key = SplitValues(line.substr(0, eq));
      e.key = key.empty() ? "" : key[0];
      e.values = SplitValues(line.substr(eq + 1));
    } else {
      e.values = SplitValues(line);
    }
    current->push_back(std::move(e));
  }
  return sections;
}

// %name% from [Strings] (any case); %% is one %; an unknown name stays as written.
std::string Expand(const std::string& s, const Sections& sections) {
  std::map<std::string, std::string> strings;
  if (auto it = sections.find("strings"); it != sections.end())
    for (const Entry& e : it->second)
      if (!e.key.empty() && !e.values.empty()) strings.emplace(win32::LowerCase(e.key), e.values[0]);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    size_t close = s.find('%', i + 1);
    if (close == std::string::npos) {
      out += s.substr(i);
      break;
    }
    std::string name = s.substr(i + 1, close - i - 1);
    if (name.empty()) {
      out += '%';
    } else if (auto it = strings.find(win32::LowerCase(name)); it != strings.end()) {
      out += it->second;
    } else {
      out += s.substr(i, close - i + 1);
    }
    i = close;
  }
  return out;
}

std::string ValueOf(const Sections& sections, const char* section, const char* key) {
  auto it = sections.find(section);
  if (it == sections.end()) return {};
  for (const Entry& e : it->second)
    if (win32::LowerCase(e.key) == key && !e.values.empty()) return Expand(e.values[0], sections);
  return {};
}

// One line of the index: tabs and line ends inside a field become blanks.
std::string Field(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return s;
}

// The index line of one setup file, or "" when it is none (no known signature).
std::string IndexLine(const std::string& file, const Sections& sections) {
  std::string signature = win32::LowerCase(ValueOf(sections, "version", "signature"));
  if (signature != "$windows nt$" && signature != "$chicago$" && signature != "$windows 95$") return {};
  std::vector<std::string> ids, seen;
  auto add = [&](const std::string& id) {
    std::string key = win32::LowerCase(id);
    if (id.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) return;
    seen.push_back(key);
    ids.push_back(id);
  };
  if (auto m = sections.find("manufacturer"); m != sections.end()) {
    for (const Entry& maker : m->second) {
      if (maker.values.empty()) continue;
      // The models section, and one more for each platform decoration after it.
      std::string base = win32::LowerCase(Expand(maker.values[0], sections));
      std::vector<std::string> names{base};
      for (size_t i = 1; i < maker.values.size(); ++i)
        if (!maker.values[i].empty()) names.push_back(base + "." + win32::LowerCase(maker.values[i]));
      for (const std::string& name : names) {
        auto models = sections.find(name);
        if (models == sections.end()) continue;
        for (const Entry& model : models->second)
          for (size_t i = 1; i < model.values.size(); ++i) add(Expand(model.values[i], sections));
      }
    }
  }
  std::string line = Field(file) + "\t" + Field(ValueOf(sections, "version", "class")) + "\t" +
                     Field(ValueOf(sections, "version", "provider"));
  for (const std::string& id : ids) line += "\t" + Field(id);
  return line + "\n";
}

bool IsInfName(const std::string& name) {
  return name.size() > 4 && win32::EqualNoCase(std::string_view(name).substr(name.size() - 4), ".inf");
}

DWORD Replace(const std::string& path, const std::string& text) {
  int err = win32::ReplaceFile(path, text);
  return err == 0 ? ERROR_SUCCESS : ErrorOf(err);
}

}  // namespace

// `flags` (1 from drvindex) selects nothing here: there is one way to rebuild.
extern "C" DWORD WINAPI DiBuildDriverIndex32(DWORD /*flags*/) {
  char windir[MAX_PATH];
  UINT n = GetWindowsDirectoryA(windir, sizeof windir);
  if (n == 0 || n >= sizeof windir) return ERROR_PATH_NOT_FOUND;
  const std::string folder = std::string(windir) + "/inf/";
  // A folder that cannot be listed whole fails the rebuild (never an index of part of it).
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (IsInfName(name)) names.push_back(name);
  }
  if (error) return ErrorOf(error.value());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = win32::CompareNoCase(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  std::string index = std::string(kIndexHeader) + "\n";
  for (const std::string& name : names) {
    std::string raw;
    DWORD error = ERROR_SUCCESS;
    // One unreadable file fails the rebuild: an index without it would be wrong.
    if (!ReadAll(folder + name, &raw, &error)) return error;
    index += IndexLine(name, Parse(raw));
  }
  return Replace(folder + kIndexName, index);
}
