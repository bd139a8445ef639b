/*
 * Turns the hourly text into a forcing file in two stages. convertMet12 cuts the text into lines,
 * lets parseLine check each record in the units of the input, shifts its time by the caller's
 * offset and insists on consecutive hours; the collected HourlyWeather then goes to convertHours,
 * which converts units, works out the daily ranges and writes header and records. The first bad
 * record ends the work with a ToolError, so no partial result is returned. convertHours may also
 * be called directly, but it repeats none of the checks.
 */
#include "tools/metconvert/met_conversion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "forcing/conversion.hpp"
#include "tools/common/file_output.hpp"
#include "tools/common/met12_format.hpp"
#include "tools/common/number_text.hpp"
#include "tools/common/quoted_text.hpp"
#include "tools/common/text_fields.hpp"

namespace pointsnow::tools {

namespace {

constexpr double fractionPerPercent = 0.01;
constexpr double percentPerFraction = 100.0;

// At or below this a value is a missing-value marker (-999, -9999, ...): no
// quantity of the format can take it.
constexpr double missingMarkerCeiling = -999.0;

// The quantities of the columns, their domains and their conversion to the
// model's units: the forcing converter's table (forcing/quantities.hpp).
const forcing::Quantity& quantity(std::string_view key) { return *forcing::findQuantity(key); }

// What separates the values of a line: blanks, tabs, the carriage return of
// a line that ends in CR LF, vertical tabs and form feeds.
constexpr std::string_view fieldSeparators = " \t\r\v\f";

// Zero-based positions in the split fields and in ParsedLine::values, so the order has to stay
// that of the input columns and of met12ColumnName.
enum Column {
  year,
  month,
  day,
  hour,
  shortwave,
  longwave,
  snowfall,
  rainfall,
  airTemperature,
  humidity,
  wind,
  pressure
};

std::string lineLabel(std::size_t line) { return "input line " + std::to_string(line); }

std::string columnLabel(int column) {
  return "column " + std::to_string(column + 1) + " (" + met12ColumnName(column) + ")";
}

std::string timeLabel(const CalendarHour& time) {
  std::string hour = std::to_string(time.hour);
  if (hour.size() < 2) hour = "0" + hour;
  return isoDate(time.date) + " " + hour + ":00";
}

// Runs before parseDecimal, which refuses these words too, so that the user is told of a missing
// value instead of a malformed number. Letters are lowered by hand for ASCII only, independent of
// the locale.
bool looksLikeNan(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "nan" || lower == "-nan" || lower == "+nan" || lower == "na" || lower == "n/a";
}

// One checked record, still in the units of the input. With pressureKnown false the pressure entry
// stays 0.0 and must not be used as a reading.
struct ParsedLine {
  CalendarHour time;
  std::array<double, met12ColumnCount> values{};
  bool pressureKnown = true;
};

ParsedLine parseLine(std::string_view line, std::size_t lineNumber) {
  const auto fields = splitFields(line, fieldSeparators);
  if (fields.size() != static_cast<std::size_t>(met12ColumnCount))
    throw ToolError(lineLabel(lineNumber) +
                    ": expected 12 values (year month day hour SW LW snowfall rainfall Ta RH "
                    "wind pressure), found " +
                    std::to_string(fields.size()));
  ParsedLine parsed;
  for (int column = 0; column < met12ColumnCount; ++column) {
    const std::string_view field = fields[static_cast<std::size_t>(column)];
    const std::string where = lineLabel(lineNumber) + ", " + columnLabel(column);
    if (looksLikeNan(field)) throw ToolError(where + ": missing value " + quotedText(field));
    const auto value = parseDecimal(field);
    if (!value) throw ToolError(where + ": " + quotedText(field) + " is not a number");
    // The bound itself counts as a marker: -999 is missing, -998.9 goes on to the later checks.
    if (*value <= missingMarkerCeiling) {
      // Only the pressure may be missing; a marker in one of the other eleven columns refuses the
      // record.
      if (column == pressure) {
        parsed.pressureKnown = false;  // the forcing file does not carry the pressure
        continue;
      }
      throw ToolError(where + ": missing value (" + escapedText(field) + ")");
    }
    parsed.values[static_cast<std::size_t>(column)] = *value;
  }
  const auto& v = parsed.values;
  // Accepts 7.0 as well as 7, since the value is tested and not its spelling. The 1e6 bound keeps
  // the cast to int within range.
  auto whole = [&](int column) -> int {
    const double value = v[static_cast<std::size_t>(column)];
    if (value != std::floor(value) || std::fabs(value) > 1e6)
      throw ToolError(lineLabel(lineNumber) + ", " + columnLabel(column) + ": " +
                      quotedText(fields[static_cast<std::size_t>(column)]) + " is not a whole number");
    return static_cast<int>(value);
  };
  CivilDate date{whole(year), whole(month), whole(day)};
  const int clockHour = whole(hour);
  if (!isValidDate(date))
    throw ToolError(lineLabel(lineNumber) + ": " + std::to_string(date.year) + " " + std::to_string(date.month) + " " +
                    std::to_string(date.day) + " is not a date");
  if (clockHour < 0 || clockHour > 24)
    throw ToolError(lineLabel(lineNumber) + ", " + columnLabel(hour) + ": hour " + std::to_string(clockHour) +
                    " is outside 0 to 24");
  // Hour 24 is the end of the day, the same moment as hour 0 of the next.
  parsed.time = calendarFromHours(hoursFromCalendar(CalendarHour{date, 0}) + clockHour);

  // Throws on each call, so the checks below report only the first value out of range; the message
  // shows the field as typed, not the parsed number.
  auto refuse = [&](int column, const std::string& why) {
    throw ToolError(lineLabel(lineNumber) + ", " + columnLabel(column) + ": " +
                    escapedText(fields[static_cast<std::size_t>(column)]) + " " + why);
  };
  const auto& sw = quantity("QsiObs");
  const auto& lw = quantity("QliObs");
  const auto& snow = quantity("snowfall");
  const auto& rain = quantity("rainfall");
  const auto& rh = quantity("RH");
  const auto& air = quantity("Ta");
  const auto& speed = quantity("V");
  const auto& air_pressure = quantity("pressure");
  if (!forcing::withinDomain(sw, v[shortwave])) refuse(shortwave, "W/m2 is not a shortwave flux");
  if (!forcing::withinDomain(lw, v[longwave])) refuse(longwave, "W/m2 is not a longwave flux");
  if (v[snowfall] < snow.lowest) refuse(snowfall, "kg/m2/s is negative");
  if (v[rainfall] < rain.lowest) refuse(rainfall, "kg/m2/s is negative");
  if (v[snowfall] > snow.highest) refuse(snowfall, "kg/m2/s is beyond any snowfall");
  if (v[rainfall] > rain.highest) refuse(rainfall, "kg/m2/s is beyond any rainfall");
  if (!forcing::withinDomain(air, v[airTemperature])) refuse(airTemperature, "is not an air temperature in kelvin");
  if (v[humidity] < rh.lowest * percentPerFraction || v[humidity] > rh.highest * percentPerFraction)
    refuse(humidity, "is not a relative humidity in %");
  if (v[wind] < speed.lowest) refuse(wind, "m/s is negative");
  if (v[wind] > speed.highest) refuse(wind, "m/s is beyond any wind");
  // An unknown pressure skips both tests, since its 0.0 was not read from the input. Zero or less
  // gets the plain message; a positive value outside the table's limits gets the one with the unit
  // hint.
  if (parsed.pressureKnown && v[pressure] <= 0.0) refuse(pressure, "Pa is not an air pressure");
  if (parsed.pressureKnown && !forcing::withinDomain(air_pressure, v[pressure]))
    refuse(pressure, "Pa is not an air pressure where snow lies (hPa given for Pa?)");
  return parsed;
}

}  // namespace

ConversionResult convertMet12(std::string_view text, const ConversionSettings& settings) {
  std::vector<HourlyWeather> hours;
  // Kept parallel to hours, because skipped lines make the index of a record differ from its input
  // line.
  std::vector<std::size_t> lineNumbers;
  std::size_t lineNumber = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(position, end - position);
    position = end + 1;
    ++lineNumber;
    const auto first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string_view::npos || line[first] == '#') continue;
    const ParsedLine parsed = parseLine(line, lineNumber);
    HourlyWeather hour;
    // Going through the hour count carries the offset over day, month and year ends: hour 22 with
    // an offset of 3 becomes hour 1 of the next day.
    hour.time = calendarFromHours(hoursFromCalendar(parsed.time) + settings.hourOffset);
    if (!hours.empty()) {
      const long previous = hoursFromCalendar(hours.back().time);
      const long current = hoursFromCalendar(hour.time);
      // A repeated or earlier hour does not come after the last one; hour 5 following hour 3
      // leaves a gap.
      if (current != previous + 1)
        throw ToolError(lineLabel(lineNumber) + ": " + timeLabel(hour.time) +
                        (current <= previous ? " does not come after " : " leaves a gap after ") +
                        timeLabel(hours.back().time) + " (line " + std::to_string(lineNumbers.back()) +
                        "); the records must be consecutive hours");
    }
    const auto& v = parsed.values;
    hour.SW = v[shortwave];
    hour.LW = v[longwave];
    hour.snowfall = v[snowfall];
    hour.rainfall = v[rainfall];
    hour.Ta = v[airTemperature];
    // Readings a little above 100 % are a sensor's overshoot in fog: saturated air.
    hour.RH = std::min(v[humidity], 100.0) * fractionPerPercent;
    hour.wind = v[wind];
    hour.pressure = v[pressure];
    hour.pressureKnown = parsed.pressureKnown;
    hours.push_back(hour);
    lineNumbers.push_back(lineNumber);
  }
  return convertHours(hours, settings);
}

