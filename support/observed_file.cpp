/*
 * Turns observation text into a table of dated rows, stopping at the first refusal.
 * ObservedReader::add takes bytes in blocks of any size and cuts them into lines; line() parses
 * and checks one line and appends its row only once the whole line is accepted; finish() reads a
 * last line without a line end and hands the table over, so it comes last. The layout says which
 * columns follow the date, and its pointers lead into the constant table of kinds, whose limits
 * observedValueProblem applies. Reading a file, a whole text or the snow water equivalent alone
 * all goes through this one path.
 */
#include "support/observed_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

#include "support/date_text.hpp"
#include "support/number_grammar.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

// The kinds, one row each. A snowpack of 20 m of water (some 50 m of snow)
// is beyond the deepest seasonal packs measured (some 10 m of water on
// glaciers' accumulation areas); 30 m of depth beyond any seasonal snow.
// Values up to 1000 times those are what a file in mm gives (or in cm, for
// depth); more is a fill value. A surface temperature seen in the thermal
// infrared: from -90 degC (below the coldest surfaces measured from space)
// to 30 degC (a pixel of warm bare ground; a snow surface is at most 0 degC,
// a reading above is the sensor's error or snow-free ground). The snow-covered
// fraction of the ground and the albedo are fractions.
constexpr std::array<ObservedQuantity, 5> quantities{{
    {"swe", "snow water equivalent", "m", 0.0, 20.0, "mm", 1000.0, "", 1.0},
    {"depth", "snow depth", "m", 0.0, 30.0, "mm", 1000.0, "cm", 100.0},
    {"ts", "snow surface temperature", "degC", -90.0, 30.0, "", 1.0, "", 1.0},
    {"fsca", "snow-covered fraction of the ground", "1", 0.0, 1.0, "", 1.0, "", 1.0},
    {"albedo", "surface albedo", "1", 0.0, 1.0, "", 1.0, "", 1.0},
}};

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view leaveOut = " (leave out the days without an observation)";
constexpr int monthsPerYear = 12;
// The refusal in line() spells out 9999 and an ISO year has exactly four digits, so a change here
// concerns those too.
constexpr int lastYear = 9999;
constexpr std::size_t readBlockBytes = 1 << 16;

// Counting '\r' as a separator is what makes the CR of a CR LF line end vanish. isBlank differs by
// the comma alone, so that decimalCommaProblem can see "0,35" as one word.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be within 1 to 12, since it indexes the array; line() checks it first.
int daysInMonth(int year, int month) {
  constexpr int lengths[monthsPerYear] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return lengths[month - 1];
}

std::string shortest(double value) {
  // The shortest text that reads back as the same double takes at most 24 characters, so 32
  // suffice. std::to_chars writes no terminating zero, hence the string is built up to the end
  // pointer.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A run of separators counts as one, and those at either end of the line give nothing, so no item
// is ever empty and front() may be called on each. The items are views into `line` and hold only
// as long as its text does.
std::vector<std::string_view> splitOn(std::string_view line, bool (*separator)(char)) {
  std::vector<std::string_view> items;
  std::size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && separator(line[p])) ++p;
    if (p >= line.size()) break;
    std::size_t stop = p;
    while (stop < line.size() && !separator(line[stop])) ++stop;
    items.push_back(line.substr(p, stop - p));
    p = stop;
  }
  return items;
}

