/*
 * Converts between calendar dates and a count of days or hours from 1 January 1970, and reads and
 * writes dates as text. daysFromCivil and civilFromDays are inverses, and the hour functions and
 * dayOfYear are built on them. parseIsoDate checks its date with isValidDate, while the
 * conversions take their input as already valid.
 */
#include "tools/common/calendar.hpp"

#include <array>
#include <charconv>

namespace pointsnow::tools {

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must lie in 1 to 12, as it becomes an array index; isValidDate tests the month before
// calling this.
int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> lengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return lengths[static_cast<std::size_t>(month - 1)];
}

bool isValidDate(const CivilDate& date) {
  return date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= daysInMonth(date.year, date.month);
}

// Days from the civil date in the proleptic Gregorian calendar, counting eras
// of 400 years from 1 March of year 0 so that leap days fall at a year's end.
long daysFromCivil(const CivilDate& date) {
  const long y = date.month <= 2 ? static_cast<long>(date.year) - 1 : date.year;
  // Division rounds toward zero; taking off 399 first makes it round down, so year -1 becomes year
  // 399 of era -1.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yearOfEra = y - era * 400;
  const long monthFromMarch = date.month > 2 ? date.month - 3 : date.month + 9;
  // (153 * m + 2) / 5 counts the days before month m, counted from March: 0 for March, 31 for
  // April, 61 for May.
  const long dayOfYearFromMarch = (153 * monthFromMarch + 2) / 5 + date.day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYearFromMarch;
  // An era has 146097 days, and 719468 is the epoch's distance from 1 March of year 0. For
  // 1970-01-01: era 4, day 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

CivilDate civilFromDays(long days) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long dayOfEra = days - era * 146097;
  // The corrections take out the leap days before the division by 365. The last one keeps the
  // era's final day, 146096, in year 399: 145999 / 365.
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYearFromMarch = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long monthFromMarch = (5 * dayOfYearFromMarch + 2) / 153;
  CivilDate date;
  date.day = static_cast<int>(dayOfYearFromMarch - (153 * monthFromMarch + 2) / 5 + 1);
  date.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

long hoursFromCalendar(const CalendarHour& moment) { return daysFromCivil(moment.date) * 24 + moment.hour; }

CalendarHour calendarFromHours(long hours) {
  // Rounds down for negative hours too, which keeps the hour within 0 to 23: -25 gives -(48 / 24)
  // = -2 days, and -25 + 48 = 23.
  long days = hours >= 0 ? hours / 24 : -((-hours + 23) / 24);
  CalendarHour moment;
  moment.date = civilFromDays(days);
  moment.hour = static_cast<int>(hours - days * 24);
  return moment;
}

int dayOfYear(const CivilDate& date) {
  return static_cast<int>(daysFromCivil(date) - daysFromCivil(CivilDate{date.year, 1, 1})) + 1;
}

std::optional<CivilDate> parseIsoDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto field = [&](std::size_t begin, std::size_t length) -> std::optional<int> {
    int value = 0;
    const char* first = text.data() + begin;
    const char* last = first + length;
    // from_chars would accept a minus sign, so every character is checked to be a digit first.
    for (const char* c = first; c != last; ++c)
      if (*c < '0' || *c > '9') return std::nullopt;
    std::from_chars(first, last, value);
    return value;
  };
  auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  if (!year || !month || !day) return std::nullopt;
  CivilDate date{*year, *month, *day};
  if (!isValidDate(date)) return std::nullopt;
  return date;
}

std::string isoDate(const CivilDate& date) {
  char text[16];
  auto two = [](char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  int year = date.year;
  // Fills the year from its last digit backwards, so years below 1000 get leading zeros.
  for (int i = 3; i >= 0; --i) {
    text[i] = static_cast<char>('0' + year % 10);
    year /= 10;
  }
  text[4] = '-';
  two(text + 5, date.month);
  text[7] = '-';
  two(text + 8, date.day);
  return std::string(text, 10);
}

std::string_view monthAbbreviation(int month) {
  static constexpr std::array<std::string_view, 12> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "?";
  return names[static_cast<std::size_t>(month - 1)];
}

}  // namespace pointsnow::tools
