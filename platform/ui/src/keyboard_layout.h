// The United States keyboard layout: scan codes and the characters of keys.
#pragma once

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
int CharOf(BYTE vk, bool shift);

}  // namespace ui::detail
