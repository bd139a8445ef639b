// Number formatting of the free-format write: integers in plain decimal, reals
// in the shortest decimal or exponent form that reads back to the identical
// 4-byte float.
#pragma once

#include <string>

namespace pointsnow {

// Longest text formatReal or formatInteger writes ("-1.1754944e-38" has 14).
constexpr int maxNumberChars = 24;

// Writes value at first and returns the end. [first, first + maxNumberChars) must be writable.
char* formatReal(char* first, float value);
char* formatInteger(char* first, int value);

void appendReal(std::string& text, float value);
void appendInteger(std::string& text, int value);

}  // namespace pointsnow
