// The registry: an in-memory tree of keys with typed values, names compared without case.
// Volatile keys are marked as such and vanish on a simulated restart.
#include <map>
#include <memory>

#include "internal.h"
#include "ntos/testing.h"

using namespace ntos::detail;

namespace {

// name keeps the case it was set with, while its key in Key::values is folded. data holds the raw
// bytes exactly as given.
struct Value {
  std::u16string name;
  ULONG type = REG_NONE;
  std::vector<std::uint8_t> data;
};

// Subkeys are owned through unique_ptr, so erasing one frees its whole subtree.
struct Key {
  std::u16string name;
  bool is_volatile = false;
  std::map<std::u16string, Value> values;              // folded name
  std::map<std::u16string, std::unique_ptr<Key>> subkeys;  // folded name
};

// A key handle holds the path rather than a Key pointer. Every use looks the key up again, so a
// key dropped in the meantime is reported as not found.
struct KeyObject {
  std::u16string path;  // folded absolute path
};

struct Registry {
  std::mutex lock;
  Key root;
  // Builds the fixed top keys, creating every missing component as a non-volatile key.
  Registry() {
    root.name = u"REGISTRY";
    for (const char16_t* path : {u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum",
                                 u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services",
                                 u"\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP"})
      Create(Split(path), false, true);
  }

