// Names compared without regard to case, as the platform compares class, key, section and file
// names: ASCII letters fold to lower case, every other byte compares as it is.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

constexpr char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char FoldCaseUp(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// <0, 0 or >0 after folding each byte with `Fold`; bytes above 0x7F order after ASCII.
template <char (*Fold)(char)>
constexpr int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(Fold(a[i])), y = static_cast<unsigned char>(Fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// As lstrcmpiA answers.
constexpr int CompareNoCase(std::string_view a, std::string_view b) { return CompareFolded<FoldCase>(a, b); }

constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

constexpr bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

inline std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = FoldCase(c);
  return out;
}

// For maps and sets keyed by a name.
struct NoCaseLess {
  using is_transparent = void;
  constexpr bool operator()(std::string_view a, std::string_view b) const { return CompareNoCase(a, b) < 0; }
};

// The registry's order: names compared in upper case, so '_' sorts after the letters.
struct UpperCaseLess {
  using is_transparent = void;
  constexpr bool operator()(std::string_view a, std::string_view b) const {
    return CompareFolded<FoldCaseUp>(a, b) < 0;
  }
};

}  // namespace win32