// The refusal of a decimal comma: a line with two values separated by
// blanks or tabs alone (no comma between them), and a comma between two
// digits elsewhere in it.
std::string decimalCommaProblem(std::string_view line) {
  bool blankSeparated = false;
  std::size_t p = 0;
  while (p < line.size() && isSeparator(line[p])) ++p;
  while (p < line.size()) {
    while (p < line.size() && !isSeparator(line[p])) ++p;
    const std::size_t start = p;
    while (p < line.size() && isSeparator(line[p])) ++p;
    const std::string_view run = line.substr(start, p - start);
    // A run counts only when a value follows it: in "2006,1,15,0.35\r" the final CR is a run
    // without a comma, but it ends the line and must not make it a blank-separated one. In "2006,
    // 1, 15, 0.35" every run between values holds a comma, so that line passes too.
    if (p < line.size() && run.find(',') == std::string_view::npos) blankSeparated = true;
  }
  if (!blankSeparated) return {};
  // Split at blanks only, "2006 1 15 0,35" gives the word "0,35" with its comma between digits;
  // splitOn with isSeparator would already have cut it in two.
  for (const std::string_view word : splitOn(line, isBlank)) {
    std::size_t commas = 0;
    bool betweenDigits = false;
    for (std::size_t c = 0; c < word.size(); ++c) {
      if (word[c] != ',') continue;
      ++commas;
      if (c > 0 && c + 1 < word.size() && isDigit(word[c - 1]) && isDigit(word[c + 1])) betweenDigits = true;
    }
    if (!betweenDigits) continue;
    std::string problem = quotedText(word) + ": a decimal comma is not accepted";
    // With one comma the meant number is plain, and "0,35" is answered with "0.35". With more, as
    // in "2006,1,15 0.35", replacing a comma would not give a number, so no correction is offered.
    if (commas == 1) {
      std::string point(word);
      point[point.find(',')] = '.';
      problem += " (write " + quotedText(point) + ")";
    }
    return problem +
           ": in a line separated by blanks or tabs a comma between digits would split one value in two (a comma "
           "separates values only in a line of commas)";
  }
  return {};
}

// "2006-01-15" (the year in four digits, month and day in one or two): true
// with the date's numbers; false for any other text.
bool isoDate(std::string_view text, int& year, int& month, int& day) {
  // Reads at most `most` digits from p on and succeeds with at least `least`. The limit of four
  // digits also keeps the sum far from overflowing an int.
  const auto number = [&](std::size_t& p, std::size_t least, std::size_t most, int& value) {
    const std::size_t start = p;
    value = 0;
    while (p < text.size() && isDigit(text[p]) && p - start < most) value = value * 10 + (text[p++] - '0');
    return p - start >= least;
  };
  std::size_t p = 0;
  // The bound is tested before text[p++], which both checks the dash and steps over it. Only the
  // form is judged here: "2006-13-01" is accepted, and line() then refuses the month. On false the
  // numbers may be partly written.
  if (!number(p, 4, 4, year) || p >= text.size() || text[p++] != '-') return false;
  if (!number(p, 1, 2, month) || p >= text.size() || text[p++] != '-') return false;
  return number(p, 1, 2, day) && p == text.size();
}

// A first item that is meant as a date but not one this reader takes.
bool looksLikeOtherDate(std::string_view text) {
  // Two marks of the same sort are needed, so "15/01/2006" and "15.01.2006" are caught, while a
  // plain year, or "2006.5", goes on to the integer check with its own message.
  const std::ptrdiff_t dashes = std::count(text.begin(), text.end(), '-');
  const std::ptrdiff_t slashes = std::count(text.begin(), text.end(), '/');
  const std::ptrdiff_t dots = std::count(text.begin(), text.end(), '.');
  return !text.empty() && isDigit(text.front()) && (dashes >= 2 || slashes >= 2 || dots >= 2);
}

// `item` counts from 0 and the message from 1: index 3 of "2006 1 15 x" is shown as "item 4
// (swe)".
std::string itemRefusal(std::size_t item, std::string_view name, const std::string& problem) {
  return "item " + std::to_string(item + 1) + " (" + std::string(name) + "): " + problem;
}

