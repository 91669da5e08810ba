// The desktop's keyboard layout (XKB) in virtual keys: which virtual key each keycode is in
// each group, which keycodes type a virtual key, and the characters of the active group.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <memory>
#include <vector>

#include "ui/backend.h"
#include "x11_keys.h"

namespace ui::x11 {

class KeyMap {
 public:
  // Reads the keyboard description of `dpy` (again after a mapping change).
  void Load(Display* dpy);

  // The active group as the server has it now.
  static int ActiveGroup(Display* dpy);

  // The key of `keycode` in `group`; `numlock`: the keypad types digits.
  VirtualKey KeyOf(int keycode, int group, bool numlock) const;
  // Every keycode that is `vk` in `group`.
  std::vector<int> KeycodesOf(BYTE vk, int group) const;
  // The characters of `group` for the window core.
  std::shared_ptr<const KeyboardLayout> Layout(int group) const;
  // The key and levels that type Latin-1 character `c` in `group`: false when none does.
  struct Typing {
    int keycode = 0;
    bool shift = false;
    bool level3 = false;  // AltGr
  };
  bool TypingOf(unsigned char c, int group, Typing* out) const;
  // The real modifier behind AltGr (0: none).
  unsigned Level3Mask() const { return level3_mask_; }
  // The real modifiers of the keys that type `keysym` (Num_Lock, Alt_L ...); 0: none.
  unsigned ModifierOf(unsigned long keysym) const;

 private:
  static constexpr int kGroups = 4;
  struct Key {
    unsigned long sym[4] = {};  // no modifier, Shift, AltGr, Shift+AltGr
    VirtualKey vk;
    unsigned long kp_digit = 0;  // the keypad's Num Lock symbol
  };
  std::array<std::array<Key, 256>, kGroups> keys_{};
  int groups_ = 1;
  unsigned level3_mask_ = 0;
  unsigned char modmap_[256] = {};
};

}  // namespace ui::x11
