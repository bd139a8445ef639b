#include "tools/common/number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "forcing/quantities.hpp"
#include "support/number_grammar.hpp"

namespace pointsnow::tools {

// The forcing file's value texts are the converter's: one spelling of a number.
std::string decimalText(double value, int decimals) { return forcing::decimalText(value, decimals); }

std::string significantText(double value, int digits) { return forcing::significantText(value, digits); }

// The value must be finite: parseDecimal gives nothing for the text of an infinity or NaN, and the
// result is dereferenced unchecked.
double roundedAsPrinted(double value, int decimals) { return *parseDecimal(decimalText(value, decimals)); }

std::optional<double> parseDecimal(std::string_view text) {
  // The grammar of the model's readers: a leading '+', D exponents ("4.5d0"),
  // finite values within the range of a double; nothing else.
  double value = 0.0;
  if (!convertReal(text, value).empty()) return std::nullopt;
  return value;
}

std::optional<long> parseInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::size_t start = text[0] == '+' ? 1 : 0;
  if (start == 1 && text.size() > 1 && text[1] == '-') return std::nullopt;
  long value = 0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  auto result = std::from_chars(first, last, value);
  // "12.0" fails on its leftover ".0", and a number too large for long fails on the error code.
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

}  // namespace pointsnow::tools
