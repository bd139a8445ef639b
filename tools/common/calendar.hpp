// Gregorian calendar arithmetic for the tools: dates as day numbers, hours of
// the day, parsing of ISO dates. The tools' records are hourly, so a moment is
// a date and a whole hour.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pointsnow::tools {

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to the month's length
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// A date and an hour of that day (0 to 23).
struct CalendarHour {
  CivilDate date;
  int hour = 0;
  friend bool operator==(const CalendarHour&, const CalendarHour&) = default;
};

bool isLeapYear(int year);
int daysInMonth(int year, int month);
bool isValidDate(const CivilDate& date);

// Days since 1970-01-01 (negative before it).
long daysFromCivil(const CivilDate& date);
CivilDate civilFromDays(long days);

// Hours since 1970-01-01 00:00 and back.
long hoursFromCalendar(const CalendarHour& moment);
CalendarHour calendarFromHours(long hours);

// Day of the year, 1 on 1 January.
int dayOfYear(const CivilDate& date);

// "YYYY-MM-DD"; nothing for any other text or an impossible date.
std::optional<CivilDate> parseIsoDate(std::string_view text);
std::string isoDate(const CivilDate& date);

// Three-letter English month name ("Jan").
std::string_view monthAbbreviation(int month);

}  // namespace pointsnow::tools
