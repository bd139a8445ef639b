// Reals are written as std::to_chars(first, last, value) writes them: the
// shortest decimal that reads back to the identical float (the closest such
// decimal, ties to an even last digit), in fixed notation unless exponent
// notation is shorter. The shortest decimal is found by the Schubfach
// algorithm (R. Giulietti, "The Schubfach way to render doubles", 2020) in
// its single-precision form, which needs one 64-bit power of ten per decimal
// exponent; the layout follows the length rule of the standard's shortest
// form. Every one of the 2^32 bit patterns gives the text std::to_chars
// gives; the test of this file compares them on a sweep of bit patterns.
#include "model/common/number_format.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace pointsnow {

namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr int precision = 24;               // significand bits of a float, the hidden one included
constexpr int qMin = -149;                  // binary exponent of the least significand bit of a subnormal
constexpr std::uint32_t cMin = 1u << 23;    // smallest significand of a normal float
constexpr int kMin = -45;                   // decimal exponents of the table, kMin to kMin + 76
constexpr std::uint32_t biasedMax = 0xFFu;  // biased exponent of infinities and NaNs

// The upper 63 bits of 10^-k scaled to [2^125, 2^126), plus one, for k = -45 to 31.
constexpr std::array<std::uint64_t, 77> powersOfTen{
    0x59aedfc10d7279c5, 0x47bf19673df52e37, 0x72cb5bd86321e38c,  // k = -45
    0x5bd5e313828182d6, 0x4977e8dc68679bdf, 0x758ca7c70d7292fe,  // k = -42
    0x5e0a1fd271287598, 0x4b3b4ca85a86c47a, 0x785ee10d5da46d90,  // k = -39
    0x604be73de4838ad9, 0x4d0985cb1d3608ae, 0x7b426fab61f00de3,  // k = -36
    0x629b8c891b267182, 0x4ee2d6d415b85ace, 0x7e37be2022c0914b,  // k = -33
    0x64f964e68233a76f, 0x50c783eb9b5c85f2, 0x409f9cbc7c4a04c2,  // k = -30
    0x6765c793fa10079d, 0x52b7d2dcc80cd2e4, 0x422ca8b0a00a4250,  // k = -27
    0x69e10de76676d080, 0x54b40b1f852bda00, 0x43c33c1937564800,  // k = -24
    0x6c6b935b8bbd4000, 0x56bc75e2d6310000, 0x4563918244f40000,  // k = -21
    0x6f05b59d3b200000, 0x58d15e1762800000, 0x470de4df82000000,  // k = -18
    0x71afd498d0000000, 0x5af3107a40000000, 0x48c2739500000000,  // k = -15
    0x746a528800000000, 0x5d21dba000000000, 0x4a817c8000000000,  // k = -12
    0x7735940000000000, 0x5f5e100000000000, 0x4c4b400000000000,  // k = -9
    0x7a12000000000000, 0x61a8000000000000, 0x4e20000000000000,  // k = -6
    0x7d00000000000000, 0x6400000000000000, 0x5000000000000000,  // k = -3
    0x4000000000000000, 0x6666666666666666, 0x51eb851eb851eb85,  // k = 0
    0x4189374bc6a7ef9d, 0x68db8bac710cb295, 0x53e2d6238da3c211,  // k = 3
    0x431bde82d7b634da, 0x6b5fca6af2bd215e, 0x55e63b88c230e77e,  // k = 6
    0x44b82fa09b5a52cb, 0x6df37f675ef6eadf, 0x57f5ff85e592557f,  // k = 9
    0x465e6604b7a84465, 0x709709a125da0709, 0x5a126e1a84ae6c07,  // k = 12
    0x480ebe7b9d58566c, 0x734aca5f6226f0ad, 0x5c3bd5191b525a24,  // k = 15
    0x49c97747490eae83, 0x760f253edb4ab0d2, 0x5e72843249088d75,  // k = 18
    0x4b8ed0283a6d3df7, 0x78e480405d7b9658, 0x60b6cd004ac94513,  // k = 21
    0x4d5f0a66a23a9da9, 0x7bcb43d769f762a8, 0x63090312bb2c4eed,  // k = 24
    0x4f3a68dbc8f03f24, 0x7ec3daf941806506, 0x65697bfa9acd1d9f,  // k = 27
    0x51212ffbaf0a7e18, 0x40e7599625a1fe7a,                      // k = 30
};

