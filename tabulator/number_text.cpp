#include "tabulator/number_text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace coltab {

namespace {

// Significant digits of the default text-stream format.
constexpr int significantDigits = 6;

// Scaled values closer than this to a half-integer go to the exact
// conversion. The scaled value is one product of two correctly rounded
// doubles, so below 10^6 it is off by less than 2.3e-10.
constexpr double tieMargin = 1e-9;

// 10^k for k = smallestPower ... 51, as the nearest doubles: enough to scale
// every float, from the smallest subnormal to the largest, to six digits.
constexpr int smallestPower = -34;
constexpr double powersOfTen[] = {
    1e-34, 1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20,
    1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,
    1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,
    1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,
    1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,
    1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51};

double scaleToSixDigits(float magnitude, int decimalExponent) {
  return static_cast<double>(magnitude) * powersOfTen[significantDigits - 1 - decimalExponent - smallestPower];
}

// e2 with 2^e2 <= magnitude < 2^(e2+1), for a finite non-zero magnitude.
int binaryExponent(float magnitude) {
  const auto bits = std::bit_cast<std::uint32_t>(magnitude);
  const int biased = static_cast<int>(bits >> 23);
  if (biased != 0) return biased - 127;
  return (31 - std::countl_zero(bits)) - 149;  // subnormal: the leading bit of the fraction
}

// The conversion defined to equal printf's %.6g, hence a text stream's output.
char* formatExactly(char* out, float value) {
  return std::to_chars(out, out + maxNumberText, value, std::chars_format::general, significantDigits).ptr;
}

// Exponent digits beyond this many cannot change whether a float is out of
// range; further digits only saturate the running value.
constexpr long exponentClamp = 1000000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal order of magnitude of a well-formed number (the power of ten of
// its leading non-zero digit), to tell an overflow from an underflow.
long decimalOrder(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  long integerDigits = 0;  // digits before the point, from the first non-zero one
  long leadingZeros = 0;   // zeros after the point before the first non-zero digit
  bool seenNonZero = false;
  for (; i < n && isDigit(text[i]); ++i) {
    if (text[i] != '0') seenNonZero = true;
    if (seenNonZero && integerDigits < exponentClamp) ++integerDigits;
  }
  if (i < n && text[i] == '.') {
    for (++i; i < n && isDigit(text[i]); ++i) {
      if (text[i] != '0') seenNonZero = true;
      if (!seenNonZero && leadingZeros < exponentClamp) ++leadingZeros;
    }
  }
  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < n && isDigit(text[i]); ++i) {
      if (exponent < exponentClamp) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (!seenNonZero) return 0;
  return integerDigits > 0 ? integerDigits - 1 + exponent : -(leadingZeros + 1) + exponent;
}

}  // namespace

ParsedNumber parseNumber(std::string_view token) {
  // The model's own texts of infinities and NaNs, as std::to_chars writes them.
  if (token == "inf" || token == "-inf") {
    const float infinity = std::numeric_limits<float>::infinity();
    return {NumberStatus::number, token == "inf" ? infinity : -infinity};
  }
  if (token == "nan" || token == "-nan") {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {NumberStatus::number, token == "nan" ? nan : -nan};
  }
  const char* first = token.data();
  const char* const last = token.data() + token.size();
  // std::from_chars takes no plus sign, and after the sign it also takes inf
  // and nan: require a digit or a point there. Otherwise its general form is
  // exactly the accepted one (an exponent without digits is not consumed, so
  // such a token does not end where from_chars stops).
  const bool negative = first != last && *first == '-';
  if (first != last && (*first == '+' || *first == '-')) ++first;
  if (first == last || !(isDigit(*first) || *first == '.')) return {NumberStatus::notNumber, 0.0f};
  if (negative) --first;
  float value = 0.0f;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ptr != last) return {NumberStatus::notNumber, 0.0f};
  if (result.ec == std::errc::result_out_of_range) {
    // Too small for the smallest subnormal: the nearest float is a zero.
    if (decimalOrder(token) < 0) return {NumberStatus::number, negative ? -0.0f : 0.0f};
    return {NumberStatus::outOfRange, 0.0f};
  }
  if (result.ec != std::errc()) return {NumberStatus::notNumber, 0.0f};
  return {NumberStatus::number, value};
}

char* formatNumber(char* out, float value) {
  if (!std::isfinite(value)) return formatExactly(out, value);
  char* const start = out;
  if (std::signbit(value)) *out++ = '-';
  const float magnitude = std::fabs(value);
  if (magnitude == 0.0f) {
    *out++ = '0';
    return out;
  }

  // Decimal exponent X of the value rounded to 6 digits, and its 6 digits
  // D = round(magnitude / 10^(X-5)), from scaled = magnitude * 10^(5-X). The
  // estimate of X from the binary exponent can be one off; the loop moves X
  // until scaled rounds to six digits, which also covers a rounding that
  // carries into a seventh digit (999999.5 and up).
  int exponent = binaryExponent(magnitude) * 78913 >> 18;  // floor(e2 * log10(2))
  double scaled = scaleToSixDigits(magnitude, exponent);
  for (;;) {
    // Exact ties and values too close to a rounding boundary for the
    // approximate y to decide: the exact conversion rounds them.
    if (std::fabs(scaled - std::floor(scaled) - 0.5) < tieMargin) return formatExactly(start, value);
    if (scaled >= 999999.5) {
      ++exponent;
    } else if (scaled < 99999.5) {
      --exponent;
    } else {
      break;
    }
    scaled = scaleToSixDigits(magnitude, exponent);
  }
  std::uint32_t digitValue = static_cast<std::uint32_t>(scaled + 0.5);
  char digits[significantDigits];
  for (int i = significantDigits - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + digitValue % 10);
    digitValue /= 10;
  }
  int kept = significantDigits;  // digits left after dropping trailing zeros
  while (kept > 1 && digits[kept - 1] == '0') --kept;

  if (exponent >= -4 && exponent < significantDigits) {
    // Fixed notation with 5 - X decimals, trailing zeros dropped.
    if (exponent >= 0) {
      for (int i = 0; i <= exponent; ++i) *out++ = digits[i];
      if (kept > exponent + 1) {
        *out++ = '.';
        for (int i = exponent + 1; i < kept; ++i) *out++ = digits[i];
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int i = -1; i > exponent; --i) *out++ = '0';
      for (int i = 0; i < kept; ++i) *out++ = digits[i];
    }
    return out;
  }
  // Exponent notation: one digit, the others after a point, then at least
  // two exponent digits (a float's decimal exponent never needs three).
  *out++ = digits[0];
  if (kept > 1) {
    *out++ = '.';
    for (int i = 1; i < kept; ++i) *out++ = digits[i];
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int exponentDigits = exponent < 0 ? -exponent : exponent;
  *out++ = static_cast<char>('0' + exponentDigits / 10);
  *out++ = static_cast<char>('0' + exponentDigits % 10);
  return out;
}

}  // namespace coltab
