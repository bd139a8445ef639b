// The members file: a CSV table whose column `member` names each member and
// whose other columns each replace one value of the base deck, or give the
// member a deck of its own (`control`).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ensemble/perturbation_columns.hpp"
#include "ensemble/text_values.hpp"
#include "pointsnow/ensemble.hpp"
#include "support/number_grammar.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view memberColumn = "member";
constexpr std::string_view controlColumn = "control";
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
// Longest member name (characters): <name>.console must be a file name.
constexpr std::size_t maxNameChars = 200;

// Line ends are not blanks here, so the trimming loops in cell() never run past the end of a row.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the text into rows of cells, counting lines.
class CsvReader {
 public:
  CsvReader(std::string_view text, const std::string& source) : text_(text), source_(source) {
    // Left in place, the mark would become part of the first header cell, and a first column
    // `member` would not be recognised.
    if (text_.substr(0, byteOrderMark.size()) == byteOrderMark) pos_ = byteOrderMark.size();
  }

  // The next row that is not blank; false at the end of the text.
  bool nextRow(std::vector<std::string>& cells, int& line) {
    while (pos_ < text_.size()) {
      cells.clear();
      line = line_;
      bool anyQuoted = false;
      while (true) {
        bool quoted = false;
        cells.push_back(cell(quoted, cells.size() + 1));
        anyQuoted = anyQuoted || quoted;
        // A comma calls for another cell, so `a,` at the end of a row or of the text gives two
        // cells, the second empty.
        if (pos_ < text_.size() && text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        endLine();
        break;
      }
      // A lone `""` counts as a row with one empty cell; a line of nothing but spaces and tabs is
      // blank, since cell() trims it.
      if (cells.size() == 1 && cells.front().empty() && !anyQuoted) continue;  // a blank line
      return true;
    }
    return false;
  }

 private:
  // Both LF and CRLF end a row. A '\r' without a '\n' after it is an ordinary character of the
  // cell.
  bool atLineEnd() const {
    if (pos_ >= text_.size()) return true;
    if (text_[pos_] == '\n') return true;
    return text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n';
  }

  // To be called only at a line end or the end of the text, which is where cell() leaves pos_ when
  // no comma follows: the second step skips a character without looking at it.
  void endLine() {
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '\r') ++pos_;
    ++pos_;  // the '\n'
    ++line_;
  }

  // Reads one cell and leaves pos_ on the comma, the line end or the end of the text that closes
  // it. `quoted` lets nextRow() tell `""` from nothing; `column`, counted from 1, serves the
  // messages only.
  std::string cell(bool& quoted, std::size_t column) {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    quoted = pos_ < text_.size() && text_[pos_] == '"';
    if (!quoted) {
      const std::size_t begin = pos_;
      while (pos_ < text_.size() && text_[pos_] != ',' && !atLineEnd()) ++pos_;
      std::size_t end = pos_;
      while (end > begin && isBlank(text_[end - 1])) --end;
      return std::string(text_.substr(begin, end - begin));
    }
    // A quoted cell: up to the quote that is not doubled; it may hold commas
    // and line ends.
    const int openedOn = line_;
    std::string value;
    ++pos_;
    while (true) {
      if (pos_ >= text_.size()) {
        throw InputError(source_ + ":" + std::to_string(openedOn) + ": column " + std::to_string(column) +
                         ": the quoted cell is not closed: the file ends before its closing quote");
      }
      const char c = text_[pos_++];
      if (c == '"') {
        // Two quotes stand for one: `"a ""b"""` reads as `a "b"`.
        if (pos_ < text_.size() && text_[pos_] == '"') {
          value.push_back('"');
          ++pos_;
          continue;
        }
        break;
      }
      // Line ends inside quotes count too, or later messages would name lines too low. In a CRLF
      // file the '\r' stays in the value.
      if (c == '\n') ++line_;
      value.push_back(c);
    }
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] != ',' && !atLineEnd()) {
      throw InputError(source_ + ":" + std::to_string(line_) + ": column " + std::to_string(column) +
                       ": text after the closing quote of a quoted cell (a comma or the line end must follow it)");
    }
    return value;
  }

  std::string_view text_;
  const std::string& source_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// What a column of the members file sets.
struct ColumnRole {
  enum class Kind { member, control, value, perturbation };
  Kind kind = Kind::value;
  Override::Target target = Override::Target::param;
  // Position in the parameter or site table, counted from 1; 0 for targets that have no table.
  int element = 0;
  ensemble::PerturbationColumn perturbation{};
};

