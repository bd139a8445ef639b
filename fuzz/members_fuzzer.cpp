// Fuzz target: the members file of pointsnow-ensemble, read from arbitrary
// bytes as the program reads it: the CSV table, then the members and the
// values they set.
//
// Expected outcomes: a table and its members, or an InputError whose message
// names the file (and, for a member, the line). Checked for a table: every
// row has a cell per column, rows stand on increasing lines after the
// header's, and the table written back as CSV (every cell quoted) reads back
// to the same table. Checked for members: one per row, in order, on the row's
// line; names of letters, digits, '-', '_', '.' and unique; every value
// within its file's positions; a member's inputs differ from the base in the
// values it sets only. Any other exception, a crash, a hang, a leak or
// undefined behaviour is a finding.
#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "pointsnow/ensemble.hpp"

namespace pointsnow::fuzz {

namespace {

constexpr const char* source = "runs/members.csv";

std::string quotedCsv(const MembersTable& table) {
  std::string text;
  const auto row = [&](const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) text.push_back(',');
      text.push_back('"');
      for (const char ch : cells[c]) {
        if (ch == '"') text.push_back('"');
        text.push_back(ch);
      }
      text.push_back('"');
    }
    text.push_back('\n');
  };
  row(table.columns);
  for (const std::vector<std::string>& cells : table.rows) row(cells);
  return text;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

void checkMembers(const MembersTable& table, const std::vector<Member>& members) {
  check(members.size() == table.rows.size(), "not one member per row");
  std::set<std::string> names;
  RunInputs base{};
  for (std::size_t n = 0; n < members.size(); ++n) {
    const Member& member = members[n];
    check(member.line == table.lines[n], "a member not on its row's line", member.name);
    check(!member.name.empty(), "a member without a name");
    for (const char c : member.name) check(isNameCharacter(c), "a member name with another character", member.name);
    check(names.insert(member.name).second, "a member name twice", member.name);
    for (const Override& change : member.overrides) {
      if (change.target == Override::Target::param) {
        check(change.element >= 1 && change.element <= ModelParams::count, "a parameter beyond the file");
      }
      if (change.target == Override::Target::site) {
        check(change.element >= 1 && change.element <= SiteVars::count, "a site value beyond the file");
      }
    }
    // The member's inputs are the base with the values it sets.
    const RunInputs changed = memberInputs(base, member);
    std::size_t differences = 0;
    for (int p = 1; p <= ModelParams::count; ++p) {
      differences += std::bit_cast<std::uint32_t>(changed.params(p)) != std::bit_cast<std::uint32_t>(base.params(p));
    }
    for (int s = 1; s <= SiteVars::count; ++s) {
      differences += std::bit_cast<std::uint32_t>(changed.site(s)) != std::bit_cast<std::uint32_t>(base.site(s));
    }
    differences += changed.radiationOption != base.radiationOption;
    check(differences <= member.overrides.size(), "a member changes values it does not set", member.name);
  }
}

}  // namespace

int fuzzMembers(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  MembersTable table;
  try {
    table = parseMembersTable(text, source);
  } catch (const InputError& error) {
    check(startsWith(error.what(), source), "a refusal that does not name the file", error.what());
    return 0;
  }
  check(table.rows.size() == table.lines.size(), "rows and lines of another number");
  int previousLine = table.headerLine;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    check(table.rows[r].size() == table.columns.size(), "a row with another number of cells than the header");
    check(table.lines[r] > previousLine, "rows not on increasing lines");
    previousLine = table.lines[r];
  }
  const std::string written = quotedCsv(table);
  const MembersTable again = parseMembersTable(written, source);
  check(again.columns == table.columns && again.rows == table.rows, "the table written back reads otherwise", written);

  try {
    checkMembers(table, parseMembers(table));
  } catch (const InputError& error) {
    check(startsWith(error.what(), std::string(source) + ":"), "a refusal that does not name the line", error.what());
  }
  return 0;
}

}  // namespace pointsnow::fuzz

#ifdef POINTSNOW_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pointsnow::fuzz::fuzzMembers(data, size);
}
#endif
