// Number formatting of the free-format write: integers in plain decimal, reals
// in the shortest decimal or exponent form that reads back to the identical
// 4-byte float.
#pragma once

#include <string>

namespace pointsnow {

// Room formatReal and formatInteger may use at `first`: they write the text
// and may leave other bytes of this room changed beyond its end (the text is
// assembled in blocks of 8 and 16 bytes).
constexpr int maxNumberChars = 32;
// Longest text they write: "-0.000123456789" and "-1.1754944e-38" are
// among the longest reals, "-2147483648" the longest integer.
constexpr int longestNumberText = 15;

// Writes value at first and returns the end. [first, first + maxNumberChars) must be writable.
char* formatReal(char* first, float value);
char* formatInteger(char* first, int value);

void appendReal(std::string& text, float value);
std::string realText(float value);  // the text formatReal writes, for messages
void appendInteger(std::string& text, int value);

}  // namespace pointsnow
