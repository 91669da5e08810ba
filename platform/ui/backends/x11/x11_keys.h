// Virtual keys of X keysyms, and back, for the United States layout the window core uses.
#pragma once

#include "ui/types.h"

namespace ui::x11 {

struct VirtualKey {
  BYTE vk = 0;         // 0: a key the layout does not know
  UINT scan = 0;       // 0: the layout's scan code for vk
  bool extended = false;
};

// The key behind an X keysym: the unshifted symbol of the pressed key (keypad digits when
// Num Lock is on). Shift, Ctrl and Alt give the generic VK_SHIFT/VK_CONTROL/VK_MENU, as the
// keyboard messages carry them; the right-hand keys are told apart by scan code and bit 24.
VirtualKey VirtualKeyOf(unsigned long keysym);

// The keysym that types `vk` (0 when none), for playing keys back through the X server.
unsigned long KeysymOf(BYTE vk);

}  // namespace ui::x11
