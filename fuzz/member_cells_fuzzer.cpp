// Fuzz target: the members table as Python hands it over (run_ensemble of a
// DataFrame or a list of dicts): columns and text cells without a CSV file
// around them, so that a cell may hold any byte, a comma, a quote or a line
// end included.
//
// Input layout: rows split at 0x1e, cells at 0x1f; the first row names the
// columns. The rows stand on lines 2, 3, ... as a DataFrame's do in messages.
//
// Expected outcomes: the members, or an InputError naming "members:<line>".
// Checked for members: one per row, in order, on the row's line; names of
// letters, digits, '-', '_', '.' and unique; every value a member sets is
// finite and is the 4-byte float that the number grammar gives for one of the
// row's cells (so that no text the grammar refuses, "nan", "4_50", "True" or a
// non-ASCII digit, ever becomes a value). Any other exception, a crash, a hang,
// a leak or undefined behaviour is a finding.
#include <bit>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "pointsnow/ensemble.hpp"
#include "pointsnow/errors.hpp"
#include "support/number_grammar.hpp"

namespace pointsnow::fuzz {

namespace {

constexpr const char* source = "members";
constexpr char rowSeparator = '\x1e';
constexpr char cellSeparator = '\x1f';

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// The value is the grammar's float of one of the cells (or its integer, for the radiation option).
bool fromACell(const Override& change, const std::vector<std::string>& cells) {
  for (const std::string& cell : cells) {
    if (change.target == Override::Target::radiationOption) {
      int integer = 0;
      if (convertInteger(cell, integer).empty() && integer == change.integerValue) return true;
      continue;
    }
    float real = 0.0f;
    if (convertReal(cell, real).empty() &&
        std::bit_cast<std::uint32_t>(real) == std::bit_cast<std::uint32_t>(change.value)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int fuzzMemberCells(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> rows = split(text, rowSeparator);
  MembersTable table;
  table.source = source;
  table.headerLine = 1;
  table.columns = split(rows.front(), cellSeparator);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    table.rows.push_back(split(rows[r], cellSeparator));
    table.lines.push_back(static_cast<int>(r) + 1);
  }
  std::vector<Member> members;
  try {
    members = parseMembers(table);
  } catch (const InputError& error) {
    const std::string message = error.what();
    check(message.rfind(std::string(source) + ":", 0) == 0, "a refusal that does not name the row", message);
    return 0;
  }
  check(members.size() == table.rows.size(), "not one member per row");
  std::set<std::string> names;
  for (std::size_t n = 0; n < members.size(); ++n) {
    const Member& member = members[n];
    check(member.line == table.lines[n], "a member not on its row's line", member.name);
    check(!member.name.empty(), "a member without a name");
    for (const char c : member.name) check(isNameCharacter(c), "a member name with another character", member.name);
    check(names.insert(member.name).second, "a member name twice", member.name);
    for (const Override& change : member.overrides) {
      check(std::isfinite(change.value), "a member sets a value that is not finite", member.name);
      check(fromACell(change, table.rows[n]), "a member sets a value no cell gives by the number grammar", member.name);
    }
  }
  return 0;
}

}  // namespace pointsnow::fuzz

#ifdef POINTSNOW_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pointsnow::fuzz::fuzzMemberCells(data, size);
}
#endif
