// Keysym to virtual-key table.
#include "x11_keys.h"

#include <X11/keysym.h>

#include "ui/user32.h"

namespace ui::x11 {
namespace {

// One row of the keysym table. Several keysyms can share a vk (Tab and ISO_Left_Tab, both Shift
// keys), and scan with extended is what VirtualKeyOf hands back so that pairs such as the two Ctrl
// keys, or Enter and keypad Enter, stay apart.
struct Entry {
  unsigned long keysym;
  BYTE vk;
  UINT scan;  // 0: the layout's own
  bool extended;
};

// The first entry of a virtual key is the one KeysymOf gives back.
constexpr Entry kKeys[] = {
    {XK_BackSpace, VK_BACK, 0, false},
    {XK_Tab, VK_TAB, 0, false},
    {XK_ISO_Left_Tab, VK_TAB, 0, false},
    {XK_Clear, VK_CLEAR, 0, false},
    {XK_Return, VK_RETURN, 0, false},
    {XK_KP_Enter, VK_RETURN, 28, true},
    {XK_Pause, VK_PAUSE, 0, false},
    {XK_Scroll_Lock, VK_SCROLL, 0, false},
    {XK_Escape, VK_ESCAPE, 0, false},
    {XK_Delete, VK_DELETE, 0, false},
    {XK_Home, VK_HOME, 0, false},
    {XK_Left, VK_LEFT, 0, false},
    {XK_Up, VK_UP, 0, false},
    {XK_Right, VK_RIGHT, 0, false},
    {XK_Down, VK_DOWN, 0, false},
    {XK_Prior, VK_PRIOR, 0, false},
    {XK_Next, VK_NEXT, 0, false},
    {XK_End, VK_END, 0, false},
    {XK_Print, VK_SNAPSHOT, 0, false},
    {XK_Insert, VK_INSERT, 0, false},
    {XK_Menu, VK_APPS, 0, false},
    {XK_Help, VK_HELP, 0, false},
    {XK_Num_Lock, VK_NUMLOCK, 0, false},
    {XK_Caps_Lock, VK_CAPITAL, 0, false},
    {XK_space, VK_SPACE, 0, false},
    // Modifiers: generic keys, sides by scan code and the extended bit.
    {XK_Shift_L, VK_SHIFT, 42, false},
    {XK_Shift_R, VK_SHIFT, 54, false},
    {XK_Control_L, VK_CONTROL, 29, false},
    {XK_Control_R, VK_CONTROL, 29, true},
    {XK_Alt_L, VK_MENU, 56, false},
    {XK_Alt_R, VK_MENU, 56, true},
    {XK_Meta_L, VK_MENU, 56, false},
    {XK_Meta_R, VK_MENU, 56, true},
    {XK_ISO_Level3_Shift, VK_MENU, 56, true},  // AltGr
    {XK_Super_L, VK_LWIN, 0, false},
    {XK_Super_R, VK_RWIN, 0, false},
    // Keypad with Num Lock on, then off (the navigation keys of the keypad are not extended).
    {XK_KP_0, VK_NUMPAD0, 82, false},
    {XK_KP_1, VK_NUMPAD0 + 1, 79, false},
    {XK_KP_2, VK_NUMPAD0 + 2, 80, false},
    {XK_KP_3, VK_NUMPAD0 + 3, 81, false},
    {XK_KP_4, VK_NUMPAD0 + 4, 75, false},
    {XK_KP_5, VK_NUMPAD0 + 5, 76, false},
    {XK_KP_6, VK_NUMPAD0 + 6, 77, false},
    {XK_KP_7, VK_NUMPAD0 + 7, 71, false},
    {XK_KP_8, VK_NUMPAD0 + 8, 72, false},
    {XK_KP_9, VK_NUMPAD0 + 9, 73, false},
    {XK_KP_Decimal, VK_DECIMAL, 83, false},
    {XK_KP_Insert, VK_INSERT, 82, false},
    {XK_KP_End, VK_END, 79, false},
    {XK_KP_Down, VK_DOWN, 80, false},
    {XK_KP_Next, VK_NEXT, 81, false},
    {XK_KP_Left, VK_LEFT, 75, false},
    {XK_KP_Begin, VK_CLEAR, 76, false},
    {XK_KP_Right, VK_RIGHT, 77, false},
    {XK_KP_Home, VK_HOME, 71, false},
    {XK_KP_Up, VK_UP, 72, false},
    {XK_KP_Prior, VK_PRIOR, 73, false},
    {XK_KP_Delete, VK_DELETE, 83, false},
    {XK_KP_Multiply, VK_MULTIPLY, 0, false},
    {XK_KP_Add, VK_ADD, 0, false},
    {XK_KP_Subtract, VK_SUBTRACT, 0, false},
    {XK_KP_Divide, VK_DIVIDE, 0, false},
    {XK_KP_Separator, VK_SEPARATOR, 0, false},
    // Punctuation of the United States layout.
    {XK_semicolon, VK_OEM_1, 0, false},
    {XK_equal, VK_OEM_PLUS, 0, false},
    {XK_comma, VK_OEM_COMMA, 0, false},
    {XK_minus, VK_OEM_MINUS, 0, false},
    {XK_period, VK_OEM_PERIOD, 0, false},
    {XK_slash, VK_OEM_2, 0, false},
    {XK_grave, VK_OEM_3, 0, false},
    {XK_bracketleft, VK_OEM_4, 0, false},
    {XK_backslash, VK_OEM_5, 0, false},
    {XK_bracketright, VK_OEM_6, 0, false},
    {XK_apostrophe, VK_OEM_7, 0, false},
};

}  // namespace

// Letters, digits and F-keys are ranges with no table row, so they get scan 0 and no extended bit.
// For example, XK_c and XK_C both give 'A' + 2 = 'C'. Any other keysym is a linear search of
// kKeys, where the first match wins.
VirtualKey VirtualKeyOf(unsigned long keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return {static_cast<BYTE>('A' + (keysym - XK_a)), 0, false};
  if (keysym >= XK_A && keysym <= XK_Z) return {static_cast<BYTE>('A' + (keysym - XK_A)), 0, false};
  if (keysym >= XK_0 && keysym <= XK_9) return {static_cast<BYTE>('0' + (keysym - XK_0)), 0, false};
  // Both ranges are contiguous, so XK_F5 gives VK_F1 + 4.
  if (keysym >= XK_F1 && keysym <= XK_F24) return {static_cast<BYTE>(VK_F1 + (keysym - XK_F1)), 0, false};
  for (const auto& e : kKeys)
    if (e.keysym == keysym) return {e.vk, e.scan, e.extended};
  // vk 0 tells the caller the keysym has no virtual key here.
  return {};
}

// Letters come back as lowercase keysyms, so vk 'Q' gives XK_q, the unshifted symbol the key
// types.
unsigned long KeysymOf(BYTE vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= VK_F1 && vk <= VK_F24) return XK_F1 + (vk - VK_F1);
  // The table only holds the generic VK_SHIFT/VK_CONTROL/VK_MENU, so the sided codes would find no
  // row without this switch. VK_SHIFT itself still resolves through the table to XK_Shift_L, its
  // first row.
  switch (vk) {  // the sided variants type as their generic keys
    case VK_LSHIFT: return XK_Shift_L;
    case VK_RSHIFT: return XK_Shift_R;
    case VK_LCONTROL: return XK_Control_L;
    case VK_RCONTROL: return XK_Control_R;
    case VK_LMENU: return XK_Alt_L;
    case VK_RMENU: return XK_Alt_R;
    default: break;
  }
  // Row order decides ties. VK_TAB gives XK_Tab, VK_RETURN gives XK_Return, and VK_INSERT gives
  // XK_Insert rather than XK_KP_Insert, because the navigation rows precede the keypad rows.
  for (const auto& e : kKeys)
    if (e.vk == vk) return e.keysym;
  // Reached for a vk that appears in no row.
  return 0;
}

}  // namespace ui::x11