// Records are written without a time of their own: the header's start and the one-hour step place
// them, so a gap in hours would shift all that follows. Two passes are needed because the range of
// a day is known only after all its temperatures.
ConversionResult convertHours(const std::vector<HourlyWeather>& hours, const ConversionSettings& settings) {
  if (hours.empty()) throw ToolError("the input holds no records");

  ConversionResult result;
  std::vector<double> temperatures;
  temperatures.reserve(hours.size());
  double pressureSum = 0.0;
  for (const auto& hour : hours) {
    result.times.push_back(hour.time);
    temperatures.push_back(forcing::toModel(quantity("Ta"), hour.Ta));
    if (hour.pressureKnown) {
      pressureSum += hour.pressure;
      ++result.pressureCount;
    }
  }
  // Averages over the known readings only; with none the mean stays 0.0 and no division takes
  // place.
  if (result.pressureCount > 0) result.meanPressure = pressureSum / static_cast<double>(result.pressureCount);
  result.dailyRanges = dailyTemperatureRanges(result.times, temperatures);

  ForcingHeader header = settings.header;
  header.start = hours.front().time;
  header.dt = 1.0;
  result.forcing = formatForcingHeader(header);
  result.forcing.reserve(result.forcing.size() + hours.size() * 72);
  for (std::size_t i = 0; i < hours.size(); ++i) {
    const HourlyWeather& hour = hours[i];
    ForcingRecord record;
    record.Ta = temperatures[i];
    // Snow and rain are joined into one precipitation rate before the conversion; their split is
    // not handed to the record.
    record.P = forcing::toModel(quantity("P"), hour.snowfall + hour.rainfall);
    record.V = hour.wind;
    record.RH = hour.RH;
    record.diurnalRange = result.dailyRanges[i];
    record.QsiObs = forcing::toModel(quantity("QsiObs"), hour.SW);  // a night offset of the sensor written as 0
    record.QliObs = forcing::toModel(quantity("QliObs"), hour.LW);
    // Built from the converted fields of the record, so it must come after they are set.
    record.QnetOb = forcing::snowNetRadiation(record.QsiObs, record.QliObs, record.Ta);
    record.QgObs = 0.0;
    appendForcingRecord(result.forcing, record);
  }
  return result;
}

}  // namespace pointsnow::tools