// floor(e log10 2), floor(log10(3/4 2^e)) and floor(e log2 10) for the exponents of a float.
constexpr int floorLog10Pow2(int e) { return static_cast<int>((static_cast<std::int64_t>(e) * 661971961083) >> 41); }
constexpr int floorLog10ThreeQuartersPow2(int e) {
  return static_cast<int>((static_cast<std::int64_t>(e) * 661971961083 - 274743187321) >> 41);
}
constexpr int floorLog2Pow10(int e) { return static_cast<int>((static_cast<std::int64_t>(e) * 913124641741) >> 38); }

// What the digit search takes from a binary exponent q: the decimal exponent
// k of the first guess, the scaling h and the power of ten g. A lower
// neighbour that is closer (a power of two above the smallest normal float)
// shifts k.
struct ExponentTerms {
  std::uint64_t g;
  int k;
  int h;
};

constexpr ExponentTerms exponentTerms(int q, bool closerLowerNeighbour) {
  const int k = closerLowerNeighbour ? floorLog10ThreeQuartersPow2(q) : floorLog10Pow2(q);
  return {powersOfTen[static_cast<std::size_t>(k - kMin)] + 1, k, q + floorLog2Pow10(-k) + 33};
}

// Binary exponent of the least significand bit for a biased exponent (the
// subnormals share the smallest normal exponent's).
constexpr int binaryExponent(std::uint32_t biased) { return (biased == 0 ? 1 : static_cast<int>(biased)) + qMin - 1; }

// The terms of every biased exponent of a finite float, computed by the compiler.
constexpr std::array<ExponentTerms, biasedMax> exponentTable = [] {
  std::array<ExponentTerms, biasedMax> table{};
  for (std::uint32_t biased = 0; biased < biasedMax; ++biased)
    table[biased] = exponentTerms(binaryExponent(biased), false);
  return table;
}();

// The product g * cp scaled down by 2^95, rounded to odd.
std::uint64_t roundToOdd(std::uint64_t g, std::uint64_t cp) {
  const auto high = static_cast<std::uint64_t>((static_cast<Uint128>(g) * cp) >> 64);
  return (high >> 31) | (((high & 0xFFFFFFFFu) + 0xFFFFFFFFu) >> 32);
}

// A finite nonzero magnitude as digits * 10^exponent (digits below 2^32).
struct Decimal {
  std::uint32_t digits;
  int exponent;
};

// Chooses a when `which`, b otherwise, without a jump (the choice follows
// the digits of the value, which no branch predictor learns).
std::uint64_t choose(bool which, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t mask = 0 - static_cast<std::uint64_t>(which);
  return (a & mask) | (b & ~mask);
}

