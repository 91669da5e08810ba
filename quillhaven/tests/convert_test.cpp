// ConvertKeyCode with the United States layout: one table of text, capacity, result and codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillhaven/quillhaven.h"

namespace {

struct Case {
  const char* text;
  int capacity;
  int result;
  std::vector<int> codes;  // also the count
};

const Case kCases[] = {
    {"", 16, 0, {}},
    {"abc", 16, 0, {0x41, 0x42, 0x43}},
    {"A", 16, 0, {0x10, 0x41, 0x10}},
    {"+a", 16, 0, {0x10, 0x41, 0x10}},
    {"^c", 16, 0, {0x11, 0x43, 0x11}},
    {"%{F4}", 16, 0, {0x12, 0x73, 0x12}},
    {"+^%x", 16, 0, {0x10, 0x11, 0x12, 0x58, 0x12, 0x11, 0x10}},
    {"+(", 16, 0, {0x10, 0x10, 0x39, 0x10, 0x10}},  // "(" needs Shift of its own
    {"%", 16, 0, {0x12, 0x12}},                      // a modifier at the end: twice
    {"{TAB 3}", 16, 0, {0x09, 0x09, 0x09}},
    {"{tab}{Esc}{rtn}", 16, 0, {0x09, 0x1B, 0x0D}},  // names without regard to case
    {"{a 2}", 16, 0, {0x41, 0x41}},
    {"{A 2}", 16, 0, {0x10, 0x41, 0x41, 0x10}},
    {"{}}", 16, 0, {0x10, 0xDD, 0x10}},
    {"{} 2}", 16, 0, {0x10, 0xDD, 0xDD, 0x10}},
    {"{BREAK}{EQUAL}{F13}{F15}{NUMPAD9}", 16, 0, {0x11, 0x92, 0x7C, 0x7E, 0x69}},
    {"{TAB  2x}b", 16, 0, {0x09, 0x09, 0x42}},  // blanks before the count, text up to the "}" skipped
    {"x\xE9", 16, 0, {0x58, 0x10, 0xFF, 0x10}},  // a character without a key, as the layout answers
    // Errors keep the codes made before them.
    {"{ENTER}", 16, 2, {}},
    {"a{F1", 16, 1, {0x41}},
    {"{F1 0}", 16, 4, {}},
    {"{F1 -2}", 16, 4, {}},
    {"{F1 x}", 16, 4, {}},
    {"{TAB 2", 16, 1, {0x09, 0x09}},
    {"{}", 16, 1, {}},
    {"{ABCDEFGHIJKLMNOPQRSTUVWXYZ}", 16, 2, {}},  // longer than a name can be
    {"abc", 2, 5, {0x41, 0x42}},
    {"A", 2, 5, {0x10, 0x41}},
    {"{TAB 99999999999999999999}", 4, 5, {0x09, 0x09, 0x09, 0x09}},
    {"+a", 0, 5, {}},
    {"b+{F1 1}", 3, 5, {0x42, 0x10, 0x70}},  // full before the closing modifier
};

TEST(ConvertKeyCode, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\" capacity " + std::to_string(c.capacity));
    std::vector<int> codes(static_cast<size_t>(c.capacity) + 4, -1);
    int count = c.capacity;
    EXPECT_EQ(ConvertKeyCode(c.text, codes.data(), &count), c.result);
    ASSERT_EQ(count, static_cast<int>(c.codes.size()));
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + count), c.codes);
    EXPECT_EQ(std::vector<int>(codes.begin() + c.capacity, codes.end()), std::vector<int>(4, -1))
        << "written past the capacity";
  }
}

TEST(ConvertKeyCode, LongModifierRunEndsAtTheCapacity) {
  std::string text(200000, '+');
  std::vector<int> codes(100);
  int count = 100;
  EXPECT_EQ(ConvertKeyCode(text.c_str(), codes.data(), &count), 5);
  EXPECT_EQ(count, 100);
  std::string shifted(50, '+');
  shifted += 'a';
  count = 100;
  EXPECT_EQ(ConvertKeyCode(shifted.c_str(), codes.data(), &count), 5);  // 50 + 1 + 50 > 100
  count = 101;
  codes.resize(101);
  EXPECT_EQ(ConvertKeyCode(shifted.c_str(), codes.data(), &count), 0);
  EXPECT_EQ(count, 101);
}

}  // namespace
