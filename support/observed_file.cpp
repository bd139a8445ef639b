/*
 * Turns the text of an observation file into a list of dated values, stopping at the first line it
 * refuses. Each line is split into views of its items, which are converted and range-checked into
 * one day; a map from date to line number then catches a repeated date before the day joins the
 * result. Refusals travel as strings, empty meaning success, and the parser puts the source and
 * line number in front.
 */
#include "support/observed_file.hpp"

#include <cstdio>
#include <map>
#include <tuple>

#include "support/date_text.hpp"
#include "support/number_grammar.hpp"

namespace pointsnow {

namespace {

constexpr int observedItems = 4;
constexpr const char* itemNames[observedItems] = {"year", "month", "day", "swe"};
constexpr int monthsPerYear = 12;

// Counting '\r' as a separator keeps a CRLF line end out of the last item and lets a line holding
// only '\r' pass as blank.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table; readDay checks it first.
int daysInMonth(int year, int month) {
  constexpr int lengths[monthsPerYear] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return lengths[month - 1];
}

std::vector<std::string_view> itemsOf(std::string_view line) {
  // The views point into the caller's text. Runs of separators collapse, so "2001,,5,0.1" gives
  // three items and is refused by its count.
  std::vector<std::string_view> items;
  std::size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && isSeparator(line[p])) ++p;
    if (p >= line.size()) break;
    std::size_t stop = p;
    while (stop < line.size() && !isSeparator(line[stop])) ++stop;
    items.push_back(line.substr(p, stop - p));
    p = stop;
  }
  return items;
}

// The refusal of one line's items, or empty with `day` filled.
std::string readDay(const std::vector<std::string_view>& items, ObservedSweDay& day) {
  if (items.size() != observedItems) {
    return std::to_string(items.size()) + (items.size() == 1 ? " value" : " values") +
           ": expected 4, the year, month, day and snow water equivalent (m) of one day";
  }
  const auto refusal = [](int item, const std::string& problem) {
    return "item " + std::to_string(item + 1) + " (" + itemNames[item] + "): " + problem;
  };
  int date[3] = {0, 0, 0};
  for (int item = 0; item < 3; ++item) {
    const std::string problem = convertInteger(items[static_cast<std::size_t>(item)], date[item]);
    if (!problem.empty()) return refusal(item, problem + ", " + foundText(items[static_cast<std::size_t>(item)]));
  }
  day = ObservedSweDay{date[0], date[1], date[2], 0.0};
  if (day.month < 1 || day.month > monthsPerYear) {
    return refusal(1, "the month " + std::to_string(day.month) + " is not a month of the year (1 to 12)");
  }
  // Needs the month check above. For 1900-02-29 the limit is 28, as 1900 divides by 100 but not by
  // 400.
  if (day.day < 1 || day.day > daysInMonth(day.year, day.month)) {
    return refusal(2, "the day " + std::to_string(day.day) + " is not a day of " + std::to_string(day.year) + "-" +
                          (day.month < 10 ? "0" : "") + std::to_string(day.month) + " (1 to " +
                          std::to_string(daysInMonth(day.year, day.month)) + ")");
  }
  const std::string problem = convertReal(items[3], day.swe);
  if (!problem.empty()) {
    return refusal(3, problem + ", " + foundText(items[3]) + " (leave out the days without an observation)");
  }
  if (day.swe < 0.0) {
    return refusal(
        3, "a negative snow water equivalent, " + foundText(items[3]) + " (leave out the days without an observation)");
  }
  return {};
}

}  // namespace

ObservedText parseObservedSwe(std::string_view text, const std::string& source) {
  ObservedText result;
  std::map<std::tuple<int, int, int>, int> lineOfDay;
  int lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    const std::vector<std::string_view> items = itemsOf(line);
    // itemsOf yields no empty view, so the first item has a first character; blanks may precede
    // the '#'.
    if (items.empty() || items.front().front() == '#') continue;  // a blank line or a comment
    const std::string at = source + ":" + std::to_string(lineNumber) + ": ";
    ObservedSweDay day;
    if (std::string problem = readDay(items, day); !problem.empty()) {
      result.error = at + problem;
      return result;
    }
    // emplace leaves an existing entry alone, so previous still holds the line that gave the date
    // first.
    const auto [previous, added] = lineOfDay.emplace(std::make_tuple(day.year, day.month, day.day), lineNumber);
    if (!added) {
      result.error = at + dateText(day.year, day.month, day.day) + " is already observed on line " +
                     std::to_string(previous->second) + ": give each day once";
      return result;
    }
    result.days.push_back(day);
  }
  return result;
}

}  // namespace pointsnow
