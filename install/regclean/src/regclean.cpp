// DelDriverReg and its two key removers. Registry values and the inf folder are read as
// untrusted: only a well-formed driver key name and a bare file name are ever acted on.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "brantoff.h"

namespace {

constexpr char kEnumKey[] = "System\\CurrentControlSet\\Enum\\USB\\VID_0F5E&PID_0514&MI_02";
constexpr char kClassKey[] = "System\\CurrentControlSet\\Control\\Class\\";
constexpr char kArbiterKey[] = "System\\CurrentControlSet\\Control\\COM Name Arbiter";
constexpr char kAdministratorsSid[] = "S-1-5-32-544";
constexpr char kOwnInf[] = "TAVROVCM.inf";
constexpr DWORD kComDbBytes = 32;  // the map ComDB is written back with: COM1 to COM256
constexpr unsigned kMaxPort = kComDbBytes * 8;

// Reads a string value; the result is always terminated, whatever the stored data holds.
bool ReadString(HKEY key, const char* name, char* buffer, DWORD size) {
  std::memset(buffer, 0, size);
  DWORD bytes = size - 1;
  return RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes) ==
         ERROR_SUCCESS;
}

template <size_t N>
bool Format(char (&out)[N], const char* format, const char* a, const char* b) {
  int n = std::snprintf(out, N, format, a, b);
  return n >= 0 && static_cast<size_t>(n) < N;
}

// Clears the read-only attribute first: Windows refuses to delete a read-only file.
void DeleteSetupFile(const char* path) {
  SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path);
}

// Deletes Windows directory\inf\<name> and its ".PNF" companion.
void DeleteInfWithCompanion(const char* name) {
  char windir[MAX_PATH];
  UINT len = GetWindowsDirectoryA(windir, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return;
  char path[MAX_PATH];
  if (!Format(path, "%s\\inf\\%s", windir, name)) return;
  DeleteSetupFile(path);
  char companion[MAX_PATH];
  if (brantoff::CompanionPath(path, companion)) DeleteSetupFile(companion);
}

// First pass: the driver key and installed setup file of every device instance.
void DeleteDriverKeys() {
  HKEY enum_key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnumKey, 0, KEY_READ, &enum_key) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    char instance[64];
    DWORD length = sizeof instance;
    if (RegEnumKeyExA(enum_key, index, instance, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    char instance_path[MAX_PATH];
    if (!Format(instance_path, "%s\\%s", kEnumKey, instance)) continue;
    HKEY instance_key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, instance_path, 0, KEY_READ, &instance_key) != ERROR_SUCCESS) continue;
    char driver[MAX_PATH];
    char driver_path[MAX_PATH];
    HKEY driver_key;
    if (ReadString(instance_key, "Driver", driver, sizeof driver) && brantoff::IsDriverKeyName(driver) &&
        Format(driver_path, "%s%s", kClassKey, driver) &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, driver_path, 0, KEY_READ, &driver_key) == ERROR_SUCCESS) {
      char inf[MAX_PATH];
      if (ReadString(driver_key, "InfPath", inf, sizeof inf) && brantoff::IsInfFileName(inf))
        DeleteInfWithCompanion(inf);
      RegCloseKey(driver_key);
      DeleteKeyTree(HKEY_LOCAL_MACHINE, driver_path);
    }
    RegCloseKey(instance_key);
  }
  RegCloseKey(enum_key);
}

// The COM number of an instance that has a "FriendlyName" and a "Device Parameters" subkey
// whose "PortName" names a COM port in the map; 0 otherwise.
unsigned InstancePort(HKEY instance) {
  char friendly[256];
  if (!ReadString(instance, "FriendlyName", friendly, sizeof friendly)) return 0;
  HKEY params;
  if (RegOpenKeyExA(instance, "Device Parameters", 0, KEY_ALL_ACCESS, &params) != ERROR_SUCCESS) return 0;
  unsigned port = 0;
  char port_name[256];
  if (ReadString(params, "PortName", port_name, sizeof port_name)) port = brantoff::PortNumber(port_name);
  RegCloseKey(params);
  return port;
}

// Clears the reservation of `port` in ComDB. True when nothing is left to do: the bit is
// cleared and written back, or ComDB is too short to hold it (so it reserves nothing).
bool ReleasePort(unsigned port) {
  HKEY arbiter;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kArbiterKey, 0, KEY_ALL_ACCESS, &arbiter) != ERROR_SUCCESS) return false;
  bool done = false;
  BYTE db[255] = {};
  DWORD size = sizeof db;
  if (RegQueryValueExA(arbiter, "ComDB", nullptr, nullptr, db, &size) == ERROR_SUCCESS) {
    DWORD byte = (port - 1) / 8;
    if (size <= byte) {
      done = true;
    } else {
      db[byte] &= static_cast<BYTE>(~(1u << ((port - 1) % 8)));
      // Written back as the 32-byte map, or longer when it was longer, so nothing is cut off.
      DWORD length = size > kComDbBytes ? size : kComDbBytes;
      done = RegSetValueExA(arbiter, "ComDB", 0, REG_BINARY, db, length) == ERROR_SUCCESS;
    }
  }
  RegCloseKey(arbiter);
  return done;
}

