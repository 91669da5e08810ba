// ConvertKeyCode: key text to virtual-key codes. Plain characters take their key from the
// keyboard layout; "+", "^" and "%" wrap the next item in Shift, Ctrl or Alt; braces name a key
// (with a repeat count after a blank). The count is checked against the capacity before every
// single code.
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "quillhaven/quillhaven.h"
#include "ui/user32.h"

namespace quillhaven {
namespace {

struct Name {
  const char* name;
  int code;
};
// Compared without regard to case.
constexpr Name kNames[] = {
    {"F1", 0x70},       {"F2", 0x71},       {"F3", 0x72},       {"F4", 0x73},        {"F5", 0x74},
    {"F6", 0x75},       {"F7", 0x76},       {"F8", 0x77},       {"F9", 0x78},        {"F10", 0x79},
    {"F11", 0x7A},      {"F12", 0x7B},      {"F13", 0x7C},      {"F14", 0x7D},       {"F15", 0x7E},
    {"NUMPAD0", 0x60},  {"NUMPAD1", 0x61},  {"NUMPAD2", 0x62},  {"NUMPAD3", 0x63},   {"NUMPAD4", 0x64},
    {"NUMPAD5", 0x65},  {"NUMPAD6", 0x66},  {"NUMPAD7", 0x67},  {"NUMPAD8", 0x68},   {"NUMPAD9", 0x69},
    {"MULTIPLY", 0x6A}, {"ADD", 0x6B},      {"SUBTRACT", 0x6D}, {"DECIMAL", 0x6E},   {"DIVIDE", 0x6F},
    {"EQUAL", 0x92},    {"NUM", 0x90},      {"CAPS", 0x14},     {"ESC", 0x1B},       {"RTN", 0x0D},
    {"UP", 0x26},       {"DOWN", 0x28},     {"RIGHT", 0x27},    {"LEFT", 0x25},      {"PRTSC", 0x2C},
    {"DEL", 0x2E},      {"INS", 0x2D},      {"TAB", 0x09},      {"BREAK", 0x11},     {"CLS", 0x0C},
    {"BS", 0x08},       {"PGUP", 0x21},     {"PGDN", 0x22},     {"HOME", 0x24},      {"END", 0x23},
    {"SLOCK", 0x91},    {"HELP", 0x2F},
};
static_assert(sizeof kNames / sizeof kNames[0] == 52);

struct Key {
  int code = 0;
  bool shift = false;
};

// The layout's key for a character; only its Shift requirement counts. A character without a
// key comes back as the layout gives it (0xFF needing Shift).
Key LayoutKey(char c) {
  SHORT scan = VkKeyScanA(c);
  return Key{scan & 0xFF, ((scan >> 8) & 1) != 0};
}

bool LookUp(const char* name, size_t length, int* code) {
  for (const Name& n : kNames)
    if (std::strlen(n.name) == length && strncasecmp(n.name, name, length) == 0) {
      *code = n.code;
      return true;
    }
  return false;
}

class CKeyConverter {
 public:
  CKeyConverter(const char* text, int* codes, int capacity) : text_(text), codes_(codes), capacity_(capacity) {}

  int Run() {
    while (text_[pos_] != 0) {
      int r = Item();
      if (r != QH_OK) return r;
    }
    return QH_OK;
  }
  int count() const { return count_; }

 private:
  bool Emit(int code) {
    if (count_ >= capacity_) return false;
    codes_[count_++] = code;
    return true;
  }

  // One item: its modifiers (each wraps exactly one following item, which may itself be a
  // modifier with its item) and the key or brace group they wrap. Kept iterative so that a long
  // run of modifiers cannot exhaust the stack.
  int Item() {
    std::vector<int> open;
    for (;;) {
      char c = text_[pos_];
      int mod = c == '+' ? 0x10 : c == '^' ? 0x11 : c == '%' ? 0x12 : 0;
      if (!mod) break;
      if (!Emit(mod)) return QH_ERR_FULL;
      ++pos_;
      open.push_back(mod);
    }
    int r = Base();
    if (r != QH_OK) return r;
    for (auto it = open.rbegin(); it != open.rend(); ++it)
      if (!Emit(*it)) return QH_ERR_FULL;
    return QH_OK;
  }

  int Base() {
    char c = text_[pos_];
    if (c == 0) return QH_OK;  // end of text: the position stays there
    ++pos_;
    if (c != '{') {
      Key k = LayoutKey(c);
      return Keys(k, 1);
    }
    return Brace();
  }

  int Keys(const Key& k, long repeat) {
    if (k.shift && !Emit(0x10)) return QH_ERR_FULL;
    for (long i = 0; i < repeat; ++i)
      if (!Emit(k.code)) return QH_ERR_FULL;
    if (k.shift && !Emit(0x10)) return QH_ERR_FULL;
    return QH_OK;
  }

  int Brace() {
    Key key;
    bool known = false;
    if (text_[pos_] == '}') {  // "{}}": the brace character itself
      key = LayoutKey('}');
      known = true;
      ++pos_;
    }
    const size_t start = pos_;
    while (text_[pos_] != 0 && text_[pos_] != ' ' && text_[pos_] != '}') ++pos_;
    if (text_[pos_] == 0) return QH_ERR_NO_CLOSING_BRACE;
    const size_t length = pos_ - start;
    if (!known) {
      int code = 0;
      if (length <= QH_MAX_NAME && LookUp(text_ + start, length, &code)) {
        key = Key{code, false};
      } else if (length == 1) {
        key = LayoutKey(text_[start]);
      } else {
        return QH_ERR_UNKNOWN_NAME;
      }
    }
    long repeat = 1;
    if (text_[pos_] == ' ') {
      ++pos_;
      if (!Count(&repeat)) return QH_ERR_BAD_COUNT;
    }
    int r = Keys(key, repeat);
    if (r != QH_OK) return r;
    // Continue after the next "}".
    while (text_[pos_] != 0 && text_[pos_] != '}') ++pos_;
    if (text_[pos_] == 0) return QH_ERR_NO_CLOSING_BRACE;
    ++pos_;
    return QH_OK;
  }

  // The decimal number after the blank: leading blanks, an optional sign and digits, up to the
  // first other character. Zero, a negative number or no digits at all are refused. Large
  // numbers stop growing at LONG_MAX / 10 (the capacity ends the emission long before).
  bool Count(long* out) {
    while (text_[pos_] == ' ' || text_[pos_] == '\t') ++pos_;
    bool negative = false;
    if (text_[pos_] == '+' || text_[pos_] == '-') negative = text_[pos_++] == '-';
    long value = 0;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      if (value < LONG_MAX / 10) value = value * 10 + (text_[pos_] - '0');
      digits = true;
      ++pos_;
    }
    if (!digits || negative || value == 0) return false;
    *out = value;
    return true;
  }

  const char* text_;
  int* codes_;
  const int capacity_;
  size_t pos_ = 0;
  int count_ = 0;
};

}  // namespace
}  // namespace quillhaven

extern "C" int ConvertKeyCode(const char* text, int* codes, int* count) {
  if (!count) return QH_ERR_FULL;
  int capacity = *count;
  *count = 0;
  if (!text) return QH_OK;
  if (!codes || capacity < 0) capacity = 0;
  quillhaven::CKeyConverter converter(text, codes, capacity);
  int r = converter.Run();
  *count = converter.count();
  return r;
}
