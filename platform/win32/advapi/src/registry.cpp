// Registry functions and SetNamedSecurityInfoA over the store, with Windows' access rules:
// a handle may do only what its key's access list granted when it was opened.
#include <cstring>

#include "store.h"
#include "win32/registry_testing.h"

using namespace win32::advapi;

namespace {

// Predefined root handles act with whatever the caller may do on the root.
bool IsPredefined(HKEY h) {
  // Compares exact handle values; any other value is looked up as an id in the handle table.
  return h == HKEY_CLASSES_ROOT || h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE || h == HKEY_USERS;
}

// For a predefined root, the rights are worked out again on each call from the root's access list.
// If CheckAccess refuses, the handle still resolves with nothing granted, so only ResolveFor's
// rights test fails. Other handles carry the rights captured when they were opened.
LONG Resolve(Store* store, HKEY h, OpenKey* out) {
  if (IsPredefined(h)) {
    out->key = store->Root(h);
    if (!CheckAccess(EffectiveDacl(*out->key), OwnerOf(*out->key), MAXIMUM_ALLOWED, &out->granted))
      out->granted = 0;
    return ERROR_SUCCESS;
  }
  auto& handles = State().handles;
  auto it = handles.find(reinterpret_cast<ULONG_PTR>(h));
  if (it == handles.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return out->key->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// Looks up the handle and checks that it was opened with `needed`.
LONG ResolveFor(HKEY h, ACCESS_MASK needed, OpenKey* out) {
  LONG err;
  Store* store = CurrentStore(&err);
  if (!store) return err;
  if ((err = Resolve(store, h, out)) != ERROR_SUCCESS) return err;
  // Every needed bit must be granted. Example: a handle opened with KEY_READ (0x20019) asking for
  // KEY_SET_VALUE (0x2) gives 0x20019 & 0x2 = 0, so access is denied. With needed 0 it always
  // passes.
  return (out->granted & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The existing key `sub_key` below the open key `h` (any access to `h` will do).
LONG FindSubKey(HKEY h, LPCSTR sub_key, std::shared_ptr<Key>* key) {
  OpenKey from;
  // Needing nothing lets any valid handle, even one with no rights, be the starting point; the
  // subkey's own access list decides what follows.
  LONG err = ResolveFor(h, 0, &from);
  if (err != ERROR_SUCCESS) return err;
  return FindKey(from.key, sub_key, key);
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  // The lock stays held across the lookup and the handle creation; the helpers above run only
  // under it.
  std::lock_guard<std::mutex> hold(State().lock);
  std::shared_ptr<Key> key;
  LONG err = FindSubKey(hKey, lpSubKey, &key);
  if (err != ERROR_SUCCESS) return err;
  ACCESS_MASK granted;
  // `granted` becomes the rights stored with the handle and tested later by ResolveFor.
  if (!CheckAccess(EffectiveDacl(*key), OwnerOf(*key), samDesired, &granted)) return ERROR_ACCESS_DENIED;
  RegistryState& s = State();
  // Each open takes the next id, 4 past the last one.
  ULONG_PTR id = s.next_handle;
  s.next_handle += 4;
  s.handles[id] = OpenKey{key, granted};
  *phkResult = reinterpret_cast<HKEY>(id);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                             LPSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(State().lock);
  OpenKey k;
  LONG err = ResolveFor(hKey, KEY_ENUMERATE_SUB_KEYS, &k);
  if (err != ERROR_SUCCESS) return err;
  // Past the last child the call answers ERROR_NO_MORE_ITEMS, which ends a caller's enumeration
  // loop.
  if (dwIndex >= k.key->children.size()) return ERROR_NO_MORE_ITEMS;
  auto it = k.key->children.begin();
  // Walks dwIndex steps, so each call costs time linear in the index.
  std::advance(it, dwIndex);
  const std::string& name = it->second->name;
  // The buffer needs room for the terminating zero: a 5-character name needs at least 6. On
  // ERROR_MORE_DATA, *lpcchName is left unchanged.
  if (name.size() >= *lpcchName) return ERROR_MORE_DATA;
  std::memcpy(lpName, name.c_str(), name.size() + 1);
  *lpcchName = static_cast<DWORD>(name.size());
  // Keys carry no class and no write time here.
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
  // Reserved must be null, and a data buffer without a size pointer is refused.
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(State().lock);
  OpenKey k;
  LONG err = ResolveFor(hKey, KEY_QUERY_VALUE, &k);
  if (err != ERROR_SUCCESS) return err;
  // A null name means the key's unnamed default value, stored under "".
  const Value* v = k.key->FindValue(lpValueName ? lpValueName : "");
  if (v == nullptr) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  DWORD size = static_cast<DWORD>(v->data.size());
  if (lpData == nullptr) {
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
  }
  // A buffer that is too small gets the needed size and ERROR_MORE_DATA; nothing is copied.
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(lpData, v->data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
  // Null data is accepted only with size 0, which stores an empty value.
  if (lpData == nullptr && cbData != 0) return ERROR_NOACCESS;
  std::string name = lpValueName ? lpValueName : "";
  // The name's length is checked before the lock is taken or the store touched.
  if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(State().lock);
  OpenKey k;
  LONG err = ResolveFor(hKey, KEY_SET_VALUE, &k);
  if (err != ERROR_SUCCESS) return err;
  std::vector<BYTE> data(lpData, lpData + cbData);
  Value* v = k.key->FindValue(name);
  if (v) {
    // The previous type and data are kept so that a failed save can restore memory to match the
    // file.
    Value old = *v;
    v->type = dwType;
    v->data = std::move(data);
    if ((err = SaveStore()) != ERROR_SUCCESS) *k.key->FindValue(name) = std::move(old);
  } else {
    k.key->values.push_back(Value{name, dwType, std::move(data)});
    // The new value was appended, so pop_back removes exactly it.
    if ((err = SaveStore()) != ERROR_SUCCESS) k.key->values.pop_back();
  }
  return err;
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  // Unlike RegOpenKeyExA, a null subkey is refused here.
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(State().lock);
  std::shared_ptr<Key> key;
  LONG err = FindSubKey(hKey, lpSubKey, &key);
  if (err != ERROR_SUCCESS) return err;
  ACCESS_MASK granted;
  // A root cannot go, nor a key with subkeys (Windows answers both with access denied).
  if (key->parent == nullptr || !key->children.empty() ||
      !CheckAccess(EffectiveDacl(*key), OwnerOf(*key), DELETE, &granted))
    return ERROR_ACCESS_DENIED;
  // The parent is kept before being cleared, so a failed save can put the key back.
  Key* parent = key->parent;
  // extract removes the node without destroying it; the insert at 893 restores that same entry.
  auto node = parent->children.extract(key->name);
  key->parent = nullptr;
  // Handles still open on this key now get ERROR_KEY_DELETED from Resolve.
  key->deleted = true;
  if ((err = SaveStore()) != ERROR_SUCCESS) {
    key->deleted = false;
    key->parent = parent;
    parent->children.insert(std::move(node));
  }
  return err;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  // Predefined handles are not in the table; they close without taking the lock.
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> hold(State().lock);
  // erase returns the count it removed; 0 means an unknown or already closed handle.
  return State().handles.erase(reinterpret_cast<ULONG_PTR>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

DWORD WINAPI SetNamedSecurityInfoA(LPSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, PSID, PSID, PACL pDacl, PACL) {
  if (pObjectName == nullptr) return ERROR_INVALID_PARAMETER;
  if (ObjectType != SE_REGISTRY_KEY) return ERROR_NOT_SUPPORTED;
  // Only the access list can be set here, and only a real one (not a null DACL).
  constexpr SECURITY_INFORMATION kKnown =
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
  // The DACL bit is required, and any bit outside the three known ones is refused. Example: OWNER
  // | DACL = 0x5 leaves 0x1 outside kKnown, so the answer is ERROR_NOT_SUPPORTED.
  if (!(SecurityInfo & DACL_SECURITY_INFORMATION) || (SecurityInfo & ~kKnown)) return ERROR_NOT_SUPPORTED;
  if (pDacl == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<Ace> aces;
  // The ACL is decoded before the lock is taken; a malformed one fails with ERROR_INVALID_ACL.
  if (!DecodeAcl(pDacl, &aces)) return ERROR_INVALID_ACL;

  // The name splits at the first backslash. "MACHINE\Software\X" gives the root word "MACHINE" and
  // the path "Software\X", while "USERS" alone gives an empty path, meaning the root itself.
  std::string_view name(pObjectName);
  size_t slash = name.find('\\');
  std::string_view root_word = name.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "" : std::string(name.substr(slash + 1));
  HKEY root;
  // Four root words are accepted, in any letter case.
  if (EqualNoCase(root_word, "MACHINE")) root = HKEY_LOCAL_MACHINE;
  else if (EqualNoCase(root_word, "CURRENT_USER")) root = HKEY_CURRENT_USER;
  else if (EqualNoCase(root_word, "USERS")) root = HKEY_USERS;
  else if (EqualNoCase(root_word, "CLASSES_ROOT")) root = HKEY_CLASSES_ROOT;
  else return ERROR_INVALID_PARAMETER;

  std::lock_guard<std::mutex> hold(State().lock);
  LONG err;
  Store* store = CurrentStore(&err);
  if (!store) return static_cast<DWORD>(err);
  std::shared_ptr<Key> key;
  if ((err = FindKey(store->Root(root), path.c_str(), &key)) != ERROR_SUCCESS) return static_cast<DWORD>(err);
  ACCESS_MASK granted;
  // WRITE_DAC is checked against the key's current access list directly, since no handle is
  // involved.
  if (!CheckAccess(EffectiveDacl(*key), OwnerOf(*key), WRITE_DAC, &granted)) return ERROR_ACCESS_DENIED;

  // Inherited entries are not the key's own: they come from the parent again.
  std::vector<Ace> own;
  for (Ace& ace : aces)
    if (!(ace.flags & INHERITED_ACE)) own.push_back(std::move(ace));
  // The old list and protection are kept so a failed save restores both.
  bool was_protected = key->dacl_protected;
  std::vector<Ace> old = std::move(key->dacl);
  key->dacl = std::move(own);
  if (SecurityInfo & PROTECTED_DACL_SECURITY_INFORMATION) key->dacl_protected = true;
  else if (SecurityInfo & UNPROTECTED_DACL_SECURITY_INFORMATION) key->dacl_protected = false;
  if ((err = SaveStore()) != ERROR_SUCCESS) {
    key->dacl = std::move(old);
    key->dacl_protected = was_protected;
  }
  return static_cast<DWORD>(err);
}

namespace win32::testing {

// Handles are dropped together with the store so that none outlives it; with `loaded` false, the
// next CurrentStore reads the file again.
void ReloadRegistry() {
  std::lock_guard<std::mutex> hold(State().lock);
  RegistryState& s = State();
  s.handles.clear();
  s.store.reset();
  s.loaded = false;
}

std::string RegistryText() {
  std::lock_guard<std::mutex> hold(State().lock);
  LONG err;
  Store* store = CurrentStore(&err);
  // Empty when the store could not be loaded.
  return store ? store->Format() : std::string();
}

std::string RegistryLoadError() {
  std::lock_guard<std::mutex> hold(State().lock);
  LONG err;
  // Called only to trigger loading; the load error is then read from the shared state.
  CurrentStore(&err);
  return State().error;
}

}  // namespace win32::testing
