#include "tools/common/number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "forcing/quantities.hpp"

namespace pointsnow::tools {

// The forcing file's value texts are the converter's: one spelling of a number.
std::string decimalText(double value, int decimals) { return forcing::decimalText(value, decimals); }

std::string significantText(double value, int digits) { return forcing::significantText(value, digits); }

double roundedAsPrinted(double value, int decimals) { return *parseDecimal(decimalText(value, decimals)); }

std::optional<double> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars accepts "inf" and "nan" and no leading '+'; the tools' inputs
  // are plain decimal numbers only.
  const std::size_t start = text[0] == '+' ? 1 : 0;
  if (start == 1 && text.size() > 1 && text[1] == '-') return std::nullopt;
  bool sawDigit = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      sawDigit = true;
    } else if (c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') {
      return std::nullopt;
    }
  }
  if (!sawDigit) return std::nullopt;
  double value = 0.0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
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
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

}  // namespace pointsnow::tools
