// The registry store: a tree of keys with values and security, its text form, and the
// process-wide state (the loaded store, its file and the open key handles).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "security.h"
#include "win32/nocase.h"

namespace win32::advapi {

// Key and value names compare as Windows compares them: ASCII letters without regard to case.
using win32::EqualNoCase;
using NoCaseLess = win32::UpperCaseLess;

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxDepth = 512;

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  std::string name;     // as created; case is kept
  Key* parent = nullptr;  // null for a root and for a deleted key
  bool deleted = false;
  std::map<std::string, std::shared_ptr<Key>, NoCaseLess> children;  // enumeration order
  std::vector<Value> values;                                         // insertion order
  // Security: an explicit owner (else the parent's), and the key's own entries; unless the
  // list is protected, the parent's inheritable entries follow them.
  bool has_owner = false;
  Sid owner;
  bool dacl_protected = false;
  std::vector<Ace> dacl;

  Value* FindValue(std::string_view value_name);
};

std::vector<Ace> EffectiveDacl(const Key& key);
Sid OwnerOf(const Key& key);

class Store {
 public:
  Store();
  // Roots by their full name ("HKEY_LOCAL_MACHINE"); null when unknown.
  std::shared_ptr<Key> Root(std::string_view name) const;
  std::shared_ptr<Key> Root(HKEY predefined) const;

  // Text form. Parse fills a fresh store or says why not ("line N: ...").
  static bool Parse(std::string_view text, Store* store, std::string* why);
  std::string Format() const;

 private:
  struct RootEntry {
    const char* name;
    HKEY handle;
    std::shared_ptr<Key> key;
  };
  std::vector<RootEntry> roots_;
};

// Finds `subkey` below `from` with the Windows path rules: empty names `from` itself, one
// trailing backslash is ignored, a leading one or an empty component is ERROR_BAD_PATHNAME.
LONG FindKey(const std::shared_ptr<Key>& from, const char* subkey, std::shared_ptr<Key>* found);

struct OpenKey {
  std::shared_ptr<Key> key;
  ACCESS_MASK granted;
};

// Process-wide state, guarded by `lock`.
struct RegistryState {
  std::mutex lock;
  bool loaded = false;
  std::unique_ptr<Store> store;  // null when the file could not be loaded
  std::string path;              // store file; empty keeps the store in memory only
  std::string error;             // why the file could not be loaded
  std::unordered_map<ULONG_PTR, OpenKey> handles;
  ULONG_PTR next_handle = 0x1000;
};
RegistryState& State();

// The loaded store (loading it on first use), or null with ERROR_BADDB in *error. Lock held.
Store* CurrentStore(LONG* error);
// Writes the store to its file after a change. Lock held. ERROR_REGISTRY_IO_FAILED on failure.
LONG SaveStore();

}  // namespace win32::advapi
