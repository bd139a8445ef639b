// Fuzz target: the one observation reader (support/observed_file.hpp), from
// arbitrary bytes as every door reads them. Byte 0 chooses the block size the
// text is fed in (1 to 64 bytes, or the whole text) and the layout (the
// standard swe [depth], or the caller's kinds depth then swe); the rest is the
// file's text.
//
// Expected outcomes: a table, or a refusal naming the source. Checked for a
// table: a row per day on increasing lines, each date a day of the calendar
// (years 1 to 9999) and given once, every value not a number (not observed)
// or within its kind's domain; fed in blocks it is the table of the whole
// text, bit for bit (the refusal too); written back (ISO dates, shortest
// texts, "-") it reads back to itself. Any other outcome, a crash, a hang, a
// leak or undefined behaviour is a finding.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "support/date_text.hpp"
#include "support/observed_file.hpp"

namespace pointsnow::fuzz {

namespace {

constexpr const char* source = "obs/observed.txt";

bool sameBits(const ObservedTable& a, const ObservedTable& b) {
  if (a.error != b.error || a.kinds != b.kinds || a.dates != b.dates || a.values.size() != b.values.size()) {
    return false;
  }
  for (std::size_t c = 0; c < a.values.size(); ++c) {
    if (a.values[c].size() != b.values[c].size()) return false;
    for (std::size_t r = 0; r < a.values[c].size(); ++r) {
      const double x = a.values[c][r];
      const double y = b.values[c][r];
      if (std::isnan(x) != std::isnan(y) ||
          (!std::isnan(x) && std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(y))) {
        return false;
      }
    }
  }
  return true;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

std::string writtenBack(const ObservedTable& table) {
  std::string text;
  for (std::size_t r = 0; r < table.dates.size(); ++r) {
    const ObservedDate& d = table.dates[r];
    text += dateText(d.year, d.month, d.day);
    for (const std::vector<double>& column : table.values) {
      text.push_back(' ');
      if (std::isnan(column[r])) {
        text.push_back('-');
        continue;
      }
      char number[32];
      const auto written = std::to_chars(number, number + sizeof number, column[r]);
      text.append(number, written.ptr);
    }
    text.push_back('\n');
  }
  return text;
}

}  // namespace

int fuzzObservations(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ObservedLayout layout = standardObservedLayout();
  if ((choice & 0x80) != 0) check(observedLayoutOf({"depth", "swe"}, layout).empty(), "the caller's kinds refused");
  const std::size_t block = (choice & 0x40) != 0 ? 0 : std::size_t{1} + (choice & 0x3f);

  const ObservedTable whole = parseObservations(text, source, layout);
  ObservedReader reader(source, layout);
  if (block == 0) {
    reader.add(text);
  } else {
    for (std::size_t p = 0; p < text.size(); p += block) {
      if (!reader.add(text.substr(p, block))) break;
    }
  }
  const ObservedTable pieces = reader.finish();
  check(sameBits(whole, pieces), "the text read in blocks reads otherwise", whole.error + " | " + pieces.error);
  if (!whole.error.empty()) {
    check(whole.error.rfind(std::string(source) + ":", 0) == 0, "a refusal that does not name the source", whole.error);
  }
  check(whole.lines.size() == whole.dates.size(), "rows and lines of another number");
  int previousLine = 0;
  for (std::size_t r = 0; r < whole.dates.size(); ++r) {
    const ObservedDate& d = whole.dates[r];
    check(whole.lines[r] > previousLine, "rows not on increasing lines");
    previousLine = whole.lines[r];
    check(d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
              d.day <= daysInMonth(d.year, d.month),
          "a date that is not a day", dateText(d.year, d.month, d.day));
    for (std::size_t q = 0; q < r; ++q)
      check(whole.dates[q] != d, "a day read twice", dateText(d.year, d.month, d.day));
    for (std::size_t c = 0; c < whole.values.size(); ++c) {
      const double value = whole.values[c][r];
      check(std::isnan(value) || observedValueProblem(*layout.columns[c], value).empty(),
            "a value outside its kind's domain read", whole.kinds[c]);
    }
  }
  if (whole.error.empty() && whole.dates.size() < 2000) {
    const std::string again = writtenBack(whole);
    const ObservedTable back = parseObservations(again, source, layout);
    check(back.error.empty(), "the table written back is refused", back.error);
    check(back.dates == whole.dates, "the table written back reads other days", again);
    ObservedTable expected = whole;
    expected.lines = back.lines;
    check(sameBits(expected, back), "the table written back reads other values", again);
  }
  return 0;
}

}  // namespace pointsnow::fuzz

#ifdef POINTSNOW_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pointsnow::fuzz::fuzzObservations(data, size);
}
#endif
