// snowweather: writes a deterministic hourly weather series for one winter
// as a pointsnow forcing file or in the 12-column intercomparison format.

#include <cmath>
#include <string>
#include <vector>

#include "tools/common/command_line.hpp"
#include "tools/common/file_output.hpp"
#include "tools/common/forcing_format.hpp"
#include "tools/common/quoted_text.hpp"
#include "tools/snowweather/weather_generator.hpp"
#include "tools/snowweather/weather_output.hpp"

namespace pt = pointsnow::tools;

namespace {

// The option names here are the keys by which run() looks up values, so a renamed option must
// change in both places. Defaults quoted in the help are only text; the values in force come from
// run() and WeatherSettings.
pt::ToolDescription describe() {
  pt::ToolDescription tool;
  tool.name = "snowweather";
  tool.summary =
      "Generate a deterministic hourly weather series for one winter at a mountain site and write it as a "
      "pointsnow forcing file (or in the 12-column format).";
  tool.options = {
      {"output", 'o', "FILE", "File to write; '-' or no option: standard output."},
      {"seed", 0, "N",
       "Seed of the random weather, a whole number from 0. The same seed and options always give "
       "the same file, byte for byte. Default 1."},
      {"latitude", 0, "DEG", "Site latitude in degrees, positive north, -80 to 80: sets the sun's path. Default 46.5."},
      {"temperature-offset", 0, "C",
       "Degrees C added to every air temperature; the climate is that of a site near 1300 m in the Alps, and about "
       "-0.65 C per 100 m moves it higher. Default 0."},
      {"precipitation-factor", 0, "F", "Multiplies every precipitation rate (0 to 10). Default 1."},
      {"start", 0, "YYYY-MM-DD", "First day of the series, from 00:00. Default 2021-10-01."},
      {"end", 0, "YYYY-MM-DD", "Last day of the series, through 23:00. Default 30 June after the start."},
      {"format", 0, "NAME",
       "'pointsnow' (default): forcing file of the model; '12col': year month day hour, SW, LW (W/m2), snowfall, "
       "rainfall (kg/m2/s), Ta (K), RH (%), wind (m/s), pressure (Pa)."},
      {"pressure", 0, "PA", "Mean air pressure in Pa, written in the 12-column format only. Default 85000."},
  };
  // These shared options are read in run() through transmissionCoefficients() and
  // applyForcingHeaderOptions(), not by name one by one.
  for (auto& option : pt::transmissionFileOptions("series'")) tool.options.push_back(option);
  for (auto& option : pt::forcingHeaderOptions()) tool.options.push_back(option);
  tool.details =
      "The series has a seasonal temperature cycle, synoptic variation, storms with cloud, wind and "
      "precipitation, cold spells, a warm spring storm that rains on the snow (between 8 and 28 April), diurnal "
      "cycles of temperature, humidity and wind, calm clear nights, and shortwave and longwave radiation that "
      "follow the sun (local solar time) and the clouds.\n"
      "\n"
      "Forcing records hold Ta (C), P (m/hr), V (m/s), RH (fraction), the diurnal temperature range of the "
      "record's day (C), QsiObs, QnetOb, QgObs and QliObs (kJ/m2/hr); the header holds the start date and hour, "
      "time step 1 hour, the initial state and the options. QnetOb is the net radiation over a snow surface of "
      "albedo 0.8 and emissivity 0.99 at the air temperature, at most 0 C; QgObs is 0.";
  return tool;
}

// Reads and checks the options first, then generates the series, and writes files last, so a value
// refused here throws UsageError before any output is written. For most settings the fallback is
// the value WeatherSettings already holds.
void run(const pt::ParsedCommandLine& commandLine) {
  pt::WeatherSettings settings;
  const long seed = commandLine.integer("seed", 1);
  // Must come before the cast to unsigned, which would turn -1 into 18446744073709551615 without
  // complaint.
  if (seed < 0) throw pt::UsageError("option --seed: the seed is a whole number from 0");
  settings.seed = static_cast<std::uint64_t>(seed);
  settings.latitude = commandLine.real("latitude", settings.latitude);
  // Written as a negated "<=" so that NaN is refused too: every ordered comparison with NaN is
  // false, and a plain "> 80" would let it pass. The range checks below take the same form.
  if (!(std::fabs(settings.latitude) <= 80.0)) throw pt::UsageError("option --latitude: give -80 to 80 degrees");
  settings.temperatureOffset = commandLine.real("temperature-offset", settings.temperatureOffset);
  if (!(std::fabs(settings.temperatureOffset) <= 30.0))
    throw pt::UsageError("option --temperature-offset: give -30 to 30 degrees C");
  settings.precipitationFactor = commandLine.real("precipitation-factor", settings.precipitationFactor);
  if (!(settings.precipitationFactor >= 0.0 && settings.precipitationFactor <= 10.0))
    throw pt::UsageError("option --precipitation-factor: give 0 to 10");
  settings.pressure = commandLine.real("pressure", settings.pressure);
  // Both bounds are exclusive here, unlike the checks above: exactly 10000 Pa is refused. The
  // check applies whichever format is chosen.
  if (!(settings.pressure > 10000.0 && settings.pressure < 120000.0))
    throw pt::UsageError("option --pressure: give a pressure between 10000 and 120000 Pa");
  settings.firstDay = commandLine.date("start", settings.firstDay);
  // The next 30 June on or after the start. A start of 2021-10-01 gives 2022-06-30, since month 10
  // is at least 7; a start of 2022-02-01 gives 2022-06-30 in the same year.
  pt::CivilDate defaultEnd{settings.firstDay.month >= 7 ? settings.firstDay.year + 1 : settings.firstDay.year, 6, 30};
  settings.lastDay = commandLine.date("end", defaultEnd);
  // Compares day numbers, so equal dates pass and give a series of one day.
  if (pt::daysFromCivil(settings.lastDay) < pt::daysFromCivil(settings.firstDay))
    throw pt::UsageError("the end date " + pt::isoDate(settings.lastDay) + " comes before the start date " +
                         pt::isoDate(settings.firstDay));
  // The difference leaves out the last day itself. From 2021-10-01 to 2031-10-01 it is 3652, so
  // ten calendar years fit below the limit with a few days to spare.
  if (pt::daysFromCivil(settings.lastDay) - pt::daysFromCivil(settings.firstDay) > 3660)
    throw pt::UsageError("the series can span at most ten years");
  // Checked before the series is generated; the choice of formatter further down relies on it, as
  // it treats anything other than "12col" as "pointsnow".
  const std::string format = commandLine.text("format").value_or("pointsnow");
  if (format != "pointsnow" && format != "12col")
    throw pt::UsageError("option --format: " + pt::quotedText(format) + " is neither 'pointsnow' nor '12col'");
  // The header options are applied for both formats, although only the forcing file takes the
  // header.
  pt::ForcingHeader header;
  pt::applyForcingHeaderOptions(commandLine, header);
  const pt::TransmissionCoefficients coefficients = pt::transmissionCoefficients(commandLine);

  // The fallback "-" has to match the one in the last write below, so that the path checked is the
  // path written.
  std::vector<pt::FileRole> outputs{{"the output file", commandLine.text("output").value_or("-")}};
  if (auto path = commandLine.text("transmission-file")) outputs.push_back({"the --transmission-file file", *path});
  // Has to stay ahead of the first write, as it is the check on the output paths. The second list,
  // the inputs, is empty.
  pt::refuseOutputsOverInputs(outputs, {});

  // Generated once, so the main output and the transmission file describe the same weather.
  const auto series = pt::generateWeather(settings);
  // The whole text is formatted in memory before either file is written, so a failure here leaves
  // no output behind.
  const std::string content =
      format == "12col" ? pt::formatWeatherAsMet12(series) : pt::formatWeatherAsForcing(series, header);
  // Written before the main output: if this write throws, the main output is not written.
  if (auto path = commandLine.text("transmission-file"))
    pt::writeWholeFile(*path, pt::formatWeatherTransmissionFile(series, coefficients.tfA, coefficients.tfC));
  pt::writeWholeFile(commandLine.text("output").value_or("-"), content);
}

}  // namespace

// run() returns nothing and signals bad options by throwing; the exit status is whatever runTool()
// returns.
int main(int argc, char** argv) { return pt::runTool(argc, argv, describe(), run); }
