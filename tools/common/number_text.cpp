#include "tools/common/number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "support/number_grammar.hpp"

namespace pointsnow::tools {

namespace {

// Removes trailing zeros of a fraction and a bare trailing point; "-0" becomes "0".
void trimFraction(std::string& text) {
  if (text.find('.') != std::string::npos && text.find_first_of("eE") == std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
}

}  // namespace

std::string decimalText(double value, int decimals) {
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  trimFraction(text);
  return text;
}

std::string significantText(double value, int digits) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  std::string text(buffer, result.ptr);
  if (text == "-0") text = "0";
  return text;
}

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
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

}  // namespace pointsnow::tools
