/*
 * Checks that the times of a series of observations, in nanoseconds from 1970-01-01, are distinct
 * and, when `daily` is set, that no two fall on one day. The times need not be sorted, as those
 * seen are kept in hash maps. The other functions turn times into days and dates, mostly for the
 * messages.
 */
#include "support/observed_times.hpp"

#include <cstdio>
#include <unordered_map>

namespace pointsnow {

namespace {

constexpr long long nanosecondsPerSecond = 1000000000LL;
constexpr long long secondsPerDay = 86400;

// Floor division: the day of a time before 1970 is the one that starts before it.
long long floorDivided(long long value, long long by) {
  // Integer division truncates toward zero: one second before 1970 would give day 0, where the day
  // is -1.
  const long long quotient = value / by;
  return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

// The date of a day counted from 1970-01-01 (proleptic Gregorian calendar).
void civilFromDays(long long days, int& year, int& month, int& day) {
  // Counts from 0000-03-01 instead, so that a leap day ends its year, in eras of 400 years or
  // 146097 days. Day 0 becomes era 4, year 369 of it, day 306: January 1st, and 1600 + 369 + 1 =
  // 1970.
  days += 719468;
  const long long era = floorDivided(days, 146097);
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shifted = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

std::string dayText(long long days) {
  int year = 0, month = 0, day = 0;
  civilFromDays(days, year, month, day);
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", year, month, day);
  return text;
}

// "2022-01-05 06:00:00", with the fraction of a second where there is one.
std::string timeText(long long nanoseconds) {
  const long long seconds = floorDivided(nanoseconds, nanosecondsPerSecond);
  // From 0 to 999999999 for times before 1970 too, thanks to the floor.
  const long long fraction = nanoseconds - seconds * nanosecondsPerSecond;
  const long long days = floorDivided(seconds, secondsPerDay);
  const long long ofDay = seconds - days * secondsPerDay;
  char text[48];
  std::snprintf(text, sizeof(text), " %02lld:%02lld:%02lld", ofDay / 3600, ofDay / 60 % 60, ofDay % 60);
  std::string out = dayText(days) + text;
  if (fraction != 0) {
    std::snprintf(text, sizeof(text), ".%09lld", fraction);
    out += text;
  }
  return out;
}

}  // namespace

std::string observedTimesProblem(const std::vector<long long>& nanoseconds, bool daily) {
  std::unordered_map<long long, std::size_t> seenTime;
  std::unordered_map<long long, std::size_t> seenDay;
  for (std::size_t n = 0; n < nanoseconds.size(); ++n) {
    const long long time = nanoseconds[n];
    if (!seenTime.emplace(time, n).second) return "the time " + timeText(time) + " is given twice";
    if (!daily) continue;
    const long long day = floorDivided(time, nanosecondsPerSecond * secondsPerDay);
    // The map keeps the index of the day's first observation, so the message can show both times.
    const auto [earlier, added] = seenDay.emplace(day, n);
    if (!added) {
      return "the observations of " + timeText(nanoseconds[earlier->second]) + " and " + timeText(time) +
             " fall on one day (" + dayText(day) + "), compared with its last step: give one observation per day";
    }
  }
  return {};
}

}  // namespace pointsnow
