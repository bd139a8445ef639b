// Number text of the table: reading one number of the model output as a
// 4-byte float, and writing a float the way a C++ text stream does.
#pragma once

#include <string_view>

namespace coltab {

// Longest text formatNumber writes ("-1.17549e-38" is 12 characters).
inline constexpr int maxNumberText = 16;

enum class NumberStatus {
  number,      // the token is a number; value holds it
  notNumber,   // the token is not in the accepted form
  outOfRange,  // the token is a number too large in magnitude for a 4-byte float
};

struct ParsedNumber {
  NumberStatus status = NumberStatus::notNumber;
  float value = 0.0f;
};

// Reads a whole token as a 4-byte float. The accepted form is the
// locale-independent one: an optional sign, digits with an optional decimal
// point (at least one digit), an optional exponent of E or e, an optional
// sign and digits; and the four texts the model writes for values that are
// not finite, "inf", "-inf", "nan" and "-nan" (the refreezing depth is
// infinite in a run whose snow holds no liquid water), which are written back
// as they are. Nothing else is a number (no "Inf", "infinity", "nan(...)",
// hexadecimal or trailing characters). The value is the nearest float; a
// number too small for the smallest subnormal float reads as a zero of its
// sign.
ParsedNumber parseNumber(std::string_view token);

// Writes `value` as `std::ostream << value` does with default flags in the
// classic locale (6 significant digits, exponent notation for a decimal
// exponent below -4 or at least 6, trailing zeros dropped) and returns the end
// of the text. `out` must have room for maxNumberText characters.
char* formatNumber(char* out, float value);

}  // namespace coltab
