// The seven shared words, read through a mapping of our own (as a second process sees them).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qhtest {
std::array<std::uint32_t, 7> Words();
std::string WordsText();  // seven hexadecimal numbers, blank-separated
// Writes word `index` as another process of the user can.
void WriteWord(int index, std::uint32_t value);
}  // namespace qhtest