// The shortest decimal in the rounding interval of a finite nonzero
// magnitude, the closest one when there are several.
Decimal shortestDecimal(std::uint32_t magnitude) {
  const std::uint32_t t = magnitude & (cMin - 1);
  const std::uint32_t biased = magnitude >> (precision - 1);
  const std::uint32_t c = biased == 0 ? t : cMin | t;
  const std::uint64_t out = c & 1u;  // an odd significand excludes the interval's ends
  const std::uint64_t cb = static_cast<std::uint64_t>(c) << 2;
  const std::uint64_t cbr = cb + 2;
  std::uint64_t cbl = cb - 2;
  ExponentTerms e = exponentTable[biased];
  if (c == cMin && biased > 1) {
    // The lower neighbour of a power of two is half as far away.
    cbl = cb - 1;
    e = exponentTerms(binaryExponent(biased), true);
  }

  const std::uint64_t vb = roundToOdd(e.g, cb << e.h);
  const std::uint64_t vbl = roundToOdd(e.g, cbl << e.h);
  const std::uint64_t vbr = roundToOdd(e.g, cbr << e.h);

  const std::uint64_t s = vb >> 2;
  // One digit fewer, if a multiple of ten lies in the interval. (The original
  // algorithm tries this from three digits on; its subnormals keep at least
  // two digits, the shortest form does not.)
  const std::uint64_t tenth = (s * 1717986919) >> 34;  // s / 10
  const std::uint64_t sp10 = 10 * tenth;
  const std::uint64_t tp10 = sp10 + 10;
  const bool upin = vbl + out <= sp10 << 2;
  const bool wpin = (tp10 << 2) + out <= vbr;
  const bool tens = s >= 10 && upin != wpin;
  // Otherwise s or s + 1: the one in the interval, or the closer of the two,
  // the even one on a tie.
  const std::uint64_t up = s + 1;
  const bool uin = vbl + out <= s << 2;
  const bool win = (up << 2) + out <= vbr;
  const auto cmp = static_cast<std::int64_t>(vb) - static_cast<std::int64_t>((s + up) << 1);
  const bool closerOrEven = (cmp < 0) | ((cmp == 0) & ((s & 1u) == 0));
  const bool lower = (uin & !win) | ((uin == win) & closerOrEven);
  const std::uint64_t digits = choose(tens, tenth + !upin, choose(lower, s, up));
  return {static_cast<std::uint32_t>(digits), e.k + tens};
}

// A magnitude that is a whole number below 10^16, as an integer.
std::uint64_t wholeNumber(std::uint32_t magnitude) {
  const std::uint64_t c = cMin | (magnitude & (cMin - 1));
  const int q = static_cast<int>(magnitude >> (precision - 1)) + qMin - 1;
  return q >= 0 ? c << q : c >> -q;
}

// Eight decimal digits of x < 10^8 as ASCII, the first digit in the lowest
// byte: four digits to each 32-bit half, two to each 16-bit quarter, one to
// each byte, every split done for all parts at once by a multiplication.
std::uint64_t eightDigits(std::uint32_t x) {
  const std::uint64_t halves = (x / 10000) | (static_cast<std::uint64_t>(x % 10000) << 32);
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Fu;  // /100, exact below 10^4
  const std::uint64_t quarters = hundreds | ((halves - hundreds * 100) << 16);
  const std::uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000Fu;  // /10, exact below 100
  const std::uint64_t bytes = tens | ((quarters - tens * 10) << 8);
  return bytes + 0x3030303030303030u;
}

constexpr std::array<std::uint32_t, 10> powersOfTen32{1,      10,      100,      1000,      10000,
                                                      100000, 1000000, 10000000, 100000000, 1000000000};
constexpr std::uint64_t asciiZeros = 0x3030303030303030u;  // "00000000"

// Number of decimal digits of d > 0: from its bit length, 1233 / 4096 being
// just above log10 2, corrected by one comparison.
int digitCount(std::uint32_t d) {
  const int guess = (std::bit_width(d) * 1233) >> 12;  // digits - 1, or one less
  return guess + 1 - (d < powersOfTen32[static_cast<std::size_t>(guess)]);
}

// Number of '0' characters at the end of eight ASCII digits, not all '0'.
int trailingZeroChars(std::uint64_t eight) { return std::countl_zero(eight ^ asciiZeros) >> 3; }

// The digits of a number as ASCII in two words, its first digit in the
// lowest byte of `first`, the ninth in the lowest byte of `second`.
struct DigitText {
  std::uint64_t first;
  std::uint64_t second;
  int length;       // number of digits
  int significant;  // number of digits without the trailing zeros
};

