// Menus as data: items with text, command, state and pop-ups, loaded from menu resources.
#include <cstring>
#include <map>
#include <memory>

#include "internal.h"

namespace ui::detail {
namespace {

// Keeps every menu as a vector of items in one map keyed by handle, used under the core lock.
// Pop-up items hold the handle of another menu in the same map, so menus form trees that Build
// creates from resource templates and Destroy removes recursively. Items are found by position or,
// searching pop-ups depth-first, by command id, and the exported functions edit them in place.
struct Item {
  std::string text;
  UINT id = 0;
  UINT flags = 0;
  HMENU popup = nullptr;
};
struct Menu {
  std::vector<Item> items;
};

struct Menus {
  std::map<HMENU, Menu> all;
  ULONG_PTR next = 0x30000;
};
Menus& M() {  // core lock
  static auto* m = new Menus;
  return *m;
}

HMENU NewMenu() {
  // The counter is stepped before use, so handles run 0x30004, 0x30008 and so on; operator[]
  // creates the empty menu.
  HMENU h = reinterpret_cast<HMENU>(M().next += 4);
  M().all[h];
  return h;
}

// Null for any handle not in the map, destroyed ones included; the pointer stays valid until that
// menu is erased.
Menu* Get(HMENU h) {
  auto it = M().all.find(h);
  return it == M().all.end() ? nullptr : &it->second;
}

// Pop-ups are built depth-first before their parent item is appended, and each such item gets
// MF_POPUP whatever the resource flags say.
HMENU Build(const std::vector<ui::res::MenuItem>& items) {
  HMENU h = NewMenu();
  for (const auto& src : items) {
    Item it;
    it.text = src.text;
    it.id = src.id;
    it.flags = src.flags;
    if (!src.popup.empty()) {
      it.popup = Build(src.popup);
      it.flags |= MF_POPUP;
    }
    Get(h)->items.push_back(it);
  }
  return h;
}

void Destroy(HMENU h) {
  Menu* m = Get(h);
  if (!m) return;
  // Pop-up handles are collected before the erase destroys the items, then destroyed the same way.
  std::vector<HMENU> subs;
  for (auto& it : m->items)
    if (it.popup) subs.push_back(it.popup);
  M().all.erase(h);
  for (HMENU s : subs) Destroy(s);
}

// The item named by command (searching pop-ups too) or by position.
Item* Locate(HMENU h, UINT item, UINT flags) {
  Menu* m = Get(h);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
  for (auto& it : m->items) {
    // Command lookup matches only items without a pop-up, in item order, descending into each
    // pop-up where it stands; the first match wins.
    if (!it.popup && it.id == item) return &it;
    if (it.popup)
      if (Item* found = Locate(it.popup, item, flags)) return found;
  }
  return nullptr;
}

}  // namespace
}  // namespace ui::detail

using namespace ui::detail;

HMENU WINAPI CreateMenu() {
  auto lock = LockCore();
  return NewMenu();
}
HMENU WINAPI CreatePopupMenu() { return CreateMenu(); }

BOOL WINAPI DestroyMenu(HMENU menu) {
  auto lock = LockCore();
  if (!Get(menu)) return Fail(1401 /*ERROR_INVALID_MENU_HANDLE*/, FALSE);
  Destroy(menu);
  return TRUE;
}

BOOL WINAPI IsMenu(HMENU menu) {
  auto lock = LockCore();
  return Get(menu) ? TRUE : FALSE;
}

HMENU WINAPI LoadMenuA(HINSTANCE, LPCSTR name) {
  // Only numeric resource ids are looked up; a string name fails with the same code as a missing
  // one.
  if (!IS_INTRESOURCE(name)) return Fail(1814, HMENU{nullptr});
  const auto* tmpl = ui::res::FindMenu(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
  if (!tmpl) return Fail(1814 /*ERROR_RESOURCE_NAME_NOT_FOUND*/, HMENU{nullptr});
  auto lock = LockCore();
  return Build(tmpl->items);
}

BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  auto lock = LockCore();
  Menu* m = Get(menu);
  if (!m) return Fail(1401, FALSE);
  Item it;
  // MF_BYPOSITION only steers lookups, so it is not stored.
  it.flags = flags & ~static_cast<UINT>(MF_BYPOSITION);
  if (flags & MF_POPUP) {
    // For a pop-up the id argument is the submenu handle, which must already exist.
    it.popup = reinterpret_cast<HMENU>(id);
    if (!Get(it.popup)) return Fail(1401, FALSE);
  } else {
    it.id = static_cast<UINT>(id);
  }
  if (text && !(flags & MF_SEPARATOR)) it.text = text;
  m->items.push_back(it);
  return TRUE;
}

HMENU WINAPI GetSubMenu(HMENU menu, int position) {
  auto lock = LockCore();
  Menu* m = Get(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
  // Items without a pop-up yield null.
  return m->items[static_cast<size_t>(position)].popup;
}

int WINAPI GetMenuItemCount(HMENU menu) {
  auto lock = LockCore();
  Menu* m = Get(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT WINAPI GetMenuItemID(HMENU menu, int position) {
  auto lock = LockCore();
  Menu* m = Get(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const Item& it = m->items[static_cast<size_t>(position)];
  // A pop-up item has no command id and answers -1.
  return it.popup ? static_cast<UINT>(-1) : it.id;
}

int WINAPI GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
  auto lock = LockCore();
  Item* it = Locate(menu, item, flags);
  if (!it) return 0;
  // A null buffer or a size of 0 or less asks for the full text length.
  if (!buffer || size <= 0) return static_cast<int>(it->text.size());
  // Example: text Open with size 3 copies Op, terminates it and returns 2.
  int n = std::min<int>(static_cast<int>(it->text.size()), size - 1);
  std::memcpy(buffer, it->text.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags) {
  auto lock = LockCore();
  Item* it = Locate(menu, item, flags);
  return it ? it->flags : static_cast<UINT>(-1);
}

BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  auto lock = LockCore();
  // The enable flags also steer the lookup, so MF_BYPOSITION in them selects by position; the
  // item's previous gray and disabled bits are returned.
  Item* it = Locate(menu, item, enable);
  if (!it) return -1;
  UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
  it->flags = (it->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return static_cast<BOOL>(old);
}

DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT check) {
  auto lock = LockCore();
  // As with EnableMenuItem, the check flags steer the lookup; only MF_CHECKED is kept from them,
  // and the old checked bit is returned.
  Item* it = Locate(menu, item, check);
  if (!it) return static_cast<DWORD>(-1);
  DWORD old = it->flags & MF_CHECKED;
  it->flags = (it->flags & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
  return old;
}
