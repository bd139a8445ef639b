// Locale-independent number text for the tools' output files: the same value
// always gives the same characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pointsnow::tools {

// The value rounded to `decimals` places, trailing zeros and a trailing
// decimal point dropped, never "-0" ("12.5", "0", "-3.25").
std::string decimalText(double value, int decimals);

// The value with at most `digits` significant digits, in the shorter of fixed
// and exponent notation, like printf's %g ("9.9e-05", "0.00125", "0").
std::string significantText(double value, int digits);

// The double that `decimalText(value, decimals)` denotes: what a reader of
// the printed file gets back.
double roundedAsPrinted(double value, int decimals);

// A whole decimal number of the text by the number grammar of the model's
// readers (support/number_grammar.hpp: a sign, digits, a point, an exponent
// with e, E, d or D, "4.5d0" as the input files write it); nothing for any
// other text, including "nan", "inf" and a value beyond the range of a double.
std::optional<double> parseDecimal(std::string_view text);

// An integer of the text (optional sign and digits only).
std::optional<long> parseInteger(std::string_view text);

}  // namespace pointsnow::tools
