// Object manager: reference-counted object bodies, kernel handles, and the namespace of device
// names and symbolic links.
#include <map>
#include <unordered_map>

#include "internal.h"
#include "ntos/harness.h"
#include "ntos/testing.h"

using namespace ntos::detail;

// Each object type holds only the kind that ObReferenceObjectByHandle compares with a handle's
// kind. A null type pointer skips that check.
struct OBJECT_TYPE {
  ObjectKind kind;
};

namespace {

// These static type objects are reached through IoFileObjectType and PsThreadType by way of the
// pointer variables below, which gives drivers the double-pointer shape they dereference.
OBJECT_TYPE g_file_type{ObjectKind::kFile};
OBJECT_TYPE g_thread_type{ObjectKind::kThread};
POBJECT_TYPE g_file_type_ptr = &g_file_type;
POBJECT_TYPE g_thread_type_ptr = &g_thread_type;

// Bookkeeping for one registered body. references starts at 1 in RegisterObject, and destroy runs
// once, when ObfDereferenceObject brings the count to 0.
struct Record {
  ObjectKind kind;
  LONG_PTR references;
  std::function<void()> destroy;
};

// A handle records its kind so that a lookup can refuse a handle of the wrong kind without
// touching the body.
struct Handle {
  void* body;
  ObjectKind kind;
};

struct Namespace {
  std::mutex lock;
  std::unordered_map<void*, Record> objects;
  std::map<ULONG_PTR, Handle> handles;
  // Handle values start here and the counter only grows by 4, so no handle is zero and each open
  // handle has a distinct value.
  ULONG_PTR next_handle = 0x80000004u;
  std::map<std::u16string, PDEVICE_OBJECT> devices;    // folded name -> device
  std::map<std::u16string, std::u16string> links;      // folded link -> target as given
};

Namespace& Ns() {
  static Namespace* ns = new Namespace();  // outlives every thread that may still release
  return *ns;
}

}  // namespace

POBJECT_TYPE* IoFileObjectType = &g_file_type_ptr;
POBJECT_TYPE* PsThreadType = &g_thread_type_ptr;

namespace ntos::detail {

// Registers body with one reference, which the caller owns. An existing record for the same
// address is overwritten.
void RegisterObject(void* body, ObjectKind kind, std::function<void()> destroy) {
  std::lock_guard<std::mutex> hold(Ns().lock);
  Ns().objects[body] = Record{kind, 1, std::move(destroy)};
}

bool IsObject(void* body, ObjectKind kind) {
  std::lock_guard<std::mutex> hold(Ns().lock);
  auto it = Ns().objects.find(body);
  return it != Ns().objects.end() && it->second.kind == kind;
}

// The list is a snapshot taken under the lock. The bodies are not referenced, so one may be
// destroyed after this returns.
std::vector<void*> ObjectsOfKind(ObjectKind kind) {
  std::lock_guard<std::mutex> hold(Ns().lock);
  std::vector<void*> out;
  for (const auto& [body, record] : Ns().objects)
    if (record.kind == kind) out.push_back(body);
  return out;
}

// The handle's reference is taken before locking, because ObfReferenceObject takes the same
// non-recursive mutex; an unregistered body bug-checks there. The first handle is 0x80000004 and
// the second is 0x80000008.
HANDLE InsertHandle(void* body, ObjectKind kind) {
  ObfReferenceObject(body);
  std::lock_guard<std::mutex> hold(Ns().lock);
  ULONG_PTR value = Ns().next_handle;
  Ns().next_handle += 4;
  Ns().handles[value] = Handle{body, kind};
  return reinterpret_cast<HANDLE>(value);
}

// Adds a reference for the caller, who must release it with ObfDereferenceObject. An absent
// handle, or a handle of another kind, gives null and adds nothing.
void* ReferenceHandle(HANDLE handle, ObjectKind kind) {
  std::lock_guard<std::mutex> hold(Ns().lock);
  auto it = Ns().handles.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == Ns().handles.end() || it->second.kind != kind) return nullptr;
  ++Ns().objects.at(it->second.body).references;
  return it->second.body;
}

