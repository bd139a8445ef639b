/*
 * Loads a tab-separated table into strings once and converts a cell to a number when a test asks
 * for it. The constructor keeps just the rows as wide as the header, so an index found by column()
 * fits every stored row. Problems in the data are mostly reported with ADD_FAILURE, which marks
 * the test failed but lets it go on with a fallback value.
 */
#include "tests/support/function_table.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace pointsnow::testing {

namespace {
// Empty fields are kept, so "a\t\tb" gives three fields and an empty line gives one empty field.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}
}  // namespace

// On unreadable text the failure is recorded and the returned value is what from_chars left: 0
// when nothing could be read.
float parseFloat(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == 'D' || c == 'd') c = 'e';
  }
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+') ++first;
  float value = 0.0f;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) {
    ADD_FAILURE() << "not a real number: \"" << text << "\"";
  }
  return value;
}

// If the file cannot be opened the table has no rows, so a loop up to rowCount() does nothing, but
// the test has already failed.
FunctionTable::FunctionTable(const std::string& name) : name_(name) {
  std::ifstream in(std::string(POINTSNOW_TEST_DATA) + "/functions/" + name);
  if (!in) {
    ADD_FAILURE() << "cannot open function table " << name;
    return;
  }
  std::string line;
  if (std::getline(in, line)) {
    // Drops the carriage return of a CRLF file, which would otherwise become part of the last
    // column's name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    columns_ = splitTabs(line);
  }
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto fields = splitTabs(line);
    if (fields.size() != columns_.size()) {
      ADD_FAILURE() << name << ": row " << rows_.size() + 1 << " has " << fields.size() << " fields, expected "
                    << columns_.size();
      continue;
    }
    rows_.push_back(std::move(fields));
  }
}

bool FunctionTable::hasColumn(std::string_view column) const {
  for (const auto& c : columns_) {
    if (c == column) return true;
  }
  return false;
}

// After a failure it returns 0, the group column, so that the caller still has a valid index for a
// loaded row.
std::size_t FunctionTable::column(std::string_view column) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == column) return i;
  }
  ADD_FAILURE() << name_ << ": no column " << column;
  return 0;
}

// at() throws std::out_of_range for a row past the end. The reference points into the table and
// must not outlive it.
const std::string& FunctionTable::text(std::size_t row, std::string_view name) const {
  return rows_.at(row).at(column(name));
}

float FunctionTable::real(std::size_t row, std::string_view name) const { return parseFloat(text(row, name)); }

int FunctionTable::integer(std::size_t row, std::string_view name) const {
  const std::string& t = text(row, name);
  int value = 0;
  const char* first = t.data();
  if (!t.empty() && t[0] == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), value);
  if (ec != std::errc() || ptr != t.data() + t.size()) ADD_FAILURE() << name_ << ": not an integer: " << t;
  return value;
}

// Rows count from 1 at the first stored data row; the header is not counted.
std::string FunctionTable::where(std::size_t row) const {
  std::ostringstream s;
  s << name_ << " row " << row + 1 << " (" << group(row) << ")";
  return s.str();
}

}  // namespace pointsnow::testing