// What a line holds: "expected 4 or 5, the year, month, day, snow water
// equivalent (m) and snow depth (m, optional) of one day".
std::string expectedItems(const ObservedLayout& layout, std::size_t dateItems) {
  // For the standard layout (one required column of two) an ISO date gives 1 + 1 = 2 and 1 + 2 =
  // 3, "expected 2 or 3"; a date in three items gives "expected 4 or 5".
  const std::size_t least = dateItems + layout.required;
  const std::size_t most = dateItems + layout.columns.size();
  std::string text = "expected " + std::to_string(least);
  if (most == least + 1) text += " or " + std::to_string(most);
  if (most > least + 1) text += " to " + std::to_string(most);
  std::vector<std::string> parts;
  if (dateItems == 1) {
    parts.emplace_back("the date");
  } else {
    parts = {"the year", "month", "day"};
  }
  for (std::size_t c = 0; c < layout.columns.size(); ++c) {
    const ObservedQuantity& kind = *layout.columns[c];
    parts.push_back(std::string(kind.description) + " (" + std::string(kind.unit) +
                    (c < layout.required ? ")" : ", optional)"));
  }
  text += ", ";
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (p > 0) text += p + 1 == parts.size() ? " and " : ", ";
    text += parts[p];
  }
  return text + " of one day";
}

// Optional columns stand in brackets: "swe [depth]" for the standard layout.
std::string columnNames(const ObservedLayout& layout) {
  std::string text;
  for (std::size_t c = 0; c < layout.columns.size(); ++c) {
    const bool optional = c >= layout.required;
    if (c > 0) text.push_back(' ');
    if (optional) text.push_back('[');
    text.append(layout.columns[c]->name);
    if (optional) text.push_back(']');
  }
  return text;
}

}  // namespace

std::span<const ObservedQuantity> observedQuantities() { return quantities; }

// Only the name asked for is lowered, so the names in the table must be in lower case to be found.
// The pointer leads into the constant table: it stays valid for the whole run, and equal pointers
// mean the same kind.
const ObservedQuantity* findObservedQuantity(std::string_view name) {
  for (const ObservedQuantity& kind : quantities) {
    if (kind.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t c = 0; c < name.size() && same; ++c) same = lowered(name[c]) == kind.name[c];
    if (same) return &kind;
  }
  return nullptr;
}

std::string observedQuantityNames() {
  std::string text;
  for (const ObservedQuantity& kind : quantities) text += (text.empty() ? "" : ", ") + std::string(kind.name);
  return text;
}

std::string observedValueProblem(const ObservedQuantity& kind, double value, std::string_view text) {
  const std::string shown = text.empty() ? shortest(value) : std::string(text);
  const std::string found = foundText(shown);
  // This test has to come first: NaN compares false with both limits and would otherwise pass as a
  // possible value.
  if (!std::isfinite(value)) return "expected a finite real number, " + found + std::string(leaveOut);
  if (value < kind.lowest) {
    // Where the lowest value is 0 the message can simply say "negative"; a surface temperature of
    // -95 is instead "below -90 degC". The limits themselves are accepted.
    if (kind.lowest == 0.0) return "a negative " + std::string(kind.description) + ", " + found + std::string(leaveOut);
    return "a " + std::string(kind.description) + " below " + shortest(kind.lowest) + " " + std::string(kind.unit) +
           ", " + found + std::string(leaveOut);
  }
  if (value > kind.highest) {
    std::string problem = "a " + std::string(kind.description) + " above " + shortest(kind.highest) + " " +
                          std::string(kind.unit) + ", " + found + ": beyond any snowpack";
    // The bounds are -100 and 30 degC expressed in K. A surface temperature given as 268.15 is
    // above 30 and within them, so the hint is added; it would be -5 degC.
    if (kind.unit == "degC" && value >= 173.15 && value <= 303.15) problem += "; it looks like K (subtract 273.15)";
    if (kind.smallerUnit.empty()) return problem;  // a kind no smaller unit explains
    problem += "; it looks like ";
    // For a snow water equivalent of 350 the bound is 20 * 1000 = 20000, so it is read as mm: 350
    // / 1000 = 0.35 m. A depth of 250 gets both readings, 0.25 m from mm and 2.5 m from cm. A
    // value of 1e30 is past the bound and is called a fill value.
    if (value <= kind.highest * kind.smallerPerUnit) {
      const auto reading = [&](std::string_view unit, double perUnit) {
        return std::string(unit) + " (" + shown + " " + std::string(unit) + " is " + shortest(value / perUnit) + " " +
               std::string(kind.unit) + ")";
      };
      problem += reading(kind.smallerUnit, kind.smallerPerUnit);
      if (!kind.otherUnit.empty()) problem += " or " + reading(kind.otherUnit, kind.otherPerUnit);
      return problem;
    }
    return problem + "a fill value" + std::string(leaveOut);
  }
  return {};
}

