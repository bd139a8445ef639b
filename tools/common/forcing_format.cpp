/*
 * Builds the text of the forcing file and of the transmission-factor file, and defines and reads
 * the command-line options that feed them. A header is filled from the options and then formatted,
 * and records are appended to a growing string one at a time. dailyTemperatureRanges gives one
 * range per record, which formatTransmissionFile reduces to one per day and then to monthly means.
 * Bad option values leave as UsageError.
 */
#include "tools/common/forcing_format.hpp"

#include <algorithm>
#include <map>

#include "forcing/conversion.hpp"
#include "tools/common/number_text.hpp"

namespace pointsnow::tools {

namespace {

// Decimals of the monthly ranges of the transmission file (those of the
// records are the forcing converter's, forcing/quantities.hpp).
constexpr int monthlyRangeDecimals = 2;  // degrees C

// Coefficients of the transmission-factor file when none are given.
constexpr double defaultTfA = 0.8;  // largest atmospheric transmission
// Both defaults are repeated as text in the help of transmissionFileOptions, so a change here must
// be made there too.
constexpr double defaultTfC = 2.4;  // exponent of the diurnal temperature range

void appendValue(std::string& out, const std::string& text) {
  // No blank goes at the start of the text or after a line end, so callers need not know which
  // value opens a line.
  if (!out.empty() && out.back() != '\n') out += ' ';
  out += text;
}

}  // namespace

// The values carry no names, so their order is the format: ten on the first line, starting with
// month, day, year and hour (1 October 2020 at 0 gives "10 1 2020 0"), then three integers on the
// second.
std::string formatForcingHeader(const ForcingHeader& h) {
  std::string out;
  appendValue(out, std::to_string(h.start.date.month));
  appendValue(out, std::to_string(h.start.date.day));
  appendValue(out, std::to_string(h.start.date.year));
  appendValue(out, std::to_string(h.start.hour));
  appendValue(out, decimalText(h.dt, 3));
  appendValue(out, decimalText(h.Ub, 3));
  appendValue(out, decimalText(h.SWE, 6));
  appendValue(out, decimalText(h.tausn, 4));
  appendValue(out, decimalText(h.SWEc, 6));
  appendValue(out, decimalText(h.tsInitial, 3));
  out += '\n';
  appendValue(out, std::to_string(h.skipCount));
  appendValue(out, std::to_string(h.conductionOption));
  appendValue(out, std::to_string(h.groundHeatOption));
  out += '\n';
  return out;
}

void appendForcingRecord(std::string& out, const ForcingRecord& r) {
  // Each value as the converter writes it (forcing/quantities.hpp).
  const double values[] = {r.Ta, r.P, r.V, r.RH, r.diurnalRange, r.QsiObs, r.QnetOb, r.QgObs, r.QliObs};
  // The k-th key decides how the k-th value is written, so values and recordKeys must keep the
  // same order and length, and findQuantity must know each key, since its result is dereferenced
  // at once.
  for (std::size_t k = 0; k < forcing::recordKeys.size(); ++k) {
    if (k > 0) out += ' ';
    out += forcing::recordValueText(*forcing::findQuantity(forcing::recordKeys[k]), values[k]);
  }
  out += '\n';
}

std::vector<OptionSpec> forcingHeaderOptions() {
  return {
      {"initial-state", 0, "UB,SWE,TAUSN,SWEC,TS",
       "Initial state written to the header: energy content of snow and soil layer (kJ/m2), snow water "
       "equivalent on the ground (m), snow surface age, snow water equivalent in the canopy (m) and surface "
       "temperature (degrees C, -9999 for none). Default 0,0,0,0,-9999: a snow-free start."},
      {"conduction", 0, "N", "Surface heat conduction option of the model, 1 to 4. Default 4."},
      {"ground-heat", 0, "N",
       "Ground heat flux option: 1 the site file's value, 2 the records' QgObs (written as 0), 3 computed by the "
       "model from the deep soil temperature. Default 1."},
  };
}

void applyForcingHeaderOptions(const ParsedCommandLine& commandLine, ForcingHeader& header) {
  // The header's present values serve as fallback, so an absent option leaves them alone, and five
  // of them make reals insist on exactly five numbers.
  const auto state =
      commandLine.reals("initial-state", {header.Ub, header.SWE, header.tausn, header.SWEc, header.tsInitial});
  header.Ub = state[0];
  header.SWE = state[1];
  header.tausn = state[2];
  header.SWEc = state[3];
  header.tsInitial = state[4];
  if (header.SWE < 0.0 || header.SWEc < 0.0 || header.tausn < 0.0)
    throw UsageError("option --initial-state: SWE, TAUSN and SWEC cannot be negative");
  const long conduction = commandLine.integer("conduction", header.conductionOption);
  // The range is tested on the long, before the cast, so a number too big for int cannot turn into
  // a valid option.
  if (conduction < 1 || conduction > 4) throw UsageError("option --conduction: the option is 1, 2, 3 or 4");
  header.conductionOption = static_cast<int>(conduction);
  const long ground = commandLine.integer("ground-heat", header.groundHeatOption);
  if (ground < 1 || ground > 3) throw UsageError("option --ground-heat: the option is 1, 2 or 3");
  header.groundHeatOption = static_cast<int>(ground);
}

std::vector<OptionSpec> transmissionFileOptions(const std::string& rangesSource) {
  return {
      {"transmission-file", 0, "FILE",
       "Also write a transmission-factor file: tfA and tfC, then the monthly means of the " + rangesSource +
           " diurnal temperature ranges."},
      {"transmission-coefficients", 0, "A,C", "tfA and tfC of that file. Default 0.8,2.4."},
  };
}

TransmissionCoefficients transmissionCoefficients(const ParsedCommandLine& commandLine) {
  // Two fallback values make reals insist on a pair, tfA first.
  const auto values = commandLine.reals("transmission-coefficients", {defaultTfA, defaultTfC});
  return {values[0], values[1]};
}

std::vector<double> dailyTemperatureRanges(const std::vector<CalendarHour>& times,
                                           const std::vector<double>& temperatures) {
  std::vector<long> days;
  days.reserve(times.size());
  for (const auto& time : times) days.push_back(daysFromCivil(time.date));
  return forcing::dailyRanges(days, temperatures);
}

std::string formatTransmissionFile(double tfA, double tfC, const std::vector<CalendarHour>& times,
                                   const std::vector<double>& dailyRanges) {
  // One value per day (every record of a day carries the same range), then a
  // plain mean per month over all years the record spans.
  std::map<long, std::pair<int, double>> dayRange;  // day number -> (month, range)
  // try_emplace keeps the first entry of a day, so a day with 24 records weighs no more than one
  // with 3. The key is the day number, so 1 January of two years makes two entries.
  for (std::size_t i = 0; i < times.size(); ++i)
    dayRange.try_emplace(daysFromCivil(times[i].date), times[i].date.month, dailyRanges[i]);
  double sum[13] = {};
  int count[13] = {};
  for (const auto& [day, entry] : dayRange) {
    sum[entry.first] += entry.second;
    count[entry.first] += 1;
  }
  std::string out = decimalText(tfA, 4) + " " + decimalText(tfC, 4) + "\n";
  for (int month = 1; month <= 12; ++month) {
    // A month without days gets no line, which also avoids dividing by zero. Three January days
    // with ranges 8, 10 and 12 give 30 / 3 = 10.
    if (count[month] == 0) continue;
    out += std::to_string(month) + " " + decimalText(sum[month] / count[month], monthlyRangeDecimals) + "\n";
  }
  return out;
}

}  // namespace pointsnow::tools