// "param7" -> 7 for prefix "param" and 1 <= n <= count; 0 otherwise.
int positionOf(std::string_view name, std::string_view prefix, int count) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return 0;
  const std::string_view digits = name.substr(prefix.size());
  // Refuses param0, and also param07, so that each position has one numbered spelling.
  if (digits.front() == '0') return 0;
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    // Checked after each digit, which also keeps n from overflowing on a long run of digits: with
    // count 32, `param329` passes at 32, then 329 > 32 gives 0.
    if (n > count) return 0;
  }
  return n;
}

template <typename Table>
int elementNamed(std::string_view name, const Table& table) {
  for (std::size_t n = 0; n < table.size(); ++n) {
    if (table[n].name == name) return static_cast<int>(n) + 1;
  }
  return 0;
}

std::optional<ColumnRole> roleOf(std::string_view name) {
  using Target = Override::Target;
  if (name == memberColumn) return ColumnRole{ColumnRole::Kind::member, Target::param, 0};
  if (name == controlColumn) return ColumnRole{ColumnRole::Kind::control, Target::param, 0};
  if (name == "slope") return ColumnRole{ColumnRole::Kind::value, Target::slope, 0};
  if (name == "aspect") return ColumnRole{ColumnRole::Kind::value, Target::aspect, 0};
  if (name == "latitude") return ColumnRole{ColumnRole::Kind::value, Target::latitude, 0};
  if (name == "radiationOption") return ColumnRole{ColumnRole::Kind::value, Target::radiationOption, 0};
  if (const auto column = ensemble::perturbationColumn(name)) {
    return ColumnRole{ColumnRole::Kind::perturbation, Target::param, 0, *column};
  }
  // A table name and its numbered form lead to the same element, so parseMembers() can see that
  // the two columns set one value.
  int element = elementNamed(name, modelParamTable);
  if (element == 0) element = positionOf(name, "param", ModelParams::count);
  if (element != 0) return ColumnRole{ColumnRole::Kind::value, Target::param, element};
  element = elementNamed(name, siteVarTable);
  if (element == 0) element = positionOf(name, "site", SiteVars::count);
  if (element != 0) return ColumnRole{ColumnRole::Kind::value, Target::site, element};
  return std::nullopt;
}

std::string lowered(std::string_view text) {
  std::string low(text);
  // std::tolower is undefined for negative values other than EOF, and a byte above 127 is negative
  // where char is signed; hence the cast.
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return low;
}