ObservedLayout standardObservedLayout() {
  // The stored files' columns, whatever kinds the table gains later.
  ObservedLayout layout;
  // The columns are dereferenced later without a test for nullptr, so the table of kinds must keep
  // rows named "swe" and "depth".
  layout.columns = {findObservedQuantity("swe"), findObservedQuantity("depth")};
  layout.required = 1;
  return layout;
}

std::string observedLayoutOf(const std::vector<std::string>& names, ObservedLayout& layout) {
  ObservedLayout chosen;
  if (names.empty()) return "columns: expected one kind or more (" + observedQuantityNames() + ")";
  for (const std::string& name : names) {
    const ObservedQuantity* kind = findObservedQuantity(name);
    if (kind == nullptr) {
      return "columns: unknown kind " + quotedText(name) + ": expected " + observedQuantityNames();
    }
    for (const ObservedQuantity* taken : chosen.columns) {
      // Comparing pointers finds a repetition whatever its case: "swe" and "SWE" lead to the same
      // row.
      if (taken == kind) return "columns: the kind " + std::string(kind->name) + " is given twice";
    }
    chosen.columns.push_back(kind);
  }
  // Each column must then have an item on every line, though "-" still stands for a value not
  // observed. The caller's layout is assigned only after all names are accepted, so a refusal
  // leaves it unchanged.
  chosen.required = chosen.columns.size();
  layout = chosen;
  return {};
}

ObservedReader::ObservedReader(std::string source, ObservedLayout layout)
    : source_(std::move(source)), layout_(std::move(layout)) {
  // The member layout_ is read here, since the parameter has been moved from. There is one vector
  // of values per column from the start, because line() appends to them by index.
  for (const ObservedQuantity* kind : layout_.columns) table_.kinds.emplace_back(kind->name);
  table_.values.resize(layout_.columns.size());
}

// Returns false so that a caller can refuse and stop in one statement. The line number must
// already be that of the line refused.
bool ObservedReader::refuse(const std::string& problem) {
  table_.error = source_ + ":" + std::to_string(lineNumber_) + ": " + problem;
  return false;
}

bool ObservedReader::add(std::string_view bytes) {
  if (!table_.error.empty()) return false;
  bytes_ += bytes.size();
  // The count runs over all calls and is tested before the block is read, so a block that crosses
  // the limit is refused whole.
  if (bytes_ > longestObservationFile) {
    table_.error = source_ + ": longer than " + std::to_string(longestObservationFile) +
                   " bytes, far beyond any observation file (a century of daily values is some 1 MB)";
    return false;
  }
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    // Without a line end the piece is all that remains of the block. Testing before anything is
    // appended keeps pending_ within the limit however long the line is; line() has not run for
    // it, so the line is counted here.
    if (pending_.size() + piece.size() > longestObservationLine) {
      ++lineNumber_;
      return refuse("a line longer than " + std::to_string(longestObservationLine) +
                    " bytes: not an observation file (one day per line)");
    }
    if (end == std::string_view::npos) {
      pending_.append(piece);
      return true;
    }
    bytes.remove_prefix(end + 1);
    bool read = true;
    // A line wholly inside the block is parsed in place, without a copy. One begun in an earlier
    // block is completed in pending_ first, which is cleared only after line() is done with its
    // view.
    if (pending_.empty()) {
      read = line(piece);
    } else {
      pending_.append(piece);
      read = line(pending_);
      pending_.clear();
    }
    if (!read) return false;
  }
  return true;
}

// A refused text leaves its unfinished line unread, which keeps the first refusal. The result of
// line() is not needed, as a refusal is already in the table. The table is moved out, so the
// reader is not to be used afterwards.
ObservedTable ObservedReader::finish() {
  if (table_.error.empty() && !pending_.empty()) {
    const std::string last = std::move(pending_);
    pending_.clear();
    line(last);
  }
  return std::move(table_);
}