// The digits of d > 0: its ten digits with the leading zeros dropped.
DigitText digitText(std::uint32_t d) {
  const int length = digitCount(d);
  const std::uint32_t top = d / 100000000;  // the first two of the ten digits, at most 42
  const std::uint32_t rest = d % 100000000;
  const std::uint64_t eight = eightDigits(rest);
  const std::uint64_t topText = (top / 10 + '0') | (top % 10 + '0') << 8;
  const Uint128 ten = static_cast<Uint128>(topText) | static_cast<Uint128>(eight) << 16;
  const Uint128 digits = ten >> (8 * (10 - length));
  const int zeros = rest == 0 ? 8 + (top % 10 == 0) : trailingZeroChars(eight);
  return {static_cast<std::uint64_t>(digits), static_cast<std::uint64_t>(digits >> 64), length, length - zeros};
}

// The digits of d < 10^16 with exactly `length` digits (leading zeros if needed).
DigitText wholeNumberText(std::uint64_t d, int length) {
  const std::uint64_t high = eightDigits(static_cast<std::uint32_t>(d / 100000000));
  const std::uint64_t low = eightDigits(static_cast<std::uint32_t>(d % 100000000));
  if (length <= 8) return {low >> (8 * (8 - length)), 0, length, length};
  const int lead = length - 8;
  return {(high >> (8 * (8 - lead))) | (lead == 8 ? 0 : low << (8 * lead)), lead == 8 ? low : low >> (8 * (8 - lead)),
          length, length};
}

// The characters of `text` from character `from` (1 to 15) on.
DigitText dropFirst(DigitText text, int from) {
  if (from >= 8) return {text.second >> (8 * (from - 8)), 0, 0, 0};
  return {(text.first >> (8 * from)) | (text.second << (8 * (8 - from))), text.second >> (8 * from), 0, 0};
}

// Stores the 16 characters of `text` at `at` (all 16 bytes writable).
void store(char* at, DigitText text) {
  std::memcpy(at, &text.first, sizeof text.first);
  std::memcpy(at + 8, &text.second, sizeof text.second);
}

// Prefixes the n characters of `text` (n at most 12) with `pad` (0 to 4)
// characters '0'.
DigitText padWithZeros(DigitText text, int pad) {
  const int shift = 8 * pad;
  // The zeros as the low bytes of a word; (x >> 1) >> (63 - shift) is x >> (64 - shift), also for shift 0.
  const std::uint64_t zeros = (asciiZeros >> 1) >> (63 - shift);
  return {(text.first << shift) | zeros, (text.second << shift) | ((text.first >> 1) >> (63 - shift)), 0, 0};
}

// "e+XX" or "e-XX" for the decimal exponent of the first digit: two exponent
// digits always (a float needs no more). Returns the end.
char* writeExponent(char* at, int scientific) {
  const int size = scientific < 0 ? -scientific : scientific;
  const char exponentText[4] = {'e', scientific < 0 ? '-' : '+', static_cast<char>('0' + size / 10),
                                static_cast<char>('0' + size % 10)};
  std::memcpy(at, exponentText, sizeof exponentText);
  return at + sizeof exponentText;
}

// The decimal d of a finite nonzero magnitude (any number of digits; used
// for nine or ten) in the shorter of fixed and exponent notation (fixed when
// both are as long); a whole number in fixed
// notation shows its exact value, which has as many digits as the shortest
// decimal padded with zeros. The text is assembled in registers and stored in
// blocks of eight bytes, later blocks overwriting the unused ends of earlier
// ones.
char* writeDecimal(char* at, Decimal d, std::uint32_t magnitude) {
  const DigitText text = digitText(d.digits);
  const int n = text.significant;                     // digits written
  const int exponent = d.exponent + text.length - n;  // exponent of the last digit written
  // Exponents for which fixed notation is not longer than exponent notation.
  const int lowest = n == 1 ? -3 : -(n + 3);
  const int highest = n == 1 ? 4 : 5;
  if (lowest <= exponent && exponent <= highest) {
    if (exponent >= 0) {
      const int width = n + exponent;  // at most 14
      store(at, wholeNumberText(wholeNumber(magnitude), width));
      return at + width;
    }
    // Digits on both sides of the point, with "0" before the point and as
    // many as three zeros after it for a fraction below 1.
    const int whole = n + exponent;  // digits before the point, 0 or less for a fraction
    const int unpadded = 1 - whole;
    const int pad = unpadded & ~(unpadded >> 31);  // max(0, 1 - whole), without a jump
    const int point = whole + pad;                 // characters before the point: whole, or 1
    const DigitText padded = padWithZeros(text, pad);
    store(at, padded);
    store(at + point + 1, dropFirst(padded, point));
    at[point] = '.';
    return at + n + pad + 1;
  }
  // d.ddde+XX, at least two exponent digits (a float needs no more).
  store(at, text);
  int length = 1;
  if (n > 1) {
    store(at + 2, dropFirst(text, 1));
    at[1] = '.';
    length = n + 1;
  }
  return writeExponent(at + length, exponent + n - 1);
}

