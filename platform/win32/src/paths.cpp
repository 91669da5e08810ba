// Paths: the private temp folder, the stand-in Windows directory, the module path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

namespace win32::detail {

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return 112;  // ERROR_DISK_FULL
    case EPIPE: return ERROR_NO_DATA;  // the reader of a pipe or socket has gone
    default: return ERROR_GEN_FAILURE;
  }
}

std::string NativePath(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// ${TMPDIR:-/tmp}/corvane-<uid>/, made 0700 on demand. An existing entry that is a link, belongs
// to someone else or is open to others is not used.
std::string PrivateRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string dir = (base && *base) ? base : "/tmp";
  if (dir.back() != '/') dir += '/';
  dir += "corvane-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return dir + "/";
}

}  // namespace win32::detail

using namespace win32;

namespace {
DWORD CopyOut(const std::string& s, LPSTR buffer, DWORD size) {
  // Windows convention: the length without the terminator on success, the needed size with it
  // when the buffer is too small.
  if (buffer == nullptr || size <= s.size()) return static_cast<DWORD>(s.size() + 1);
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return static_cast<DWORD>(s.size());
}
}  // namespace

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) {
  std::string root = detail::PrivateRoot();
  if (root.empty()) return detail::Fail(ERROR_ACCESS_DENIED, DWORD{0});
  return CopyOut(root, buffer, size);
}

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  // CORVANE_WINDIR names the folder that stands for the Windows directory.
  std::string dir;
  if (const char* env = std::getenv("CORVANE_WINDIR"); env && *env) {
    dir = env;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home && *home ? home : "/root") + "/.local/share/corvane/windows";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return CopyOut(dir, buffer, size);
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (module != nullptr) return detail::Fail(ERROR_INVALID_HANDLE, DWORD{0});
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return detail::Fail(ERROR_GEN_FAILURE, DWORD{0});
  if (buffer == nullptr || size == 0) return detail::Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
  // Truncates like Windows: size-1 characters and a terminator, ERROR_INSUFFICIENT_BUFFER.
  DWORD len = static_cast<DWORD>(n);
  if (len >= size) {
    std::memcpy(buffer, path, size - 1);
    buffer[size - 1] = 0;
    return detail::Fail(ERROR_INSUFFICIENT_BUFFER, size);
  }
  std::memcpy(buffer, path, len);
  buffer[len] = 0;
  return len;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  // Only the program itself has a module handle here; it is never dereferenced.
  if (name == nullptr) return reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(0x400000));
  return detail::Fail(ERROR_FILE_NOT_FOUND, HMODULE{nullptr});
}

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  std::string p = path ? path : "";
  size_t slash = p.find_last_of("/\\");
  std::string d = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  std::string rest = slash == std::string::npos ? p : p.substr(slash + 1);
  size_t dot = rest.find_last_of('.');
  std::string name = dot == std::string::npos ? rest : rest.substr(0, dot);
  std::string e = dot == std::string::npos ? "" : rest.substr(dot);
  // Buffers are the C runtime's fixed sizes: 3, 256, 256, 256.
  if (drive) drive[0] = 0;
  if (dir) std::snprintf(dir, 256, "%s", d.c_str());
  if (fname) std::snprintf(fname, 256, "%s", name.c_str());
  if (ext) std::snprintf(ext, 256, "%s", e.c_str());
}
