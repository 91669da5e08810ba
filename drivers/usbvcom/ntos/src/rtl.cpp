// Run-time library: counted strings and the C runtime's wide printf as Windows defines it.
#include <string>

#include "internal.h"

// s must be non-null and zero-terminated.
size_t wcslen(const WCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Buffer points at source itself, not at a copy. Length is clamped to 0xFFFC so that
// MaximumLength, which adds room for the terminator, still fits a USHORT; "COM3" gives Length 8
// and MaximumLength 10.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  destination->Buffer = const_cast<PWSTR>(source);
  if (source == nullptr) {
    destination->Length = destination->MaximumLength = 0;
    return;
  }
  size_t bytes = wcslen(source) * sizeof(WCHAR);
  if (bytes > 0xFFFC) bytes = 0xFFFC;
  destination->Length = static_cast<USHORT>(bytes);
  destination->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
}

namespace {

enum class Size { kInt, kShort, kLong, kLongLong };

// A body at or over the width is appended unchanged. Otherwise padding goes before the body,
// unless left is set, which pads with spaces after it whatever pad is. Zero padding goes after a
// leading minus, so "-42" at width 6 gives "-00042".
void AppendPadded(std::u16string& out, const std::u16string& body, size_t width, bool left,
                  char16_t pad) {
  if (body.size() >= width) {
    out += body;
    return;
  }
  std::u16string fill(width - body.size(), pad);
  if (left) {
    out += body;
    out += std::u16string(width - body.size(), u' ');
  } else if (pad == u'0' && !body.empty() && body[0] == u'-') {
    out += u'-';
    out += fill;
    out += body.substr(1);
  } else {
    out += fill;
    out += body;
  }
}

// The do-while yields "0" for zero; 255 in base 16 with upper gives "FF".
std::u16string Digits(unsigned long long v, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string d;
  do {
    d.insert(d.begin(), static_cast<char16_t>(set[v % base]));
    v /= base;
  } while (v != 0);
  return d;
}

}  // namespace

// Handles the flags '-' and '0', a decimal width, the size prefixes h, l, ll and I64, and the
// conversions %, c, s, S, d, i, u, x and X, building the whole output before any of it is copied
// out.
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  std::u16string out;
  for (const WCHAR* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    ++p;
    bool left = false;
    char16_t pad = u' ';
    // The flags may repeat in any order; "%-05d" both left-aligns and records zero padding, but
    // left alignment always pads with spaces.
    for (;; ++p) {
      if (*p == u'-') left = true;
      else if (*p == u'0') pad = u'0';
      else break;
    }
    size_t width = 0;
    while (*p >= u'0' && *p <= u'9') width = width * 10 + static_cast<size_t>(*p++ - u'0');
    Size size = Size::kInt;
    bool narrow = false, wide = false;
    if (*p == u'h') {
      size = Size::kShort;
      narrow = true;
      ++p;
    } else if (*p == u'l') {
      wide = true;
      size = Size::kLong;
      ++p;
      if (*p == u'l') {
        size = Size::kLongLong;
        ++p;
      }
    } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      size = Size::kLongLong;
      p += 3;
    }
    // A format that ends inside a conversion stops the output there, dropping the partial
    // specifier.
    if (*p == 0) break;
    switch (*p) {
      case u'%':
        out += u'%';
        break;
      case u'c': {
        int c = va_arg(args, int);
        AppendPadded(out, std::u16string(1, static_cast<char16_t>(c)), width, left, u' ');
        break;
      }
      case u's':
      case u'S': {
        // In the wide printf, %s is a wide string and %S a narrow one; h and l force either.
        bool is_narrow = narrow || (*p == u'S' && !wide);
        std::u16string text;
        if (is_narrow) {
          const char* s = va_arg(args, const char*);
          if (s == nullptr) s = "(null)";
          // Narrow characters are widened byte by byte, each byte becoming the character with the
          // same value.
          for (; *s; ++s) text += static_cast<char16_t>(static_cast<unsigned char>(*s));
        } else {
          const WCHAR* s = va_arg(args, const WCHAR*);
          text = s != nullptr ? std::u16string(s) : std::u16string(u"(null)");
        }
        AppendPadded(out, text, width, left, u' ');
        break;
      }
      case u'd':
      case u'i': {
        long long v = size == Size::kLongLong ? va_arg(args, long long)
                                               : static_cast<long long>(va_arg(args, int));
        // With h the value is cut to a short, so 70000 prints as 4464.
        if (size == Size::kShort) v = static_cast<short>(v);
        // Sign appended, not prepended: GCC 12 at -O3 reports a false overlap for u"-" + string.
        std::u16string body = v < 0 ? u"-" : u"";
        // Negating through unsigned keeps the lowest long long value exact.
        body += v < 0 ? Digits(0ULL - static_cast<unsigned long long>(v), 10, false)
                      : Digits(static_cast<unsigned long long>(v), 10, false);
        AppendPadded(out, body, width, left, left ? u' ' : pad);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        unsigned long long v = size == Size::kLongLong ? va_arg(args, unsigned long long)
                                                        : va_arg(args, unsigned int);
        if (size == Size::kShort) v = static_cast<unsigned short>(v);
        std::u16string body = Digits(v, *p == u'u' ? 10 : 16, *p == u'X');
        AppendPadded(out, body, width, left, left ? u' ' : pad);
        break;
      }
      default:
        // An unknown conversion is copied as it stands.
        out += u'%';
        out += *p;
        break;
    }
  }
  // With no buffer, the result is 0 for empty output and -1 otherwise.
  if (buffer == nullptr || count == 0) return out.empty() ? 0 : -1;
  // At most count characters are copied, and the terminator is written only when there is room.
  // With count 4: "abc" returns 3 and is terminated, "abcd" returns 4 without a terminator, and
  // "abcdef" writes "abcd" and returns -1.
  size_t n = out.size() < count ? out.size() : count;
  std::memcpy(buffer, out.data(), n * sizeof(WCHAR));
  if (out.size() < count) {
    buffer[n] = 0;
    return static_cast<int>(n);
  }
  return out.size() == count ? static_cast<int>(count) : -1;
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return n;
}