bool IsHex(const char* s, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

namespace brantoff {

unsigned PortNumber(const char* port_name) {
  const char* com = std::strstr(port_name, "COM");
  if (com == nullptr) return 0;
  const char* p = com + 3;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  unsigned n = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    n = n * 10 + static_cast<unsigned>(*p - '0');
    if (n > kMaxPort) return 0;
  }
  return n;
}

bool IsDriverKeyName(const char* d) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\NNNN
  if (std::strlen(d) < 38 + 1 + 4) return false;
  if (d[0] != '{' || !IsHex(d + 1, 8) || d[9] != '-' || !IsHex(d + 10, 4) || d[14] != '-' ||
      !IsHex(d + 15, 4) || d[19] != '-' || !IsHex(d + 20, 4) || d[24] != '-' || !IsHex(d + 25, 12) ||
      d[37] != '}' || d[38] != '\\')
    return false;
  const char* n = d + 39;
  size_t digits = std::strlen(n);
  if (digits < 4 || digits > 10) return false;
  for (; *n; ++n)
    if (!std::isdigit(static_cast<unsigned char>(*n))) return false;
  return true;
}

bool IsInfFileName(const char* inf) {
  return inf[0] != 0 && std::strpbrk(inf, "\\/:") == nullptr && std::strstr(inf, "..") == nullptr &&
         std::strcmp(inf, ".") != 0;
}

bool CompanionPath(const char* path, char (&companion)[MAX_PATH]) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  size_t stem = static_cast<size_t>(dot - path);
  if (stem + sizeof ".PNF" > MAX_PATH) return false;
  std::memcpy(companion, path, stem);
  std::memcpy(companion + stem, ".PNF", sizeof ".PNF");
  return true;
}

}  // namespace brantoff

LONG DeleteKeyTree(HKEY root, LPCSTR path) {
  HKEY key;
  LONG err = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key);
  if (err != ERROR_SUCCESS) return err;
  for (DWORD index = 0;;) {
    char name[256];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub;
    if (RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &sub) != ERROR_SUCCESS) {
      ++index;
      continue;
    }
    RegCloseKey(sub);
    // A subkey that stays (part of it could not be opened) is stepped over, or the same
    // index would come back for ever.
    if (DeleteKeyTree(key, name) != ERROR_SUCCESS) ++index;
  }
  RegCloseKey(key);
  return RegDeleteKeyA(root, path);
}

LONG DeleteDeviceKeys(HKEY root, LPCSTR path) {
  HKEY key;
  LONG err = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key);
  if (err != ERROR_SUCCESS) return err;
  unsigned waiting_port = 0;  // a COM number still to be released; none while looking
  for (DWORD index = 0;;) {
    char name[256];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY instance;
    if (RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &instance) != ERROR_SUCCESS) {
      ++index;
    } else {
      if (waiting_port == 0) waiting_port = InstancePort(instance);
      RegCloseKey(instance);
      // The next instance moves up to this index once this one is gone.
      if (DeleteKeyTree(key, name) != ERROR_SUCCESS) ++index;
    }
    if (waiting_port != 0 && ReleasePort(waiting_port)) waiting_port = 0;
  }
  RegCloseKey(key);
  RegDeleteKeyA(root, path);
  return ERROR_SUCCESS;
}

extern "C" int WINAPI DelDriverReg(void) {
  DeleteDriverKeys();

  // The rights entry: full control for the local Administrators group, by its local name.
  char name[64] = {};
  char domain[64] = {};
  PSID sid = nullptr;
  if (ConvertStringSidToSidA(kAdministratorsSid, &sid)) {
    DWORD name_size = sizeof name;
    DWORD domain_size = sizeof domain;
    SID_NAME_USE use;
    if (!LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use)) name[0] = 0;
    LocalFree(sid);
  }
  EXPLICIT_ACCESS_A access = {};
  BuildExplicitAccessWithNameA(&access, name, GENERIC_ALL, GRANT_ACCESS, CONTAINER_INHERIT_ACE);
  PACL acl = nullptr;
  if (SetEntriesInAclA(1, &access, nullptr, &acl) != ERROR_SUCCESS) return 0;

  HKEY probe;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnumKey, 0, KEY_READ, &probe) == ERROR_SUCCESS) {
    RegCloseKey(probe);
    char object[MAX_PATH];
    Format(object, "%s%s", "MACHINE\\", kEnumKey);
    if (SetNamedSecurityInfoA(object, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                              nullptr) != ERROR_SUCCESS) {
      LocalFree(acl);
      return 0;
    }
    DeleteDeviceKeys(HKEY_LOCAL_MACHINE, kEnumKey);
  }
  LocalFree(acl);

  DeleteInfWithCompanion(kOwnInf);
  return 1;
}