// writeDecimal for at most eight digits, the usual case, with the text in
// one word: the digits, the point and the exponent are placed by overlapping
// stores of eight bytes.
char* writeShortDecimal(char* at, Decimal d, std::uint32_t magnitude) {
  const std::uint64_t eight = eightDigits(d.digits);  // with leading zeros
  const int length = digitCount(d.digits);
  const int n = length - trailingZeroChars(eight);         // digits written
  const int exponent = d.exponent + length - n;            // exponent of the last digit written
  const std::uint64_t text = eight >> (8 * (8 - length));  // the digits, the first in the lowest byte
  // Exponents for which fixed notation is not longer than exponent notation.
  const int lowest = n == 1 ? -3 : -(n + 3);
  const int highest = n == 1 ? 4 : 5;
  if (lowest <= exponent && exponent <= highest) {
    if (exponent >= 0) {
      const int width = n + exponent;  // at most 13
      const std::uint64_t whole = wholeNumber(magnitude);
      if (width > 8) {
        store(at, wholeNumberText(whole, width));
      } else {
        const std::uint64_t digitsText = eightDigits(static_cast<std::uint32_t>(whole)) >> (8 * (8 - width));
        std::memcpy(at, &digitsText, sizeof digitsText);
      }
      return at + width;
    }
    const int whole = n + exponent;  // digits before the point, 0 or less for a fraction
    if (whole > 0) {
      const std::uint64_t fraction = text >> (8 * whole);
      std::memcpy(at, &text, sizeof text);
      std::memcpy(at + whole + 1, &fraction, sizeof fraction);
      at[whole] = '.';
      return at + n + 1;
    }
    // "0.", at most three zeros, digits.
    std::memcpy(at, "0.000000", 8);
    std::memcpy(at + 2 - whole, &text, sizeof text);
    return at + 2 - whole + n;
  }
  // d.ddde+XX, at least two exponent digits (a float needs no more).
  const std::uint64_t rest = text >> 8;
  std::memcpy(at, &text, sizeof text);
  int used = 1;
  if (n > 1) {
    std::memcpy(at + 2, &rest, sizeof rest);
    at[1] = '.';
    used = n + 1;
  }
  return writeExponent(at + used, exponent + n - 1);
}

}  // namespace

char* formatReal(char* first, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  // Infinities and NaNs as the standard library writes them.
  if ((magnitude >> (precision - 1)) == biasedMax) return std::to_chars(first, first + maxNumberChars, value).ptr;
  *first = '-';
  char* at = first + (bits >> 31);
  if (magnitude == 0) {
    *at = '0';
    return at + 1;
  }
  const Decimal d = shortestDecimal(magnitude);
  // Nine or ten digits (one number in a hundred) take the general way.
  if (d.digits >= 100000000) return writeDecimal(at, d, magnitude);
  return writeShortDecimal(at, d, magnitude);
}

char* formatInteger(char* first, int value) { return std::to_chars(first, first + maxNumberChars, value).ptr; }

void appendReal(std::string& text, float value) {
  char buffer[maxNumberChars];
  text.append(buffer, formatReal(buffer, value));
}

std::string realText(float value) {
  std::string text;
  appendReal(text, value);
  return text;
}

void appendInteger(std::string& text, int value) {
  char buffer[maxNumberChars];
  text.append(buffer, formatInteger(buffer, value));
}

}  // namespace pointsnow
