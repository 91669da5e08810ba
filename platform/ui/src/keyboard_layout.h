// The keyboard layout: scan codes, and the characters of keys (the back end's active layout, or
// the United States layout without one).
#pragma once

#include "ui/backend.h"
#include "ui/user32.h"

namespace ui::detail {

struct ScanEntry {
  BYTE vk;
  BYTE scan;
  bool extended;
};
// The set-1 scan code of a key; null for a key the layout does not have.
const ScanEntry* ScanOf(BYTE vk);
UINT ScanCodeOf(BYTE vk);
// The generic modifier keys follow their left/right variants.
BYTE GenericOf(BYTE vk);
// The character a key types with the key state of retrieved messages (core lock); -1 for none.
// `layout`: the back end's layout (taken before the core lock), null for the United States one.
int CharOf(BYTE vk, bool shift, const KeyboardLayout* layout);

}  // namespace ui::detail
