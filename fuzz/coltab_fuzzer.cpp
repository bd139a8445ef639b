// Fuzz target: coltab's reading, number conversion and row logic, built from
// the tabulator's own sources (coltab shares no code with the model).
//
// Input layout:
//   byte 0  size of the token reader's buffer: 2 + byte, or the program's own
//           size for 255 (small buffers put tokens across every refill)
//   byte 1  size of the table writer's buffer: 1 + 4 * byte (at least 64)
//   rest    the input file
//
// Checked: the table, the outcome and the message equal those of a plain
// tabulation of the whole input in memory (split at the separators, a token
// not shorter than the reader's buffer refused); every token's value and
// verdict equal the C library's strtof under the accepted number form; every
// number's text equals printf's %g of it, as a text stream writes a float; and
// so does the text of floats taken bit for bit from the input.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "tabulator/column_header.hpp"
#include "tabulator/number_text.hpp"
#include "tabulator/table_output.hpp"
#include "tabulator/tabulate.hpp"
#include "tabulator/token_reader.hpp"

namespace pointsnow::fuzz {

namespace {

constexpr std::size_t headerBytes = 2;
constexpr std::uint8_t programBufferMark = 255;
constexpr std::size_t maxBitPatternFloats = 16;  // floats taken from the input's bytes
constexpr std::size_t quotedTokenLength = 40;    // characters of a refused token in the message

bool isSeparator(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The accepted form: [sign] digits [. digits] or [sign] . digits, then an
// optional exponent E or e, [sign], digits.
bool hasNumberForm(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < t.size() && isDigit(t[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == t.size();
}

coltab::ParsedNumber referenceParse(std::string_view token) {
  if (!hasNumberForm(token)) return {coltab::NumberStatus::notNumber, 0.0f};
  const std::string text(token);
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(text.c_str(), &end);
  check(end == text.c_str() + text.size(), "strtof stopped inside a well-formed number", text);
  if (std::isinf(value)) return {coltab::NumberStatus::outOfRange, 0.0f};
  return {coltab::NumberStatus::number, value};
}

std::string referenceFormat(float value) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return std::string(text, static_cast<std::size_t>(length));
}

std::string formatted(float value) {
  char text[coltab::maxNumberText + 1];
  char* const end = coltab::formatNumber(text, value);
  check(end - text <= coltab::maxNumberText, "a number's text is longer than maxNumberText");
  return std::string(text, end);
}

void checkFormat(float value) {
  const std::string expected = referenceFormat(value);
  const std::string actual = formatted(value);
  char bits[32];
  std::uint32_t pattern = 0;
  std::memcpy(&pattern, &value, sizeof pattern);
  std::snprintf(bits, sizeof bits, "bits 0x%08x", pattern);
  check(actual == expected, "formatNumber differs from %g", expected + " expected, " + actual + " written, " + bits);
}

void checkParse(std::string_view token) {
  const coltab::ParsedNumber expected = referenceParse(token);
  const coltab::ParsedNumber actual = coltab::parseNumber(token);
  const std::string shown(token.substr(0, 200));
  check(actual.status == expected.status, "parseNumber's verdict differs from the number form and strtof", shown);
  if (expected.status == coltab::NumberStatus::number) {
    check(std::memcmp(&actual.value, &expected.value, sizeof actual.value) == 0,
          "parseNumber's value differs from strtof's", shown);
    checkFormat(actual.value);
  }
}

// The token as the message must quote it: printable ASCII as it is, every
// other byte as \xNN, at most 40 bytes.
std::string quoteToken(std::string_view token) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const unsigned char c : token.substr(0, quotedTokenLength)) {
    if (c < 0x20 || c > 0x7e) {
      quoted += "\\x";
      quoted += hexDigits[c >> 4];
      quoted += hexDigits[c & 0xf];
    } else {
      quoted += static_cast<char>(c);
    }
  }
  if (token.size() > quotedTokenLength) quoted += "...";
  return quoted + '"';
}

struct Table {
  std::string text;
  coltab::TabulateStatus status = coltab::TabulateStatus::complete;
  std::string message;
};

// The table of the whole input in memory, row by row as coltab defines it.
Table referenceTable(std::string_view input, std::size_t readerBuffer) {
  Table table;
  table.text.append(coltab::headerLine);
  table.text += '\n';
  std::size_t pos = 0;
  while (pos < input.size()) {
    bool stop = false;
    for (int column = 0; column < coltab::columnCount && !stop; ++column) {
      while (pos < input.size() && isSeparator(input[pos])) ++pos;
      if (pos == input.size()) break;
      const std::size_t start = pos;
      while (pos < input.size() && !isSeparator(input[pos])) ++pos;
      const std::string_view token = input.substr(start, pos - start);
      if (token.size() >= readerBuffer) {
        table.status = coltab::TabulateStatus::badToken;
        table.message = "Error reading input file: " + quoteToken(token.substr(0, readerBuffer)) + " is not a number";
        stop = true;
        break;
      }
      const coltab::ParsedNumber number = referenceParse(token);
      if (number.status != coltab::NumberStatus::number) {
        table.status = coltab::TabulateStatus::badToken;
        table.message = "Error reading input file: " + quoteToken(token) +
                        (number.status == coltab::NumberStatus::notNumber ? " is not a number"
                                                                          : " is out of the range of a 4-byte float");
        stop = true;
        break;
      }
      table.text += referenceFormat(number.value);
      table.text += ' ';
    }
    table.text += '\n';
    if (stop) break;
  }
  return table;
}

Table coltabTable(std::string_view input, std::size_t readerBuffer, std::size_t writerBuffer) {
  char empty = '\0';  // a memory stream of no bytes still needs a buffer
  std::FILE* in = fmemopen(input.empty() ? &empty : const_cast<char*>(input.data()), input.size(), "rb");
  check(in != nullptr, "cannot open the input as a stream");
  char* written = nullptr;
  std::size_t writtenSize = 0;
  std::FILE* out = open_memstream(&written, &writtenSize);
  check(out != nullptr, "cannot open a memory stream for the table");  // (its buffer is the table: keep it buffered)

  Table table;
  {
    coltab::TokenReader reader(in, readerBuffer);
    coltab::TableOutput output(out, writerBuffer);
    const coltab::TabulateResult result = coltab::tabulate(reader, output);
    table.status = result.status;
    table.message = result.message;
  }
  std::fclose(in);
  std::fclose(out);
  table.text.assign(written, writtenSize);
  std::free(written);
  return table;
}

std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  const std::size_t from = i > 20 ? i - 20 : 0;
  return "at byte " + std::to_string(i) + ": expected \"" + expected.substr(from, 60) + "\", written \"" +
         actual.substr(from, 60) + "\"";
}

}  // namespace

