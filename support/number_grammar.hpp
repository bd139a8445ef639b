// The one grammar of a number in the user's text, whichever door it comes
// through: a value of a parameter, site or forcing file, a cell of a members
// file, an observation, a value of a state file, a value given in Python.
//
// A real is [+|-]digits[.digits][(e|E|d|D)[+|-]digits] (also .digits, and the
// forms std::from_chars reads); a leading '+' is allowed, a sign after it is
// not ("+-1"); D and d mark the exponent like E. It converts to the nearest
// 4-byte float (or double), and one beyond the range, or not finite ("nan",
// "inf"), is refused. An integer is [+|-]digits within the range of a 4-byte
// integer. The text is taken whole: no blanks around it.
#pragma once

#include <string>
#include <string_view>

namespace pointsnow {

// Empty when `text` converts (then `value` holds it); else what was expected,
// for a message: "expected a real number", "expected a real number within the
// range of a 4-byte real", "expected a finite real number".
std::string convertReal(std::string_view text, float& value);
// The same to the nearest double ("... within the range of an 8-byte real").
std::string convertReal(std::string_view text, double& value);
// "expected an integer", "expected an integer within the range of a 4-byte integer".
std::string convertInteger(std::string_view text, int& value);

// `found "text"`, the text quoted as every message quotes input (quotedText).
std::string foundText(std::string_view text);

}  // namespace pointsnow