bool ObservedReader::line(std::string_view text) {
  ++lineNumber_;
  // Looked for once, on the first line, even if that is a comment. As line() gets whole lines, a
  // mark split between two blocks is still recognised.
  if (!startChecked_) {
    startChecked_ = true;
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark) text.remove_prefix(byteOrderMark.size());
  }
  const std::vector<std::string_view> items = splitOn(text, isSeparator);
  if (items.empty() || items.front().front() == '#') return true;  // a blank line or a comment
  const bool first = firstData_;
  firstData_ = false;
  // Only the first line that is neither blank nor a comment can be taken for a header. The test
  // precedes those of commas and item count, so a header gets this hint and not a complaint about
  // its number of columns.
  if (first && (isLetter(items.front().front()) || items.front().front() == '"')) {
    return refuse(quotedText(items.front()) + " is not a date: a header line? Comment it out with '#' at its start " +
                  "(the columns are year month day " + columnNames(layout_) + ", in m, or an ISO date " +
                  "2006-01-15 for year month day)");
  }
  if (std::string problem = decimalCommaProblem(text); !problem.empty()) return refuse(problem);

  // The date: one ISO item or year, month and day.
  ObservedDate date;
  std::size_t dateItems = 3;
  const std::string_view name = items.front();
  if (isoDate(name, date.year, date.month, date.day)) {
    dateItems = 1;
  } else if (name.size() > 10 && isoDate(name.substr(0, 10), date.year, date.month, date.day)) {
    return refuse(itemRefusal(0, "date",
                              "a time of day is not read, " + foundText(name) + ": give the day alone (" +
                                  std::string(name.substr(0, 10)) + "), one observation per day"));
  } else if (looksLikeOtherDate(name)) {
    return refuse(itemRefusal(0, "date",
                              "expected an ISO date (2006-01-15) or year month day (2006 1 15), " + foundText(name) +
                                  ": the order of day and month is not guessed"));
  }
  // The count is checked before items are indexed: the three integers of the date and the required
  // values are then known to be there.
  if (items.size() < dateItems + layout_.required || items.size() > dateItems + layout_.columns.size()) {
    return refuse(std::to_string(items.size()) + (items.size() == 1 ? " value" : " values") + ": " +
                  expectedItems(layout_, dateItems));
  }
  const char* dateNames[3] = {"year", "month", "day"};
  if (dateItems == 3) {
    int numbers[3] = {0, 0, 0};
    for (std::size_t item = 0; item < 3; ++item) {
      const std::string problem = convertInteger(items[item], numbers[item]);
      if (!problem.empty()) return refuse(itemRefusal(item, dateNames[item], problem + ", " + foundText(items[item])));
    }
    // Replaces the whole date, since the failed isoDate may have left a year in it.
    date = {numbers[0], numbers[1], numbers[2]};
  }
  // An ISO date is a single item, so whichever part is wrong, the message names item 1 (date).
  const auto dateItem = [&](std::size_t part) { return dateItems == 1 ? std::string("date") : dateNames[part]; };
  if (date.year < 1 || date.year > lastYear) {
    return refuse(itemRefusal(0, dateItem(0), "the year " + std::to_string(date.year) + " is not one of 1 to 9999"));
  }
  if (date.month < 1 || date.month > monthsPerYear) {
    return refuse(itemRefusal(dateItems == 1 ? 0 : 1, dateItem(1),
                              "the month " + std::to_string(date.month) + " is not a month of the year (1 to 12)"));
  }
  // Comes after the check of the month, which daysInMonth needs. For 2006-02-29 the message gives
  // "(1 to 28)".
  if (date.day < 1 || date.day > daysInMonth(date.year, date.month)) {
    return refuse(itemRefusal(dateItems == 1 ? 0 : 2, dateItem(2),
                              "the day " + std::to_string(date.day) + " is not a day of " + std::to_string(date.year) +
                                  "-" + (date.month < 10 ? "0" : "") + std::to_string(date.month) + " (1 to " +
                                  std::to_string(daysInMonth(date.year, date.month)) + ")"));
  }

  // Starting from NaN, both a "-" and an optional column left out at the end of the line stay
  // marked as not observed.
  std::vector<double> values(layout_.columns.size(), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t c = 0; c + dateItems < items.size(); ++c) {
    const std::size_t item = dateItems + c;
    const ObservedQuantity& kind = *layout_.columns[c];
    if (items[item] == "-") continue;  // not observed that day
    double value = 0.0;
    if (std::string problem = convertReal(items[item], value); !problem.empty()) {
      return refuse(itemRefusal(item, kind.name, problem + ", " + foundText(items[item]) + std::string(leaveOut)));
    }
    if (std::string problem = observedValueProblem(kind, value, items[item]); !problem.empty()) {
      return refuse(itemRefusal(item, kind.name, problem));
    }
    values[c] = value;
  }
  // emplace does not replace an existing entry, so `previous` still holds the line that gave the
  // day first, which the message names.
  const auto [previous, added] = lineOfDay_.emplace(date, lineNumber_);
  if (!added) {
    return refuse(dateText(date.year, date.month, date.day) + " is already observed on line " +
                  std::to_string(previous->second) + ": give each day once");
  }
  // Nothing is appended before all checks have passed, so dates, lines and every column keep the
  // same length and one row index serves them all.
  table_.dates.push_back(date);
  table_.lines.push_back(lineNumber_);
  for (std::size_t c = 0; c < values.size(); ++c) table_.values[c].push_back(values[c]);
  return true;
}

