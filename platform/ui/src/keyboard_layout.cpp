// The United States keyboard layout: scan codes, the characters of keys, and the functions
// that map between keys, scan codes and characters.
#include "keyboard_layout.h"

#include "internal.h"

namespace ui::detail {
namespace {

// Scan codes (set 1) of the United States layout.
constexpr ScanEntry kScan[] = {
    {VK_ESCAPE, 1, false}, {'1', 2, false}, {'2', 3, false}, {'3', 4, false}, {'4', 5, false},
    {'5', 6, false}, {'6', 7, false}, {'7', 8, false}, {'8', 9, false}, {'9', 10, false},
    {'0', 11, false}, {VK_OEM_MINUS, 12, false}, {VK_OEM_PLUS, 13, false}, {VK_BACK, 14, false},
    {VK_TAB, 15, false}, {'Q', 16, false}, {'W', 17, false}, {'E', 18, false}, {'R', 19, false},
    {'T', 20, false}, {'Y', 21, false}, {'U', 22, false}, {'I', 23, false}, {'O', 24, false},
    {'P', 25, false}, {VK_OEM_4, 26, false}, {VK_OEM_6, 27, false}, {VK_RETURN, 28, false},
    {VK_CONTROL, 29, false}, {'A', 30, false}, {'S', 31, false}, {'D', 32, false},
    {'F', 33, false}, {'G', 34, false}, {'H', 35, false}, {'J', 36, false}, {'K', 37, false},
    {'L', 38, false}, {VK_OEM_1, 39, false}, {VK_OEM_7, 40, false}, {VK_OEM_3, 41, false},
    {VK_SHIFT, 42, false}, {VK_OEM_5, 43, false}, {'Z', 44, false}, {'X', 45, false},
    {'C', 46, false}, {'V', 47, false}, {'B', 48, false}, {'N', 49, false}, {'M', 50, false},
    {VK_OEM_COMMA, 51, false}, {VK_OEM_PERIOD, 52, false}, {VK_OEM_2, 53, false},
    {VK_RSHIFT, 54, false}, {VK_MULTIPLY, 55, false}, {VK_MENU, 56, false},
    {VK_SPACE, 57, false}, {VK_CAPITAL, 58, false}, {0x70, 59, false}, {0x71, 60, false},
    {0x72, 61, false}, {0x73, 62, false}, {0x74, 63, false}, {0x75, 64, false},
    {0x76, 65, false}, {0x77, 66, false}, {0x78, 67, false}, {0x79, 68, false},
    {VK_NUMLOCK, 69, false}, {VK_SCROLL, 70, false}, {VK_NUMPAD0 + 7, 71, false},
    {VK_NUMPAD0 + 8, 72, false}, {VK_NUMPAD0 + 9, 73, false}, {VK_SUBTRACT, 74, false},
    {VK_NUMPAD0 + 4, 75, false}, {VK_NUMPAD0 + 5, 76, false}, {VK_NUMPAD0 + 6, 77, false},
    {VK_ADD, 78, false}, {VK_NUMPAD0 + 1, 79, false}, {VK_NUMPAD0 + 2, 80, false},
    {VK_NUMPAD0 + 3, 81, false}, {VK_NUMPAD0, 82, false}, {VK_DECIMAL, 83, false},
    {0x7A, 87, false}, {0x7B, 88, false}, {0x7C, 100, false}, {0x7D, 101, false},
    {0x7E, 102, false}, {VK_HOME, 71, true}, {VK_UP, 72, true}, {VK_PRIOR, 73, true},
    {VK_LEFT, 75, true}, {VK_CLEAR, 76, false}, {VK_RIGHT, 77, true}, {VK_END, 79, true},
    {VK_DOWN, 80, true}, {VK_NEXT, 81, true}, {VK_INSERT, 82, true}, {VK_DELETE, 83, true},
    {VK_DIVIDE, 53, true}, {VK_SNAPSHOT, 55, true}, {VK_LWIN, 91, true}, {VK_RWIN, 92, true},
    {VK_APPS, 93, true}, {VK_LSHIFT, 42, false}, {VK_LCONTROL, 29, false},
    {VK_RCONTROL, 29, true}, {VK_LMENU, 56, false}, {VK_RMENU, 56, true},
};

// Characters of the OEM and digit keys, unshifted and shifted.
struct CharKey {
  // The virtual key whose characters the next two fields give.
  BYTE vk;
  // Tab, Return, Backspace and Escape carry the same character in both columns, so Shift leaves
  // them unchanged.
  char plain;
  char shifted;
};
// Searched by key in CharOf and MapVirtualKeyA, and by character in VkKeyScanA, where the first
// match wins and each entry's plain column is tested before its shifted one; so ' ' maps back to
// VK_SPACE without Shift.
constexpr CharKey kChars[] = {
    {'0', '0', ')'}, {'1', '1', '!'}, {'2', '2', '@'}, {'3', '3', '#'}, {'4', '4', '$'},
    {'5', '5', '%'}, {'6', '6', '^'}, {'7', '7', '&'}, {'8', '8', '*'}, {'9', '9', '('},
    {VK_OEM_1, ';', ':'}, {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'},
    {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
    {VK_OEM_3, '`', '~'}, {VK_OEM_4, '[', '{'}, {VK_OEM_5, '\\', '|'}, {VK_OEM_6, ']', '}'},
    {VK_OEM_7, '\'', '"'}, {VK_SPACE, ' ', ' '}, {VK_TAB, '\t', '\t'}, {VK_RETURN, '\r', '\r'},
    {VK_BACK, '\b', '\b'}, {VK_ESCAPE, 0x1B, 0x1B},
};

}  // namespace

// Linear search giving the first entry for the key, or null when the key has no scan code here;
// KeyFlags then keeps the scan code it was given.
const ScanEntry* ScanOf(BYTE vk) {
  for (const auto& e : kScan)
    if (e.vk == vk) return &e;
  return nullptr;
}

// Only Shift, Ctrl and Alt have generic forms; VK_LWIN and VK_RWIN come back unchanged, which is
// why HeldModifiers tests both.
BYTE GenericOf(BYTE vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

// The extended flag is dropped, so VK_RCONTROL and VK_LCONTROL both give 29; unknown keys give 0.
UINT ScanCodeOf(BYTE vk) {
  const ScanEntry* s = ScanOf(vk);
  return s ? s->scan : 0;
}

// Reads key_state, the state as the thread has taken its keys, not key_down, and so needs the core
// lock, as in TranslateMessage. The result is -1 when the key makes no character.
int CharOf(BYTE vk, bool shift, const KeyboardLayout* layout) {
  auto& g = G();
  bool ctrl = (g.key_state[VK_CONTROL] & 0x80) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl turns a letter into its control code: Ctrl+C gives 'C' - 'A' + 1 = 3, whatever Shift or
    // Caps Lock say.
    if (ctrl) return vk - 'A' + 1;
    // Shift inverts Caps Lock's toggle bit: with Caps Lock on, Shift+A gives 'a'.
    bool upper = shift != ((g.key_state[VK_CAPITAL] & 1) != 0);
    return upper ? vk : vk + ('a' - 'A');
  }
  if (ctrl) return -1;
  // A layout from the back end replaces the built-in table; its entries may be negative, meaning
  // no character.
  if (layout) return shift ? layout->shifted[vk] : layout->plain[vk];
  for (const auto& c : kChars)
    if (c.vk == vk) return static_cast<unsigned char>(shift ? c.shifted : c.plain);
  return -1;
}

}  // namespace ui::detail

using namespace ui::detail;

// The high byte is the shift state: 0x100 for Shift, 0x200 for the Ctrl that '\n' needs with
// Return; -1 when no key types the character.
SHORT WINAPI VkKeyScanA(CHAR ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (auto layout = Back().Layout()) return layout->key_of_char[c];
  // Lower-case letters come from the unshifted letter key, e.g. 'a' gives 0x41.
  if (c >= 'a' && c <= 'z') return static_cast<SHORT>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<SHORT>(0x100 | c);
  if (c == '\n') return static_cast<SHORT>(0x200 | VK_RETURN);
  for (const auto& k : kChars) {
    if (static_cast<unsigned char>(k.plain) == c) return k.vk;
    if (static_cast<unsigned char>(k.shifted) == c) return static_cast<SHORT>(0x100 | k.vk);
  }
  return -1;
}

UINT WINAPI MapVirtualKeyA(UINT code, UINT type) {
  switch (type) {
    case MAPVK_VK_TO_VSC: return ScanCodeOf(static_cast<BYTE>(code));
    case MAPVK_VSC_TO_VK:
    case MAPVK_VSC_TO_VK_EX:
      for (const auto& e : kScan)
        if (e.scan == code && !e.extended) {
          // Without _EX the side is folded away: scan 54 gives VK_SHIFT rather than VK_RSHIFT.
          if (type == MAPVK_VSC_TO_VK) return GenericOf(e.vk);
          return e.vk;
        }
      return 0;
    case MAPVK_VK_TO_CHAR: {
      if (code >= 'A' && code <= 'Z') return code;
      // The code < 256 test keeps the layout's tables from being indexed past their ends; a
      // negative entry answers 0.
      if (auto layout = Back().Layout(); layout && code < 256) return layout->plain[code] < 0 ? 0 : static_cast<UINT>(layout->plain[code]);
      for (const auto& k : kChars)
        if (k.vk == code) return static_cast<unsigned char>(k.plain);
      return 0;
    }
    default: return 0;
  }
}