  // Backslashes separate the parts and empty parts are dropped, so `\REGISTRY\\MACHINE\` gives
  // {"REGISTRY", "MACHINE"}, and a relative name joined after a root path still splits cleanly.
  static std::vector<std::u16string> Split(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
      if (c == u'\\') {
        if (!part.empty()) parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
  }

  // parts[0] must be "REGISTRY".
  Key* Find(const std::vector<std::u16string>& parts) {
    // {"REGISTRY"} on its own returns the root itself.
    if (parts.empty() || Fold(parts[0]) != u"REGISTRY") return nullptr;
    Key* key = &root;
    for (size_t i = 1; i < parts.size(); ++i) {
      auto it = key->subkeys.find(Fold(parts[i]));
      if (it == key->subkeys.end()) return nullptr;
      key = it->second.get();
    }
    return key;
  }

  // Creates the last part under an existing parent (or every part with `intermediate`).
  NTSTATUS Create(const std::vector<std::u16string>& parts, bool is_volatile, bool intermediate,
                  bool* created = nullptr) {
    // When every part already exists this returns success with nothing created, and the existing
    // key's volatility is left unchanged.
    if (parts.empty() || Fold(parts[0]) != u"REGISTRY") return STATUS_OBJECT_NAME_NOT_FOUND;
    Key* key = &root;
    if (created) *created = false;
    for (size_t i = 1; i < parts.size(); ++i) {
      auto it = key->subkeys.find(Fold(parts[i]));
      if (it != key->subkeys.end()) {
        key = it->second.get();
        continue;
      }
      const bool last = i + 1 == parts.size();
      // Without intermediate, only the final part may be missing; ZwCreateKey for a key whose
      // parent is absent fails with STATUS_OBJECT_NAME_NOT_FOUND.
      if (!last && !intermediate) return STATUS_OBJECT_NAME_NOT_FOUND;
      // A non-volatile key may not be created under a volatile one. With intermediate, each part
      // that is created takes the same volatility flag.
      if (key->is_volatile && !is_volatile) return STATUS_CHILD_MUST_BE_VOLATILE;
      auto child = std::make_unique<Key>();
      child->name = parts[i];
      child->is_volatile = is_volatile;
      Key* next = child.get();
      key->subkeys[Fold(parts[i])] = std::move(child);
      key = next;
      // created reports only whether the final part was new; ZwCreateKey turns it into its
      // disposition.
      if (last && created) *created = true;
    }
    return STATUS_SUCCESS;
  }

  // A volatile key is erased together with everything under it, without descending into it. A
  // non-volatile key is kept and searched for volatile children.
  void DropVolatile(Key* key) {
    for (auto it = key->subkeys.begin(); it != key->subkeys.end();) {
      if (it->second->is_volatile) {
        it = key->subkeys.erase(it);
      } else {
        DropVolatile(it->second.get());
        ++it;
      }
    }
  }
};

Registry& Reg() {
  static Registry* registry = new Registry();
  return *registry;
}

// Builds the folded absolute path that a key handle stores: {"REGISTRY", "Machine"} becomes
// "\REGISTRY\MACHINE".
std::u16string Join(const std::vector<std::u16string>& parts) {
  std::u16string path;
  for (const auto& p : parts) path += u"\\" + p;
  return Fold(path);
}

// The object starts with one reference and the handle adds a second. Dropping the first leaves the
// handle as the only owner, so ZwClose frees the KeyObject.
HANDLE OpenHandle(const std::vector<std::u16string>& parts) {
  auto* object = new KeyObject{Join(parts)};
  RegisterObject(object, ObjectKind::kKey, [object] { delete object; });
  HANDLE handle = InsertHandle(object, ObjectKind::kKey);
  ObfDereferenceObject(object);  // the handle holds it
  return handle;
}

// The key of a handle, with the registry locked by the caller. Null when the key has gone.
Key* KeyOf(HANDLE handle, NTSTATUS* status) {
  // ReferenceHandle takes the namespace lock while the registry lock is held, so the lock order is
  // registry first, then namespace.
  void* body = ReferenceHandle(handle, ObjectKind::kKey);
  if (body == nullptr) {
    *status = STATUS_INVALID_HANDLE;
    return nullptr;
  }
  // The path is copied before the reference is released, because the body may be destroyed once it
  // is released.
  std::u16string path = static_cast<KeyObject*>(body)->path;
  ObfDereferenceObject(body);
  Key* key = Reg().Find(Registry::Split(path));
  *status = key != nullptr ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
  return key;
}

// Absolute path of the name in `attributes` (relative to its root directory when given).
bool PathOf(POBJECT_ATTRIBUTES attributes, std::vector<std::u16string>* parts) {
  if (attributes == nullptr || attributes->ObjectName == nullptr) return false;
  std::u16string name = FromUnicode(attributes->ObjectName);
  if (attributes->RootDirectory != nullptr) {
    void* body = ReferenceHandle(attributes->RootDirectory, ObjectKind::kKey);
    if (body == nullptr) return false;
    // The root handle's path is already absolute and folded. A leading backslash in the relative
    // name only doubles the separator, which Split absorbs.
    name = static_cast<KeyObject*>(body)->path + u"\\" + name;
    ObfDereferenceObject(body);
  } else if (name.empty() || name[0] != u'\\') {
    return false;
  }
  *parts = Registry::Split(name);
  return true;
}

}  // namespace

namespace ntos::detail {
// With create, every missing component is made with the given volatility; without create, the key
// must already exist. The caller is not told whether the key was new.
NTSTATUS OpenKeyByPath(const std::u16string& path, bool create, bool is_volatile, PHANDLE key) {
  auto parts = Registry::Split(path);
  std::lock_guard<std::mutex> hold(Reg().lock);
  if (create) {
    NTSTATUS status = Reg().Create(parts, is_volatile, true);
    if (!NT_SUCCESS(status)) return status;
  } else if (Reg().Find(parts) == nullptr) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  *key = OpenHandle(parts);
  return STATUS_SUCCESS;
}
}  // namespace ntos::detail

// Only the device-parameters key is supported. It lives under the Enum key of the device's
// instance path and is created, along with any missing parents, on first use.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT device, ULONG key_type, ACCESS_MASK, PHANDLE key) {
  RequirePassive("IoOpenDeviceRegistryKey");
  if (device == nullptr || key == nullptr) return STATUS_INVALID_PARAMETER;
  const std::u16string& instance = device->DeviceObjectExtension->instance_path;
  if (instance.empty()) return STATUS_INVALID_DEVICE_REQUEST;  // not a physical device object
  if (key_type != PLUGPLAY_REGKEY_DEVICE) return STATUS_INVALID_PARAMETER;
  return OpenKeyByPath(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\" + instance +
                           u"\\Device Parameters",
                       true, false, key);
}

