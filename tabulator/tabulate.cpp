#include "tabulator/tabulate.hpp"

#include <string_view>

#include "support/quoted_text.hpp"
#include "tabulator/column_header.hpp"
#include "tabulator/number_text.hpp"

namespace coltab {

namespace {

TabulateResult badToken(std::string_view token, const char* what) {
  return {TabulateStatus::badToken, "Error reading input file: " + pointsnow::quotedText(token) + what, 0};
}

// Reads the row's numbers; returns the outcome when the table must stop.
bool tabulateRow(TokenReader& input, TableOutput& output, TabulateResult& stop) {
  for (int column = 0; column < columnCount; ++column) {
    const Token token = input.next();
    switch (token.status) {
      case TokenStatus::end:
        return true;
      case TokenStatus::readError:
        stop = {TabulateStatus::readError, "Error reading input file", input.errorCode()};
        return false;
      case TokenStatus::tooLong:
        stop = badToken(token.text, " is not a number");
        return false;
      case TokenStatus::token:
        break;
    }
    const ParsedNumber number = parseNumber(token.text);
    if (number.status == NumberStatus::notNumber) {
      stop = badToken(token.text, " is not a number");
      return false;
    }
    if (number.status == NumberStatus::outOfRange) {
      stop = badToken(token.text, " is out of the range of a 4-byte float");
      return false;
    }
    output.putNumber(number.value);
  }
  return true;
}

}  // namespace

TabulateResult tabulate(TokenReader& input, TableOutput& output) {
  output.put(headerLine);
  output.put('\n');
  TabulateResult result;
  while (!input.atEnd() && !output.failed()) {
    const bool goOn = tabulateRow(input, output, result);
    output.put('\n');  // also closes a row cut short by a bad token
    if (!goOn) break;
  }
  if (!output.flush()) {
    // A write error outweighs a bad token: the table written is incomplete.
    return {TabulateStatus::writeError, "Error writing output file", output.errorCode()};
  }
  return result;
}

}  // namespace coltab
