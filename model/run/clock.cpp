#include "model/run/clock.hpp"

#include <array>

namespace pointsnow {

namespace {

constexpr float hoursPerDay = 24.0f;  // (hr)

// Days of months 1 to 12 in a common year; February is replaced by februaryLength.
constexpr std::array<int, 12> monthLengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

int februaryLength(int year) {
  if (year % 4 > 0) return 28;
  if (year % 100 != 0) return 29;
  if (year % 400 != 0) return 28;
  return 29;
}

void advanceClock(int& year, int& month, int& day, float& hour, float dt) {
  // Length of the month at entry; refreshed only when the year turns over.
  int L = month == 2 ? februaryLength(year) : monthLengths.at(static_cast<std::size_t>(month - 1));
  float h = dt + hour;
  while (h >= hoursPerDay) {
    day = day + 1;
    h = h - hoursPerDay;
  }
  hour = h;
  while (day > L) {
    month = month + 1;
    day = day - L;
    if (month > 12) {
      year = year + 1;
      month = 1;
      L = 31;
    }
  }
}

namespace {

// Days from 1 March of year 0 to the first of the month (proleptic Gregorian).
long long daysToMonthStart(long long year, int month) {
  if (month <= 2) year -= 1;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yearOfEra = year - era * 400;
  const long long shifted = month > 2 ? month - 3 : month + 9;  // March is 0
  const long long dayOfYear = (153 * shifted + 2) / 5;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra;
}

double hoursSinceOrigin(const ClockTime& time) {
  const long long days = daysToMonthStart(time.year, time.month) + (time.day - 1);
  return static_cast<double>(days) * 24.0 + static_cast<double>(time.hour);
}

}  // namespace

double hoursBetween(const ClockTime& from, const ClockTime& to) {
  return hoursSinceOrigin(to) - hoursSinceOrigin(from);
}

}  // namespace pointsnow
