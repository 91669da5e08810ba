// Virtual keys of an XKB layout. Keys that type no character (function keys, modifiers, the
// keypad, navigation) come from the keysym table. The character keys follow the layout the way
// the platform's own layouts do: the number row is always the digits, a key is the Latin letter
// it types, punctuation the United States key of its character; what is left (umlauts, dead
// keys) takes the United States key at its place, or a free OEM key. A group without Latin
// letters (Cyrillic, Greek) has the keys of the first group that has them, else those of the
// United States places, so Ctrl+W stays on the W key.
#include "x11_keymap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstring>
#include <string>

#include "ui/user32.h"

namespace ui::x11 {
namespace {

// The United States keys by XKB key name (the key's place on the keyboard).
struct Place {
  const char* name;
  BYTE vk;
};
constexpr Place kPlaces[] = {
    {"TLDE", VK_OEM_3},  {"AE01", '1'},          {"AE02", '2'},          {"AE03", '3'},
    {"AE04", '4'},       {"AE05", '5'},          {"AE06", '6'},          {"AE07", '7'},
    {"AE08", '8'},       {"AE09", '9'},          {"AE10", '0'},          {"AE11", VK_OEM_MINUS},
    {"AE12", VK_OEM_PLUS}, {"AD01", 'Q'},        {"AD02", 'W'},          {"AD03", 'E'},
    {"AD04", 'R'},       {"AD05", 'T'},          {"AD06", 'Y'},          {"AD07", 'U'},
    {"AD08", 'I'},       {"AD09", 'O'},          {"AD10", 'P'},          {"AD11", VK_OEM_4},
    {"AD12", VK_OEM_6},  {"AC01", 'A'},          {"AC02", 'S'},          {"AC03", 'D'},
    {"AC04", 'F'},       {"AC05", 'G'},          {"AC06", 'H'},          {"AC07", 'J'},
    {"AC08", 'K'},       {"AC09", 'L'},          {"AC10", VK_OEM_1},     {"AC11", VK_OEM_7},
    {"BKSL", VK_OEM_5},  {"AB01", 'Z'},          {"AB02", 'X'},          {"AB03", 'C'},
    {"AB04", 'V'},       {"AB05", 'B'},          {"AB06", 'N'},          {"AB07", 'M'},
    {"AB08", VK_OEM_COMMA}, {"AB09", VK_OEM_PERIOD}, {"AB10", VK_OEM_2}, {"LSGT", VK_OEM_102},
};

// Punctuation of the United States keys, by character.
struct Punct {
  unsigned long sym;
  BYTE vk;
};
constexpr Punct kPunct[] = {
    {XK_semicolon, VK_OEM_1}, {XK_equal, VK_OEM_PLUS},   {XK_plus, VK_OEM_PLUS},   {XK_comma, VK_OEM_COMMA},
    {XK_minus, VK_OEM_MINUS}, {XK_period, VK_OEM_PERIOD}, {XK_slash, VK_OEM_2},    {XK_grave, VK_OEM_3},
    {XK_bracketleft, VK_OEM_4}, {XK_backslash, VK_OEM_5}, {XK_bracketright, VK_OEM_6}, {XK_apostrophe, VK_OEM_7},
    {XK_less, VK_OEM_102},
};

constexpr BYTE kSpareOem[] = {VK_OEM_1, VK_OEM_PLUS, VK_OEM_COMMA, VK_OEM_MINUS, VK_OEM_PERIOD, VK_OEM_2,
                              VK_OEM_3, VK_OEM_4,    VK_OEM_5,     VK_OEM_6,     VK_OEM_7,      VK_OEM_8,
                              VK_OEM_102};

bool IsLatin1Char(unsigned long sym) { return (sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF); }
bool IsLetter(unsigned long sym) { return (sym >= XK_a && sym <= XK_z) || (sym >= XK_A && sym <= XK_Z); }

}  // namespace

int KeyMap::ActiveGroup(Display* dpy) {
  XkbStateRec state{};
  if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return 0;
  return state.group & 3;
}

void KeyMap::Load(Display* dpy) {
  keys_ = {};
  groups_ = 1;
  std::fill(std::begin(modmap_), std::end(modmap_), 0);
  level3_mask_ = 0;
  XkbDescPtr xkb = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  if (!xkb || !xkb->map) {
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    return;
  }
  XkbGetNames(dpy, XkbKeyNamesMask, xkb);
  for (int k = xkb->min_key_code; k <= xkb->max_key_code && k < 256; ++k) {
    if (xkb->map->modmap) modmap_[k] = xkb->map->modmap[k];
    for (int g = 0; g < XkbKeyNumGroups(xkb, k); ++g)
      for (int l = 0; l < XkbKeyGroupWidth(xkb, k, g); ++l)
        if (XkbKeySymEntry(xkb, k, l, g) == XK_ISO_Level3_Shift) level3_mask_ |= modmap_[k];
  }
  const unsigned mods[4] = {0, ShiftMask, level3_mask_, ShiftMask | level3_mask_};
  int min = xkb->min_key_code, max = xkb->max_key_code;
  for (int k = min; k <= max && k < 256; ++k) groups_ = std::max(groups_, static_cast<int>(XkbKeyNumGroups(xkb, k)));
  groups_ = std::min(groups_, kGroups);
  auto name_of = [&](int k) {
    if (!xkb->names || !xkb->names->keys) return std::string();
    return std::string(xkb->names->keys[k].name, strnlen(xkb->names->keys[k].name, XkbKeyNameLength));
  };

  for (int g = 0; g < groups_; ++g) {
    auto& keys = keys_[g];
    for (int k = min; k <= max && k < 256; ++k) {
      for (int l = 0; l < 4; ++l) {
        if (l >= 2 && !level3_mask_) break;
        unsigned int consumed = 0;
        KeySym sym = NoSymbol;
        if (XkbTranslateKeyCode(xkb, static_cast<KeyCode>(k), XkbBuildCoreState(mods[l], g), &consumed, &sym))
          keys[k].sym[l] = sym;
      }
    }
  }
  // Which group's letters the keys of each group are named after.
  auto latin = [&](int g) {
    int n = 0;
    for (int k = min; k <= max && k < 256; ++k) n += IsLetter(keys_[g][k].sym[0]) ? 1 : 0;
    return n >= 10;
  };
  int first_latin = -1;
  for (int g = 0; g < groups_ && first_latin < 0; ++g)
    if (latin(g)) first_latin = g;

  for (int g = 0; g < groups_; ++g) {
    auto& keys = keys_[g];
    const int named = latin(g) ? g : first_latin;
    bool taken[256] = {};
    auto give = [&](int k, BYTE vk) {
      keys[k].vk = VirtualKey{vk, k - 8 >= 1 && k - 8 <= 0x58 ? static_cast<UINT>(k - 8) : 0, false};
      taken[vk] = true;
    };
    std::vector<int> character_keys;
    for (int k = min; k <= max && k < 256; ++k) {
      unsigned long sym = keys[k].sym[0];
      if (sym >= XK_KP_Space && sym <= XK_KP_Delete) {
        keys[k].kp_digit = keys[k].sym[1];
      }
      if (sym != XK_space && !IsLatin1Char(sym) && VirtualKeyOf(sym).vk) {
        keys[k].vk = VirtualKeyOf(sym);  // no character: the keysym says which key
      } else if (sym != NoSymbol || !name_of(k).empty()) {
        if (sym == XK_space) keys[k].vk = VirtualKey{VK_SPACE, 0, false};
        else character_keys.push_back(k);
      }
    }
    // The number row, the letters, the punctuation, the places, then any free OEM key.
    std::vector<int> left;
    for (int k : character_keys) {
      std::string name = name_of(k);
      if (name.size() == 4 && name.compare(0, 2, "AE") == 0 && name[2] >= '0' && name[3] >= '0') {
        int n = (name[2] - '0') * 10 + (name[3] - '0');
        if (n >= 1 && n <= 10) {
          give(k, static_cast<BYTE>(n == 10 ? '0' : '0' + n));
          continue;
        }
      }
      left.push_back(k);
    }
    std::vector<int> rest;
    for (int k : left) {
      unsigned long sym = named >= 0 ? keys_[named][k].sym[0] : NoSymbol;
      if (IsLetter(sym)) {
        BYTE vk = static_cast<BYTE>(sym >= XK_a ? 'A' + (sym - XK_a) : 'A' + (sym - XK_A));
        if (!taken[vk]) {
          give(k, vk);
          continue;
        }
      }
      rest.push_back(k);
    }
    left.swap(rest);
    rest.clear();
    for (int k : left) {
      unsigned long sym = named >= 0 ? keys_[named][k].sym[0] : NoSymbol;
      BYTE vk = 0;
      for (const Punct& p : kPunct)
        if (p.sym == sym) vk = p.vk;
      if (vk && !taken[vk]) give(k, vk);
      else rest.push_back(k);
    }
    left.swap(rest);
    rest.clear();
    for (int k : left) {
      std::string name = name_of(k);
      BYTE vk = 0;
      for (const Place& p : kPlaces)
        if (name == p.name) vk = p.vk;
      if (vk && !taken[vk]) give(k, vk);
      else if (keys[k].sym[0] != NoSymbol) rest.push_back(k);
    }
    for (int k : rest)
      for (BYTE vk : kSpareOem)
        if (!taken[vk]) {
          give(k, vk);
          break;
        }
  }
  XkbFreeKeyboard(xkb, 0, True);
}

unsigned KeyMap::ModifierOf(unsigned long keysym) const {
  unsigned mask = 0;
  for (int g = 0; g < groups_; ++g)
    for (int k = 8; k < 256; ++k)
      if (keys_[g][k].sym[0] == keysym || keys_[g][k].sym[1] == keysym) mask |= modmap_[k];
  return mask;
}

VirtualKey KeyMap::KeyOf(int keycode, int group, bool numlock) const {
  if (keycode < 0 || keycode > 255) return {};
  const Key& key = keys_[std::min(std::max(group, 0), groups_ - 1)][keycode];
  if (numlock && key.kp_digit) {
    VirtualKey digit = VirtualKeyOf(key.kp_digit);
    if (digit.vk) return digit;
  }
  return key.vk;
}

std::vector<int> KeyMap::KeycodesOf(BYTE vk, int group) const {
  std::vector<int> out;
  const auto& keys = keys_[std::min(std::max(group, 0), groups_ - 1)];
  for (int k = 0; k < 256; ++k)
    if (keys[k].vk.vk == vk) out.push_back(k);
  return out;
}

bool KeyMap::TypingOf(unsigned char c, int group, Typing* out) const {
  const auto& keys = keys_[std::min(std::max(group, 0), groups_ - 1)];
  for (int l = 0; l < 4; ++l)
    for (int k = 8; k < 256; ++k)
      if (keys[k].sym[l] == c && keys[k].vk.vk) {
        *out = Typing{k, (l & 1) != 0, l >= 2};
        return true;
      }
  return false;
}

std::shared_ptr<const KeyboardLayout> KeyMap::Layout(int group) const {
  auto layout = std::make_shared<KeyboardLayout>();
  std::fill(std::begin(layout->key_of_char), std::end(layout->key_of_char), SHORT{-1});
  std::fill(std::begin(layout->plain), std::end(layout->plain), short{-1});
  std::fill(std::begin(layout->shifted), std::end(layout->shifted), short{-1});
  const auto& keys = keys_[std::min(std::max(group, 0), groups_ - 1)];
  // Characters of control keys, as on every layout.
  const struct {
    unsigned char c;
    BYTE vk;
    SHORT how;
  } control[] = {{'\t', VK_TAB, 0}, {'\r', VK_RETURN, 0}, {'\n', VK_RETURN, 2}, {'\b', VK_BACK, 0}, {0x1B, VK_ESCAPE, 0}};
  for (const auto& c : control) {
    layout->key_of_char[c.c] = static_cast<SHORT>((c.how << 8) | c.vk);
    if (c.c != '\n') layout->plain[c.vk] = layout->shifted[c.vk] = c.c;
  }
  for (int c = 0x20; c < 256; ++c) {
    Typing t;
    if (!IsLatin1Char(static_cast<unsigned long>(c)) || !TypingOf(static_cast<unsigned char>(c), group, &t)) continue;
    SHORT how = static_cast<SHORT>((t.shift ? 1 : 0) | (t.level3 ? 6 : 0));  // AltGr is Ctrl+Alt
    layout->key_of_char[c] = static_cast<SHORT>((how << 8) | keys[t.keycode].vk.vk);
  }
  for (int k = 8; k < 256; ++k) {
    BYTE vk = keys[k].vk.vk;
    if (!vk || layout->plain[vk] >= 0) continue;
    if (IsLatin1Char(keys[k].sym[0])) layout->plain[vk] = static_cast<short>(keys[k].sym[0]);
    if (IsLatin1Char(keys[k].sym[1])) layout->shifted[vk] = static_cast<short>(keys[k].sym[1]);
  }
  return layout;
}

}  // namespace ui::x11
