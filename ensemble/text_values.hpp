// Numbers and texts of the members and observation files: reals read as the
// model's input files read them, and a found text as messages show it.
#pragma once

#include <string>
#include <string_view>

namespace pointsnow::ensemble {

// Converts `text` (a leading '+' and a D exponent allowed, as in the input
// files) to the nearest 4-byte float. Empty when it converts, else what was
// expected ("expected a real number").
std::string convertReal(std::string_view text, float& value);
// The same to the nearest double.
std::string convertReal(std::string_view text, double& value);
// A whole number within the range of a 4-byte integer.
std::string convertInteger(std::string_view text, int& value);

// `found "text"`, the text quoted as every message quotes input (quotedText).
std::string foundText(std::string_view text);

// The whole content of a file; an InputError "cannot open the <role> ..." or
// "<file>: cannot read the file: ..." when it cannot be read.
std::string readWholeFile(const std::string& fileName, std::string_view role);

}  // namespace pointsnow::ensemble
