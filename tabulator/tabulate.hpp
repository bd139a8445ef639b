// Turns a stream of numbers into the table: the header line, then the
// numbers 67 to a row.
#pragma once

#include <string>

#include "tabulator/table_output.hpp"
#include "tabulator/token_reader.hpp"

namespace coltab {

enum class TabulateStatus {
  complete,    // the input ended; every number is in the table
  badToken,    // a token is not a number (or out of float range); see message
  readError,   // the input could not be read; see errorCode
  writeError,  // the output could not be written; see errorCode
};

struct TabulateResult {
  TabulateStatus status = TabulateStatus::complete;
  std::string message;  // what went wrong, for the user; empty when complete
  int errorCode = 0;    // errno of a read or write error
};

// Writes the header line and then, while the input has not reached its end, a
// row: up to 67 numbers, each followed by one blank, and a line end. A row
// stops early when only separators remain; so an input whose last number is
// followed by a line end after a full row ends the table with an empty row.
// At a token that is not a number the row in progress is closed with a line
// end and nothing further is read. Output is flushed before returning.
TabulateResult tabulate(TokenReader& input, TableOutput& output);

}  // namespace coltab
