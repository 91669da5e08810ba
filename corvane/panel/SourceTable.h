// The projector's input sources as the computer source button walks them: indexes 0 to 13 by
// the high hexadecimal digit of a "SOURCE?" value, seven of them with a "SOURCE" argument.
#pragma once

inline constexpr int kSourceCount = 7;  // indexes with an entry

// True when 1 <= n <= 13 and index n has an entry.
bool IsValidSource(int n);
// The next index with an entry after n, going round from 13 to 1.
int NextSource(int n);
// The "SOURCE" argument of index n (" 10" for 1), or null when it has none.
const char* SourceArgument(int n);