int fuzzColtab(const std::uint8_t* data, std::size_t size) {
  if (size < headerBytes) return 0;
  const std::size_t readerBuffer =
      data[0] == programBufferMark ? coltab::TokenReader::defaultBufferSize : std::size_t{2} + data[0];
  const std::size_t writerBuffer = std::size_t{1} + std::size_t{4} * data[1];
  const std::string_view input(reinterpret_cast<const char*>(data + headerBytes), size - headerBytes);

  // Floats taken bit for bit from the input.
  for (std::size_t n = 0; n < maxBitPatternFloats && 4 * (n + 1) <= input.size(); ++n) {
    float value = 0.0f;
    std::memcpy(&value, input.data() + 4 * n, sizeof value);
    if (std::isfinite(value)) checkFormat(value);
  }

  // Every token against the C library.
  for (std::size_t pos = 0; pos < input.size();) {
    while (pos < input.size() && isSeparator(input[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < input.size() && !isSeparator(input[pos])) ++pos;
    if (pos > start) checkParse(input.substr(start, pos - start));
  }

  const Table expected = referenceTable(input, readerBuffer);
  const Table actual = coltabTable(input, readerBuffer, writerBuffer);
  check(actual.status == expected.status, "the outcome differs from the plain tabulation",
        actual.message + " / expected: " + expected.message);
  check(actual.message == expected.message, "the message differs from the plain tabulation",
        actual.message + " / expected: " + expected.message);
  check(actual.text == expected.text, "the table differs from the plain tabulation",
        firstDifference(expected.text, actual.text));
  return 0;
}

}  // namespace pointsnow::fuzz

#ifdef POINTSNOW_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pointsnow::fuzz::fuzzColtab(data, size);
}
#endif
