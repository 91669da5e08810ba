// The items of list boxes and drop-down lists: texts with data, in the order shown, looked up
// without regard to case. Indexes arrive as message parameters.
#pragma once

#include <string>
#include <vector>

#include "ui/user32.h"

namespace ui::controls {

struct ListItem {
  std::string text;
  LPARAM data = 0;
};
using ListItems = std::vector<ListItem>;

inline int ItemCount(const ListItems& items) { return static_cast<int>(items.size()); }
inline bool ValidItem(const ListItems& items, WPARAM i) {
  return static_cast<int>(i) >= 0 && static_cast<int>(i) < ItemCount(items);
}

// Puts `item` where an ADDSTRING message (`add`) or an INSERTSTRING message (at `index`, -1
// for the end) puts it; added to a `sorted` list, it goes after the texts that order before it
// or equal it. Its index, or -1 (LB_ERR, CB_ERR) for an index past the end.
int InsertItem(ListItems* items, bool add, bool sorted, WPARAM index, ListItem item);

// Removes item `i`; the selection `*sel` follows the items after it, and is -1 when it was the
// one removed. False without such an item.
bool EraseItem(ListItems* items, WPARAM i, int* sel);

// The first item after `start` (from the top when `start` is no item), round past the end,
// whose text begins with `text` (`exact`: is `text`); -1 for none.
int FindItem(const ListItems& items, WPARAM start, LPCSTR text, bool exact);

// Item `i`'s text with its terminator into `buffer`, which the caller sized from the text's
// length (GETTEXTLEN); the length, or -1 without such an item or a buffer.
LRESULT CopyItemText(const ListItems& items, WPARAM i, LPSTR buffer);

}  // namespace ui::controls
