// The items of list boxes and drop-down lists.
#include "item_list.h"

#include <cstring>

#include "win32/nocase.h"

namespace ui::controls {

// In sorted adds, the "<= 0" test places an item after any equal ones, so equal texts keep their
// insertion order. An explicit index of -1 appends, and any other index outside 0..n returns -1.
int InsertItem(ListItems* items, bool add, bool sorted, WPARAM index, ListItem item) {
  int n = ItemCount(*items);
  int at;
  if (add) {
    at = n;
    if (sorted) {
      at = 0;
      while (at < n && win32::CompareNoCase((*items)[static_cast<size_t>(at)].text, item.text) <= 0) ++at;
    }
  } else {
    at = static_cast<int>(index);
    if (at == -1) at = n;
    if (at < 0 || at > n) return -1;
  }
  items->insert(items->begin() + at, std::move(item));
  return at;
}

bool EraseItem(ListItems* items, WPARAM i, int* sel) {
  if (!ValidItem(*items, i)) return false;
  int at = static_cast<int>(i);
  items->erase(items->begin() + at);
  // Erasing the selected item clears the selection; erasing an earlier item shifts the selection
  // down by one.
  if (*sel == at) *sel = -1;
  else if (*sel > at) --*sel;
  return true;
}

int FindItem(const ListItems& items, WPARAM start, LPCSTR text, bool exact) {
  if (!text || items.empty()) return -1;
  int n = ItemCount(items);
  // The search starts after start and wraps around. A start out of range, such as -1, begins at
  // item 0.
  int from = static_cast<int>(start) < 0 || static_cast<int>(start) >= n ? 0 : static_cast<int>(start) + 1;
  for (int k = 0; k < n; ++k) {
    int i = (from + k) % n;
    const std::string& s = items[static_cast<size_t>(i)].text;
    bool match = exact ? win32::EqualNoCase(s, text) : win32::StartsWithNoCase(s, text);
    if (match) return i;
  }
  return -1;
}

LRESULT CopyItemText(const ListItems& items, WPARAM i, LPSTR buffer) {
  if (!ValidItem(items, i) || !buffer) return -1;
  const std::string& s = items[i].text;
  // Copies the text with its terminator, so the buffer must hold size+1 bytes. The result is the
  // length without the terminator.
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return static_cast<LRESULT>(s.size());
}

}  // namespace ui::controls
