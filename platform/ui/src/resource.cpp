// The process's resource registry.
#include "ui/resource.h"
#include "ui/user32.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "win32/kernel32.h"

namespace ui::res {
namespace {

// Entries are never freed while the process runs: a replaced entry is kept, so a pointer
// handed out earlier stays valid.
template <class T>
class Table {
 public:
  // Replacing an id moves the old value into retired_ instead of freeing it, so pointers from
  // earlier Get calls stay readable while the map points at the new value.
  void Put(UINT id, T value) {
    std::lock_guard<std::mutex> hold(lock_);
    auto& slot = entries_[id];
    if (slot) retired_.push_back(std::move(slot));
    slot = std::make_unique<T>(std::move(value));
  }
  // A linear scan over current and retired values; it tells whether an arbitrary pointer is one of
  // this table's values, as IsIcon needs.
  bool Holds(const T* p) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& [id, e] : entries_)
      if (e.get() == p) return true;
    for (auto& e : retired_)
      if (e.get() == p) return true;
    return false;
  }
  // Returns the current value for id, or null; the pointer stays valid for the process's life.
  const T* Get(UINT id) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.get();
  }

 private:
  std::mutex lock_;
  std::map<UINT, std::unique_ptr<T>> entries_;
  std::vector<std::unique_ptr<T>> retired_;
};

Table<std::string>& Strings() {
  static auto* t = new Table<std::string>;  // never destroyed: windows may paint during exit
  return *t;
}
Table<MenuTemplate>& Menus() {
  static auto* t = new Table<MenuTemplate>;  // never destroyed: windows may paint during exit
  return *t;
}
Table<DialogTemplate>& Dialogs() {
  static auto* t = new Table<DialogTemplate>;  // never destroyed: windows may paint during exit
  return *t;
}
Table<std::vector<BYTE>>& Bitmaps() {
  static auto* t = new Table<std::vector<BYTE>>;  // never destroyed: windows may paint during exit
  return *t;
}
Table<IconResource>& Icons() {
  static auto* t = new Table<IconResource>;  // never destroyed: windows may paint during exit
  return *t;
}

}  // namespace

void AddString(UINT id, std::string text) { Strings().Put(id, std::move(text)); }
void AddMenu(UINT id, MenuTemplate menu) { Menus().Put(id, std::move(menu)); }
void AddDialog(UINT id, DialogTemplate dialog) { Dialogs().Put(id, std::move(dialog)); }
void AddBitmap(UINT id, std::vector<BYTE> packed_dib) { Bitmaps().Put(id, std::move(packed_dib)); }
void AddIcon(UINT id, IconResource icon) { Icons().Put(id, std::move(icon)); }

bool AddBitmapFile(UINT id, const BYTE* data, size_t size) {
  // Takes a bitmap file image starting with 'BM', drops its 14-byte file header and keeps the rest
  // as the packed DIB; the data must be longer than 14 + 12 bytes.
  if (data == nullptr || size <= 14 + 12 || data[0] != 'B' || data[1] != 'M') return false;
  AddBitmap(id, std::vector<BYTE>(data + 14, data + size));
  return true;
}

const std::string* FindString(UINT id) { return Strings().Get(id); }
const MenuTemplate* FindMenu(UINT id) { return Menus().Get(id); }
const DialogTemplate* FindDialog(UINT id) { return Dialogs().Get(id); }
const std::vector<BYTE>* FindBitmap(UINT id) { return Bitmaps().Get(id); }
const IconResource* FindIcon(UINT id) { return Icons().Get(id); }
bool IsIcon(const IconResource* icon) { return icon && Icons().Holds(icon); }

}  // namespace ui::res

namespace {

struct ResourceRecord {
  const void* data;
  DWORD size;
};

std::mutex& RecordLock() {
  static std::mutex lock;
  return lock;
}
// One record per (type, id) found, kept for the process's life like the entries.
std::map<std::pair<ULONG_PTR, UINT>, std::unique_ptr<ResourceRecord>>& Records() {
  static auto* records = new std::map<std::pair<ULONG_PTR, UINT>, std::unique_ptr<ResourceRecord>>;
  return *records;
}

}  // namespace

HRSRC WINAPI FindResourceA(HMODULE, LPCSTR name, LPCSTR type) {
  // Both name and type must be integer ids; only bitmap, icon and string types are served, and any
  // other type fails as a missing id would.
  if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  ULONG_PTR kind = reinterpret_cast<ULONG_PTR>(type);
  const void* data = nullptr;
  size_t size = 0;
  if (type == RT_BITMAP) {
    if (auto* b = ui::res::FindBitmap(id)) data = b->data(), size = b->size();
  } else if (type == RT_ICON) {
    if (auto* i = ui::res::FindIcon(id)) data = i->image.data(), size = i->image.size();
  } else if (type == RT_STRING) {
    // The size counts the terminating NUL.
    if (auto* s = ui::res::FindString(id)) data = s->c_str(), size = s->size() + 1;
  }
  if (data == nullptr) {
    SetLastError(1813);  // ERROR_RESOURCE_TYPE_NOT_FOUND / NAME_NOT_FOUND
    return nullptr;
  }
  // One record per (type, id) lives for the process's life: a repeated lookup returns the same
  // handle, refreshed to point at the current value, while a retired value it pointed to before
  // stays readable.
  std::lock_guard<std::mutex> hold(RecordLock());
  auto& record = Records()[{kind, id}];
  if (!record) record = std::make_unique<ResourceRecord>();
  record->data = data;
  record->size = static_cast<DWORD>(size);
  return reinterpret_cast<HRSRC>(record.get());
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC resource) {
  // The record handle itself serves as the loaded handle; nothing is copied.
  return resource ? reinterpret_cast<HGLOBAL>(resource) : nullptr;
}

LPVOID WINAPI LockResource(HGLOBAL data) {
  if (data == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(RecordLock());
  return const_cast<void*>(reinterpret_cast<ResourceRecord*>(data)->data);
}

DWORD WINAPI SizeofResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) return 0;
  std::lock_guard<std::mutex> hold(RecordLock());
  return reinterpret_cast<ResourceRecord*>(resource)->size;
}

// Copies at most size-1 characters and always terminates: "Hello" with size 4 gives "Hel" and
// returns 3. A null buffer or a size of zero or less returns 0 without touching the buffer or the
// last error.
int WINAPI LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int size) {
  const std::string* text = ui::res::FindString(id);
  if (buffer == nullptr || size <= 0) return 0;
  if (text == nullptr) {
    buffer[0] = 0;
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return 0;
  }
  int n = std::min(static_cast<int>(text->size()), size - 1);
  std::memcpy(buffer, text->data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  auto id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  // With a null instance, ids 32512 to 32517 are returned as the handle value itself, not looked
  // up.
  if (instance == nullptr && id >= 32512 && id <= 32517) return reinterpret_cast<HICON>(static_cast<ULONG_PTR>(id));
  const ui::res::IconResource* icon = ui::res::FindIcon(id);
  if (icon == nullptr) SetLastError(1814);
  // Any other icon handle is the address of its registry entry, which IsIcon recognizes; a missing
  // id gives null with the last error set.
  return reinterpret_cast<HICON>(const_cast<ui::res::IconResource*>(icon));
}