// A known column spelled the same but for case, to suggest in the message.
// Edits (a letter changed, added, left out, or two neighbours swapped) that
// turn a into b, compared without case.
std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::string x = lowered(a);
  const std::string y = lowered(b);
  // d[i][j] is the number of edits from the first i characters of x to the first j of y; row 0 and
  // column 0 are pure insertions and removals.
  std::vector<std::vector<std::size_t>> d(x.size() + 1, std::vector<std::size_t>(y.size() + 1));
  for (std::size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t change = x[i - 1] == y[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Swapped neighbours cost one edit, not two changes: `slpoe` is 1 away from `slope`. The i >
      // 1 and j > 1 tests keep the indices i - 2 and j - 2 in range.
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[x.size()][y.size()];
}

// The known column closest to an unknown one: one that differs only in case,
// else the nearest within a third of its length (at least one edit, at most
// three), the first of ties in the order of the tables. Empty when none is.
std::string_view knownColumnLike(std::string_view name) {
  static constexpr std::string_view others[] = {memberColumn, controlColumn, "slope",
                                                "aspect",     "latitude",    "radiationOption"};
  std::vector<std::string_view> known(std::begin(others), std::end(others));
  for (const auto& field : modelParamTable) known.push_back(field.name);
  for (const auto& field : siteVarTable) known.push_back(field.name);
  const std::string low = lowered(name);
  for (const std::string_view candidate : known) {
    if (lowered(candidate) == low) return candidate;
  }
  // Short names get little room, or almost anything would match: `aspct` has 5 / 3 = 1 edit and
  // reaches `aspect`; names of 9 characters or more get 3.
  const std::size_t allowed = std::clamp<std::size_t>(name.size() / 3, 1, 3);
  std::string_view best;
  // Starting one above the limit lets the strict comparison below both enforce the limit and keep
  // the first of equal candidates.
  std::size_t bestDistance = allowed + 1;
  for (const std::string_view candidate : known) {
    const std::size_t distance = editDistance(name, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

bool sameTarget(const ColumnRole& a, const ColumnRole& b) {
  if (a.kind == ColumnRole::Kind::perturbation) {
    return b.kind == a.kind && a.perturbation.part == b.perturbation.part &&
           a.perturbation.index == b.perturbation.index;
  }
  return a.kind == b.kind && (a.kind != ColumnRole::Kind::value || (a.target == b.target && a.element == b.element));
}

// Spelled out in ASCII ranges, since std::isalnum depends on the locale. Path separators are not
// among them, so a name stays one component of a path.
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// A relative control path is taken from the folder of the members file, not from the working
// directory: `a/control.dat` in `runs/members.csv` gives `runs/a/control.dat`.
std::string resolvedControl(const std::string& name, const std::string& membersFile) {
  const fs::path path(name);
  if (path.is_absolute()) return name;
  const fs::path folder = fs::path(membersFile).parent_path();
  if (folder.empty()) return name;
  return (folder / path).string();
}

}  // namespace

// Only shapes the table; names and values are checked in parseMembers(). In the result rows[r] and
// lines[r] belong together, and each row has as many cells as the header.
MembersTable parseMembersTable(std::string_view text, const std::string& source) {
  MembersTable table;
  table.source = source;
  CsvReader reader(text, source);
  if (!reader.nextRow(table.columns, table.headerLine)) {
    throw InputError(source + ": the members file is empty: expected a header row naming the columns");
  }
  std::vector<std::string> cells;
  int line = 0;
  while (reader.nextRow(cells, line)) {
    if (cells.size() != table.columns.size()) {
      throw InputError(source + ":" + std::to_string(line) + ": " + std::to_string(cells.size()) +
                       (cells.size() == 1 ? " cell" : " cells") + ", the header has " +
                       std::to_string(table.columns.size()) + (table.columns.size() == 1 ? " column" : " columns"));
    }
    table.rows.push_back(cells);
    table.lines.push_back(line);
  }
  return table;
}

MembersTable readMembersFile(const std::string& fileName) {
  return parseMembersTable(ensemble::readWholeFile(fileName, "members file"), fileName);
}

namespace {

// One cell of a members table: text as a file holds it, or a number given in memory.
struct CellView {
  const std::string* text = nullptr;  // a cell of text
  double number = 0.0;                // else a number
  bool empty = false;                 // keeps the base value
};

// What the message of a refused cell quotes: its text, or the text of its number (a whole number's digits
// in a column of integers, else the shortest text).
std::string foundCell(const CellView& cell, bool integer = false) {
  if (cell.text != nullptr) return foundText(*cell.text);
  return foundText(integer ? integerText(cell.number) : shortestText(cell.number));
}

// The members of a table of `rowCount` rows whose cells `cellAt(row, column)`
// gives: one reading of the header and of each cell, whichever door the table
// came through.
template <typename CellAt, typename CheckRow>
std::vector<Member> membersOf(const std::string& source, int headerLine, const std::vector<std::string>& columns,
                              const std::vector<int>& lines, std::size_t rowCount, const CellAt& cellAt,
                              const CheckRow& checkRow) {
  const std::string headerAt = source + ":" + std::to_string(headerLine);
  std::vector<ColumnRole> roles;
  std::optional<std::size_t> nameColumn;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::string& name = columns[c];
    if (name.empty()) {
      throw InputError(headerAt + ": column " + std::to_string(c + 1) +
                       ": the header cell is empty: every column needs a name");
    }
    const std::optional<ColumnRole> role = roleOf(name);
    if (!role) {
      std::string message = headerAt + ": column " + name + ": unknown column";
      const std::string_view like = knownColumnLike(name);
      if (!like.empty() && lowered(like) == lowered(name)) {
        message += " (names are case-sensitive: did you mean " + std::string(like) + "?)";
      } else if (!like.empty()) {
        message += " (did you mean " + std::string(like) + "?)";
      }
      message +=
          ": expected member, control, slope, aspect, latitude, radiationOption, a parameter (rainThreshold, "
          "snowDensity, ... or param1 to param32) or a site value (driftFactor, canopyCover, ... or site1 to site9)";
      throw InputError(message);
    }
    for (std::size_t before = 0; before < roles.size(); ++before) {
      if (!sameTarget(roles[before], *role)) continue;
      if (columns[before] == name) {
        throw InputError(headerAt + ": column " + name + ": the column is given twice (columns " +
                         std::to_string(before + 1) + " and " + std::to_string(c + 1) + ")");
      }
      throw InputError(headerAt + ": column " + name + ": it sets the same value as column " + columns[before] +
                       " (column " + std::to_string(before + 1) + ")");
    }
    if (role->kind == ColumnRole::Kind::member) nameColumn = c;
    roles.push_back(*role);
  }
  if (!nameColumn) {
    throw InputError(headerAt + ": no column member: one column must be named member, to name each member");
  }

  std::vector<Member> members;
  members.reserve(rowCount);
  std::unordered_map<std::string, int> lineOfName;
  for (std::size_t r = 0; r < rowCount; ++r) {
    const int line = r < lines.size() ? lines[r] : 0;
    const std::string at = source + ":" + std::to_string(line);
    checkRow(r, at);
    Member member;
    member.line = line;
    member.source = source;
    const CellView nameCell = cellAt(r, *nameColumn);
    if (nameCell.text == nullptr && !nameCell.empty) {
      throw InputError(at + ": column member: expected a member name (text), " + foundCell(nameCell));
    }
    if (nameCell.text != nullptr) member.name = *nameCell.text;
    member.perturbation.stream = ensemble::memberStream(member.name);
    if (member.name.empty()) throw InputError(at + ": column member: the member has no name");
    if (!std::all_of(member.name.begin(), member.name.end(), isNameCharacter)) {
      throw InputError(at + ": column member: " + quotedText(member.name) +
                       " is not a member name: use letters, digits, '-', '_' and '.' only");
    }
    if (member.name.size() > maxNameChars) {
      throw InputError(at + ": column member: the member name is " + std::to_string(member.name.size()) +
                       " characters long: at most " + std::to_string(maxNameChars) + " are allowed");
    }
    const auto [previous, added] = lineOfName.emplace(member.name, line);
    if (!added) {
      throw InputError(at + ": column member: the member " + member.name + " is already the member of line " +
                       std::to_string(previous->second) + ": member names must be unique");
    }

    for (std::size_t c = 0; c < columns.size(); ++c) {
      const ColumnRole& role = roles[c];
      if (role.kind == ColumnRole::Kind::member) continue;
      const CellView cell = cellAt(r, c);
      if (cell.empty || (cell.text != nullptr && cell.text->empty())) continue;
      const bool integer =
          role.kind == ColumnRole::Kind::perturbation
              ? role.perturbation.part == ensemble::PerturbationColumn::Part::seed
              : role.kind == ColumnRole::Kind::value && role.target == Override::Target::radiationOption;
      const auto refused = [&](const std::string& problem) {
        return InputError(at + ": column " + columns[c] + ": " + problem + ", " + foundCell(cell, integer));
      };
      if (role.kind == ColumnRole::Kind::control) {
        if (cell.text == nullptr) throw refused("expected the name of a control file");
        member.control = resolvedControl(*cell.text, source);
        continue;
      }
      float real = 0.0f;
      int whole = 0;
      std::string problem;
      if (cell.text != nullptr) {
        problem = integer ? convertInteger(*cell.text, whole) : convertReal(*cell.text, real);
      } else {
        problem = integer ? convertNumber(cell.number, whole) : convertNumber(cell.number, real);
      }
      if (!problem.empty()) throw refused(problem);
      if (role.kind == ColumnRole::Kind::perturbation) {
        problem = integer ? ensemble::setPerturbationSeed(member.perturbation, whole)
                          : ensemble::setPerturbationValue(member.perturbation, role.perturbation, real);
        if (!problem.empty()) throw refused(problem);
        continue;
      }
      Override change;
      change.target = role.target;
      change.element = role.element;
      change.value = real;
      change.integerValue = whole;
      member.overrides.push_back(change);
    }
    members.push_back(std::move(member));
  }
  return members;
}

// Whether the double lies exactly halfway between the two floats nearest to
// it (`rounded` one of them), where rounding it once to a float and reading
// its shortest text to a float can part: "1.0000000596046448", the shortest
// text of 1 + 2^-24, lies above the half and reads as 1 + 2^-23, while the
// double itself rounds to even, to 1.
bool halfwayBetweenFloats(double number, float rounded) {
  const double near = rounded;
  if (near == number) return false;
  const float other = std::nextafter(
      rounded, number > near ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
  const double far = other;
  return (near + far) / 2.0 == number;  // the sum of two floats and its half are exact doubles
}

}  // namespace

std::string integerText(double number) {
  if (std::isfinite(number) && std::trunc(number) == number) {
    // A whole number as its digits ("3000000000", not "3e+09"), as a file would hold it.
    char text[400];
    const auto [end, error] = std::to_chars(text, text + sizeof(text), number, std::chars_format::fixed);
    if (error == std::errc()) return std::string(text, end);
  }
  return shortestText(number);
}

std::string shortestText(double number) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof(text), number);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

std::string convertNumber(double number, float& value) {
  if (std::isfinite(number)) {
    const float rounded = static_cast<float>(number);
    const bool normalRange = rounded == 0.0f ? number == 0.0 : std::isnormal(rounded);
    if (normalRange && !halfwayBetweenFloats(number, rounded)) {
      // The shortest text of the double lies nearer to it than any other
      // double, so on its side of every halfway point between floats: it
      // reads as the float the double rounds to.
      value = rounded;
      return {};
    }
  }
  // Beyond the range, below the normal floats, halfway or not finite: the
  // shortest text decides, read as the file reads it.
  return convertReal(shortestText(number), value);
}

std::string convertNumber(double number, int& value) {
  if (std::isfinite(number) && std::trunc(number) == number && number >= -2147483648.0 && number <= 2147483647.0) {
    value = static_cast<int>(number);
    return {};
  }
  return convertInteger(integerText(number), value);
}

std::vector<Member> parseMembers(const MembersTable& table) {
  return membersOf(
      table.source, table.headerLine, table.columns, table.lines, table.rows.size(),
      [&table](std::size_t r, std::size_t c) {
        CellView cell;
        cell.text = &table.rows[r][c];
        return cell;
      },
      [&table](std::size_t r, const std::string& at) {
        const std::vector<std::string>& cells = table.rows[r];
        if (cells.size() != table.columns.size()) {
          throw InputError(at + ": " + std::to_string(cells.size()) + " cells, the header has " +
                           std::to_string(table.columns.size()) + " columns");
        }
      });
}

std::size_t MemberColumns::rows() const {
  if (columns.empty()) return 0;
  const auto length = [](const MemberColumn& column) {
    return column.isNumbers ? column.numbers.size() : column.text.size();
  };
  const std::size_t count = length(columns.front());
  for (const MemberColumn& column : columns) {
    if (length(column) != count || (column.isNumbers && !column.given.empty() && column.given.size() != count)) {
      throw InputError(source + ": column " + column.name + ": " + std::to_string(length(column)) + " values, column " +
                       columns.front().name + " has " + std::to_string(count));
    }
  }
  return count;
}

std::vector<Member> parseMembers(const MemberColumns& table) {
  std::vector<std::string> names;
  for (const MemberColumn& column : table.columns) names.push_back(column.name);
  const std::size_t count = table.rows();
  return membersOf(
      table.source, table.headerLine, names, table.lines, count,
      [&table](std::size_t r, std::size_t c) {
        const MemberColumn& column = table.columns[c];
        CellView cell;
        if (!column.isNumbers) {
          cell.text = &column.text[r];
        } else if (!column.given.empty() && column.given[r] == 0) {
          cell.empty = true;
        } else {
          cell.number = column.numbers[r];
        }
        return cell;
      },
      [](std::size_t, const std::string&) {});
}

// Works on a copy, so one deck can serve many members. Only the overrides are applied here;
// member.control and member.perturbation are not looked at.
RunInputs memberInputs(const RunInputs& deck, const Member& member) {
  RunInputs inputs = deck;
  bool params = false;
  bool site = false;
  for (const Override& change : member.overrides) {
    switch (change.target) {
      case Override::Target::param:
        inputs.params(change.element) = change.value;
        params = true;
        break;
      case Override::Target::site:
        inputs.site(change.element) = change.value;
        site = true;
        break;
      case Override::Target::slope:
        inputs.geometry.slope = change.value;
        site = true;
        break;
      case Override::Target::aspect:
        inputs.geometry.aspect = change.value;
        site = true;
        break;
      case Override::Target::latitude:
        inputs.geometry.latitude = change.value;
        site = true;
        break;
      case Override::Target::radiationOption:
        inputs.radiationOption = change.integerValue;
        break;
    }
  }
  const std::string changedBy = ", changed by " + member.source + ":" + std::to_string(member.line);
  if (params) inputs.names.paramFile += changedBy;
  if (site) inputs.names.siteFile += changedBy;
  return inputs;
}

}  // namespace pointsnow