// Only ASCII a-z are upper-cased, so names compare without case for ASCII alone;
// "\DosDevices\com3" folds to "\DOSDEVICES\COM3".
std::u16string Fold(const std::u16string& s) {
  std::u16string out = s;
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// Length counts bytes, so it is halved to get characters. A null string or a null buffer gives the
// empty string.
std::u16string FromUnicode(PCUNICODE_STRING s) {
  if (s == nullptr || s->Buffer == nullptr) return {};
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Device names and link names share one folded key space, so a name already taken by either kind
// collides.
NTSTATUS InsertDeviceName(const std::u16string& name, PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> hold(Ns().lock);
  std::u16string key = Fold(name);
  if (Ns().devices.count(key) || Ns().links.count(key)) return STATUS_OBJECT_NAME_COLLISION;
  Ns().devices[key] = device;
  return STATUS_SUCCESS;
}

void RemoveDeviceName(const std::u16string& name) {
  std::lock_guard<std::mutex> hold(Ns().lock);
  Ns().devices.erase(Fold(name));
}

// Follows link targets until a device name matches, with at most 8 lookups; a longer chain, a loop
// of links, or a name that is neither gives null. For example, a link "\DosDevices\COM3" pointing
// to "\Device\Vcom0" resolves on the second lookup and returns that device with one reference
// added for the caller.
PDEVICE_OBJECT ReferenceDeviceByName(const std::u16string& name) {
  std::lock_guard<std::mutex> hold(Ns().lock);
  std::u16string key = Fold(name);
  for (int hops = 0; hops < 8; ++hops) {
    auto d = Ns().devices.find(key);
    if (d != Ns().devices.end()) {
      ++Ns().objects.at(d->second).references;
      return d->second;
    }
    auto l = Ns().links.find(key);
    if (l == Ns().links.end()) return nullptr;
    key = Fold(l->second);
  }
  return nullptr;
}

}  // namespace ntos::detail

// The lock is released before BugCheck so that nothing BugCheck runs waits on the namespace lock.
LONG_PTR ObfReferenceObject(PVOID object) {
  std::unique_lock<std::mutex> hold(Ns().lock);
  auto it = Ns().objects.find(object);
  if (it == Ns().objects.end()) {
    hold.unlock();
    BugCheck(REFERENCE_BY_POINTER, "reference to something that is not an object",
             reinterpret_cast<ULONG_PTR>(object));
  }
  return ++it->second.references;
}

LONG_PTR ObfDereferenceObject(PVOID object) {
  std::function<void()> destroy;
  LONG_PTR left;
  {
    std::unique_lock<std::mutex> hold(Ns().lock);
    auto it = Ns().objects.find(object);
    // A body that was never registered, or was already destroyed and erased, ends up here.
    if (it == Ns().objects.end() || it->second.references <= 0) {
      hold.unlock();
      BugCheck(REFERENCE_BY_POINTER, "release of an object without references",
               reinterpret_cast<ULONG_PTR>(object));
    }
    left = --it->second.references;
    // The record is erased under the lock, but destroy runs only after the lock is released. A
    // destroy callback that releases other objects therefore does not re-lock this non-recursive
    // mutex.
    if (left == 0) {
      destroy = std::move(it->second.destroy);
      Ns().objects.erase(it);
    }
  }
  if (destroy) destroy();
  return left;
}

// The access mask and the processor mode are ignored. The handle is checked under the lock and
// then looked up again by ReferenceHandle; if it was closed in between, the result is
// STATUS_INVALID_HANDLE. On success the caller owns one reference.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE type, KPROCESSOR_MODE,
                                   PVOID* object, POBJECT_HANDLE_INFORMATION info) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  *object = nullptr;
  ObjectKind kind;
  {
    std::lock_guard<std::mutex> hold(Ns().lock);
    auto it = Ns().handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == Ns().handles.end()) return STATUS_INVALID_HANDLE;
    kind = it->second.kind;
    if (type != nullptr && type->kind != kind) return STATUS_OBJECT_TYPE_MISMATCH;
  }
  void* body = ReferenceHandle(handle, kind);
  if (body == nullptr) return STATUS_INVALID_HANDLE;
  *object = body;
  // Handle information always reports zero attributes and zero granted access.
  if (info != nullptr) *info = OBJECT_HANDLE_INFORMATION{0, 0};
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
  void* body;
  {
    std::unique_lock<std::mutex> hold(Ns().lock);
    auto it = Ns().handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == Ns().handles.end()) {
      hold.unlock();
      BugCheck(INVALID_KERNEL_HANDLE, "ZwClose of a handle that is not open",
               reinterpret_cast<ULONG_PTR>(handle));
    }
    body = it->second.body;
    Ns().handles.erase(it);
  }
  // This release can destroy the body if the closed handle held the last reference.
  ObfDereferenceObject(body);
  return STATUS_SUCCESS;
}