ObservedTable parseObservations(std::string_view text, const std::string& source, const ObservedLayout& layout) {
  ObservedReader reader(source, layout);
  reader.add(text);
  return reader.finish();
}

ObservedTable readObservationFile(const std::string& fileName, const ObservedLayout& layout) {
  // Opened in binary mode so that the bytes arrive as stored; line ends are dealt with by the
  // reader.
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    ObservedTable refused;
    refused.error = "cannot open the observation file \"" + shownFileName(fileName) + "\": " + std::strerror(errno);
    return refused;
  }
  ObservedReader reader(fileName, layout);
  std::vector<char> block(readBlockBytes);
  std::size_t got = 0;
  bool going = true;
  // `going` is tested before fread, so nothing more is read after a refusal.
  while (going && (got = std::fread(block.data(), 1, block.size(), file)) > 0) {
    going = reader.add(std::string_view(block.data(), got));
  }
  const bool failed = going && std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  std::fclose(file);
  ObservedTable table = reader.finish();
  // A refusal from the reader takes precedence over the read error.
  if (failed && table.error.empty()) {
    table.error = shownFileName(fileName) + ": cannot read the file: " + std::strerror(error);
  }
  return table;
}

ObservedText sweDaysOf(const ObservedTable& table, const std::string& source) {
  ObservedText result;
  result.error = table.error;
  // The number of kinds serves as "no such column"; no days are then collected.
  std::size_t column = table.kinds.size();
  for (std::size_t c = 0; c < table.kinds.size(); ++c) {
    if (table.kinds[c] == "swe") column = c;
  }
  if (column < table.kinds.size()) {
    for (std::size_t row = 0; row < table.dates.size(); ++row) {
      const double swe = table.values[column][row];
      if (std::isnan(swe)) continue;
      const ObservedDate& date = table.dates[row];
      result.days.push_back({date.year, date.month, date.day, swe});
    }
  }
  // A table without rows, as from a file of comments alone, is not refused: it gives no days and
  // no error. An error of the table is kept, along with the days read before it.
  if (result.error.empty() && result.days.empty() && !table.dates.empty()) {
    result.error = source + ": no snow water equivalent in its " + std::to_string(table.dates.size()) +
                   (table.dates.size() == 1 ? " day" : " days") +
                   ": the snow water equivalent is what is compared here (the file gives only other kinds)";
  }
  return result;
}

ObservedText parseObservedSwe(std::string_view text, const std::string& source) {
  return sweDaysOf(parseObservations(text, source, standardObservedLayout()), source);
}

}  // namespace pointsnow