NTSTATUS ZwCreateKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes, ULONG,
                     PUNICODE_STRING, ULONG options, PULONG disposition) {
  RequirePassive("ZwCreateKey");
  std::vector<std::u16string> parts;
  if (key == nullptr || !PathOf(attributes, &parts)) return STATUS_OBJECT_NAME_INVALID;
  std::lock_guard<std::mutex> hold(Reg().lock);
  bool created = false;
  // Intermediate creation is off here, so the parent key must already exist.
  NTSTATUS status = Reg().Create(parts, (options & REG_OPTION_VOLATILE) != 0, false, &created);
  if (!NT_SUCCESS(status)) return status;
  *key = OpenHandle(parts);
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return STATUS_SUCCESS;
}

NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
  RequirePassive("ZwOpenKey");
  std::vector<std::u16string> parts;
  if (key == nullptr || !PathOf(attributes, &parts)) return STATUS_OBJECT_NAME_INVALID;
  std::lock_guard<std::mutex> hold(Reg().lock);
  if (Reg().Find(parts) == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  *key = OpenHandle(parts);
  return STATUS_SUCCESS;
}

// Only KeyValuePartialInformation is supported. Once the value is found, result_length always
// receives the full size needed.
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING value_name,
                         KEY_VALUE_INFORMATION_CLASS info_class, PVOID info, ULONG length,
                         PULONG result_length) {
  RequirePassive("ZwQueryValueKey");
  if (result_length == nullptr) return STATUS_INVALID_PARAMETER;
  if (info_class != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(Reg().lock);
  NTSTATUS status;
  Key* k = KeyOf(key, &status);
  if (k == nullptr) return status;
  auto it = k->values.find(Fold(FromUnicode(value_name)));
  if (it == k->values.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  const Value& v = it->second;
  constexpr ULONG kHeader = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
  const ULONG need = kHeader + static_cast<ULONG>(v.data.size());
  *result_length = need;
  // Below the header size nothing is written. Between the header size and the full size, the
  // header is filled in and STATUS_BUFFER_OVERFLOW is returned, so the caller still learns Type
  // and DataLength. A REG_DWORD, for example, needs kHeader plus 4 bytes.
  if (length < kHeader || info == nullptr) return STATUS_BUFFER_TOO_SMALL;
  auto* out = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(info);
  out->TitleIndex = 0;
  out->Type = v.type;
  out->DataLength = static_cast<ULONG>(v.data.size());
  if (length < need) return STATUS_BUFFER_OVERFLOW;
  if (!v.data.empty()) std::memcpy(out->Data, v.data.data(), v.data.size());
  return STATUS_SUCCESS;
}

// Replaces any value with the same folded name, including its stored case: setting "Foo" and then
// "FOO" leaves one value named "FOO". A null name gives the empty name.
NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING value_name, ULONG, ULONG type, PVOID data,
                       ULONG data_size) {
  RequirePassive("ZwSetValueKey");
  if (data == nullptr && data_size != 0) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(Reg().lock);
  NTSTATUS status;
  Key* k = KeyOf(key, &status);
  if (k == nullptr) return status;
  Value v;
  v.name = FromUnicode(value_name);
  v.type = type;
  auto* bytes = static_cast<const std::uint8_t*>(data);
  if (data_size) v.data.assign(bytes, bytes + data_size);
  k->values[Fold(v.name)] = std::move(v);
  return STATUS_SUCCESS;
}

NTSTATUS ZwDeleteValueKey(HANDLE key, PUNICODE_STRING value_name) {
  RequirePassive("ZwDeleteValueKey");
  std::lock_guard<std::mutex> hold(Reg().lock);
  NTSTATUS status;
  Key* k = KeyOf(key, &status);
  if (k == nullptr) return status;
  return k->values.erase(Fold(FromUnicode(value_name))) ? STATUS_SUCCESS
                                                         : STATUS_OBJECT_NAME_NOT_FOUND;
}

// Only RTL_REGISTRY_ABSOLUTE paths are accepted, and the key is found by path rather than through
// a handle.
NTSTATUS RtlDeleteRegistryValue(ULONG relative_to, PCWSTR path, PCWSTR value_name) {
  RequirePassive("RtlDeleteRegistryValue");
  if (relative_to != RTL_REGISTRY_ABSOLUTE || path == nullptr || value_name == nullptr)
    return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(Reg().lock);
  Key* k = Reg().Find(Registry::Split(path));
  if (k == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  return k->values.erase(Fold(value_name)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

namespace ntos::testing {

// Creates the key and any missing parents as non-volatile keys. If creation is refused, for
// instance for an absent key under a volatile parent, Find fails and the value is not set.
void RegistrySetRaw(const std::u16string& key, const std::u16string& name, ULONG type,
                    const std::vector<std::uint8_t>& data) {
  auto parts = Registry::Split(key);
  std::lock_guard<std::mutex> hold(Reg().lock);
  Reg().Create(parts, false, true);
  Key* k = Reg().Find(parts);
  if (k == nullptr) return;
  k->values[Fold(name)] = Value{name, type, data};
}

void RegistrySetString(const std::u16string& key, const std::u16string& name,
                       const std::u16string& value) {
  // Adds a terminating zero character, so "ab" becomes 6 bytes.
  std::vector<std::uint8_t> data((value.size() + 1) * sizeof(WCHAR), 0);
  std::memcpy(data.data(), value.data(), value.size() * sizeof(WCHAR));
  RegistrySetRaw(key, name, REG_SZ, data);
}

void RegistrySetDword(const std::u16string& key, const std::u16string& name, ULONG value) {
  // Stored as the 4 bytes of value in host byte order.
  std::vector<std::uint8_t> data(sizeof(ULONG));
  std::memcpy(data.data(), &value, sizeof(ULONG));
  RegistrySetRaw(key, name, REG_DWORD, data);
}

void RegistryDeleteValue(const std::u16string& key, const std::u16string& name) {
  std::lock_guard<std::mutex> hold(Reg().lock);
  if (Key* k = Reg().Find(Registry::Split(key))) k->values.erase(Fold(name));
}

std::optional<RegistryValue> RegistryGet(const std::u16string& key, const std::u16string& name) {
  std::lock_guard<std::mutex> hold(Reg().lock);
  Key* k = Reg().Find(Registry::Split(key));
  if (k == nullptr) return std::nullopt;
  auto it = k->values.find(Fold(name));
  if (it == k->values.end()) return std::nullopt;
  return RegistryValue{it->second.type, it->second.data};
}

// Names come back with the case they were set with, ordered by their folded names.
std::vector<std::u16string> RegistryValueNames(const std::u16string& key) {
  std::lock_guard<std::mutex> hold(Reg().lock);
  std::vector<std::u16string> names;
  if (Key* k = Reg().Find(Registry::Split(key)))
    for (const auto& [folded, v] : k->values) names.push_back(v.name);
  return names;
}

std::optional<bool> RegistryKeyIsVolatile(const std::u16string& key) {
  std::lock_guard<std::mutex> hold(Reg().lock);
  Key* k = Reg().Find(Registry::Split(key));
  if (k == nullptr) return std::nullopt;
  return k->is_volatile;
}

// Acts as a restart: every volatile key disappears along with its subtree.
void RegistryDropVolatileKeys() {
  std::lock_guard<std::mutex> hold(Reg().lock);
  Reg().DropVolatile(&Reg().root);
}

std::u16string RegistryString(const RegistryValue& value) {
  std::u16string text;
  // Reads little-endian UTF-16 pairs and stops at the first zero character or when fewer than 2
  // bytes remain; the bytes 41 00 42 00 00 00 give "AB".
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return text;
}

}  // namespace ntos::testing
