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

namespace {

constexpr char kIndexName[] = "drvidx.txt";
constexpr char kIndexHeader[] = "Corvane Driver Index 1";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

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
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = ErrorOf(errno);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = ErrorOf(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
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
      std::string name = Lower(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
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
      if (!e.key.empty() && !e.values.empty()) strings.emplace(Lower(e.key), e.values[0]);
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
    } else if (auto it = strings.find(Lower(name)); it != strings.end()) {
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
    if (Lower(e.key) == key && !e.values.empty()) return Expand(e.values[0], sections);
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
  std::string signature = Lower(ValueOf(sections, "version", "signature"));
  if (signature != "$windows nt$" && signature != "$chicago$" && signature != "$windows 95$") return {};
  std::vector<std::string> ids, seen;
  auto add = [&](const std::string& id) {
    std::string key = Lower(id);
    if (id.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) return;
    seen.push_back(key);
    ids.push_back(id);
  };
  if (auto m = sections.find("manufacturer"); m != sections.end()) {
    for (const Entry& maker : m->second) {
      if (maker.values.empty()) continue;
      // The models section, and one more for each platform decoration after it.
      std::string base = Lower(Expand(maker.values[0], sections));
      std::vector<std::string> names{base};
      for (size_t i = 1; i < maker.values.size(); ++i)
        if (!maker.values[i].empty()) names.push_back(base + "." + Lower(maker.values[i]));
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
  return name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".inf";
}

// Writes the index beside its old self and renames it into place.
DWORD Replace(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return ErrorOf(errno);
  int err = 0;
  for (size_t off = 0; off < text.size() && err == 0;) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else off += static_cast<size_t>(n);
  }
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    return ErrorOf(err);
  }
  return ERROR_SUCCESS;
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
    std::string la = Lower(a), lb = Lower(b);
    return la != lb ? la < lb : a < b;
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