namespace {

std::mutex& ObserverLock() {
  static std::mutex lock;
  return lock;
}
ntos::LinkObserver& Observer() {
  static ntos::LinkObserver observer;
  return observer;
}
// The observer is copied under its own lock and called outside it, so an observer may replace
// itself, or create and delete links, without deadlocking.
void TellObserver(const std::u16string& link, bool created) {
  ntos::LinkObserver observer;
  {
    std::lock_guard<std::mutex> hold(ObserverLock());
    observer = Observer();
  }
  if (observer) observer(link, created);
}

}  // namespace

namespace ntos {
// Swaps in the new observer and returns the previous one so the caller can restore it later. An
// empty observer turns notification off.
LinkObserver SetSymbolicLinkObserver(LinkObserver observer) {
  std::lock_guard<std::mutex> hold(ObserverLock());
  std::swap(Observer(), observer);
  return observer;
}
}  // namespace ntos

// The link must be non-empty and start with a backslash, and the target must be non-empty. The
// target is stored as given and is not checked against devices; only ReferenceDeviceByName
// resolves it. The observer is told the link as given, after the lock is released.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link_name, PUNICODE_STRING device_name) {
  RequirePassive("IoCreateSymbolicLink");
  std::u16string link = FromUnicode(link_name);
  std::u16string target = FromUnicode(device_name);
  if (link.empty() || link[0] != u'\\' || target.empty()) return STATUS_OBJECT_NAME_INVALID;
  {
    std::lock_guard<std::mutex> hold(Ns().lock);
    std::u16string key = Fold(link);
    if (Ns().links.count(key) || Ns().devices.count(key)) return STATUS_OBJECT_NAME_COLLISION;
    Ns().links[key] = target;
  }
  TellObserver(link, true);
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link_name) {
  RequirePassive("IoDeleteSymbolicLink");
  std::u16string link = FromUnicode(link_name);
  {
    std::lock_guard<std::mutex> hold(Ns().lock);
    // A null or unknown link gives STATUS_OBJECT_NAME_NOT_FOUND, since creation never stores an
    // empty key.
    if (!Ns().links.erase(Fold(link))) return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  TellObserver(link, false);
  return STATUS_SUCCESS;
}

namespace ntos::testing {

// Returns the target exactly as it was given to IoCreateSymbolicLink, not folded.
std::optional<std::u16string> SymbolicLinkTarget(const std::u16string& link) {
  std::lock_guard<std::mutex> hold(Ns().lock);
  auto it = Ns().links.find(Fold(link));
  if (it == Ns().links.end()) return std::nullopt;
  return it->second;
}

bool DeviceNameExists(const std::u16string& name) {
  std::lock_guard<std::mutex> hold(Ns().lock);
  return Ns().devices.count(Fold(name)) != 0;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  // Characters outside ASCII become '?'.
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace ntos::testing
