// metconvert: converts an hourly 12-column forcing text to a pointsnow
// forcing file.

#include <iostream>
#include <string>
#include <vector>

#include "tools/common/command_line.hpp"
#include "tools/common/file_output.hpp"
#include "tools/common/forcing_format.hpp"
#include "tools/common/number_text.hpp"
#include "tools/metconvert/met_conversion.hpp"

namespace pt = pointsnow::tools;

namespace {

// 8784 hours, a leap year's worth.
constexpr long maxHourOffset = 24 * 366;

// run() fetches the positionals by index and the options by name, so the order INPUT, OUTPUT and
// the option names here must stay in step with it.
pt::ToolDescription describe() {
  pt::ToolDescription tool;
  tool.name = "metconvert";
  tool.summary = "Convert an hourly 12-column forcing text to a pointsnow forcing file.";
  tool.positionals = {
      {"INPUT",
       "12-column text, '-' for standard input: year month day hour, incoming shortwave and longwave (W/m2), "
       "snowfall and rainfall (kg/m2/s), air temperature (K), relative humidity (%), wind speed (m/s) and air "
       "pressure (Pa), separated by blanks, one record per hour."},
      {"OUTPUT", "pointsnow forcing file to write, '-' for standard output."},
  };
  tool.options = {
      {"hour-offset", 0, "H",
       "Whole hours added to every record's time before use, e.g. from UTC to local solar time; moves the header's "
       "start time and the day boundaries of the diurnal range. Default 0."},
  };
  for (auto& option : pt::transmissionFileOptions("record's")) tool.options.push_back(option);
  for (auto& option : pt::forcingHeaderOptions()) tool.options.push_back(option);
  tool.details =
      "Each record becomes Ta = K - 273.15 (C), P = (snowfall + rainfall) x 3.6 (m/hr of water), V (m/s), RH = % / "
      "100 (readings of 100 to 110 %, a sensor's overshoot, as 1), the diurnal range of the record's calendar day (max "
      "- min of that day's hourly Ta, C), QsiObs = SW x 3.6 "
      "and QliObs = LW x 3.6 (kJ/m2/hr), QnetOb = 0.2 QsiObs + QliObs - 0.99 sigma Ts^4 with Ts the air "
      "temperature at most 0 C (net radiation over snow of albedo 0.8, used by the model only in radiation option "
      "3 and above) and QgObs = 0. The header's start date and hour are those of the first record; the time step "
      "is 1 hour.\n"
      "\n"
      "A record that cannot be filled stops the conversion with a message naming its input line: a wrong number "
      "of columns, text that is not a number, NaN, a missing-value marker (-999, -9999 or any value at or below "
      "-999), an impossible value (negative precipitation or wind, a temperature that is not in kelvin, a "
      "humidity outside 0 to 110 %), or a time that is not one hour after the previous record's. A missing "
      "pressure is accepted (the forcing file does not carry it). Shortwave readings between -10 and 0 W/m2 (a "
      "pyranometer's night offset) are written as 0. Blank lines and lines starting with '#' are skipped. Hour 24 "
      "is taken as hour 0 of the next day. No output file is written when the conversion fails.\n"
      "\n"
      "When OUTPUT is a file, a summary (records, period, mean air pressure for the site file) is printed on "
      "standard output.";
  return tool;
}

// Pads the hour to two digits: hour 7 gives "07:00".
std::string clockText(const pt::CalendarHour& time) {
  return pt::isoDate(time.date) + " " + (time.hour < 10 ? "0" : "") + std::to_string(time.hour) + ":00";
}

// Settings and file names are dealt with first, then the input is read and converted as a whole,
// and only then is anything written. A ToolError from the conversion therefore leaves before the
// first write.
void run(const pt::ParsedCommandLine& commandLine) {
  const std::string input = commandLine.positionals()[0];
  const std::string output = commandLine.positionals()[1];
  pt::ConversionSettings settings;
  settings.hourOffset = commandLine.integer("hour-offset", 0);
  // Checked before the input is read, so a mistyped offset is reported at once. Both limits
  // themselves are allowed.
  if (settings.hourOffset < -maxHourOffset || settings.hourOffset > maxHourOffset)
    throw pt::UsageError("option --hour-offset: give at most a year of hours either way");
  pt::applyForcingHeaderOptions(commandLine, settings.header);
  // Fetched whether or not a transmission file is asked for; the coefficients are used only when
  // that file is written below.
  const pt::TransmissionCoefficients coefficients = pt::transmissionCoefficients(commandLine);

  // The transmission file is optional, so it joins the list only when its option is given. A
  // further output file would have to be added here too, to be covered by the check below.
  std::vector<pt::FileRole> outputs{{"the output file", output}};
  if (auto path = commandLine.text("transmission-file")) outputs.push_back({"the --transmission-file file", *path});
  // This must come before the first write, since an output with the input's name would replace the
  // user's weather data.
  pt::refuseOutputsOverInputs(outputs, {{"the input file", input}});

  const std::string text = pt::readInput(input);
  pt::ConversionResult result;
  try {
    result = pt::convertMet12(text, settings);
  } catch (const pt::ToolError& error) {
    // The conversion sees only the text and can name a line but not the file, so the input's label
    // is put in front here.
    throw pt::ToolError(pt::inputLabel(input) + ": " + error.what());
  }
  // times and dailyRanges run in parallel, one entry per input record, and are passed on together.
  if (auto path = commandLine.text("transmission-file"))
    pt::writeWholeFile(
        *path, pt::formatTransmissionFile(coefficients.tfA, coefficients.tfC, result.times, result.dailyRanges));
  pt::writeWholeFile(output, result.forcing);
  // With '-' the forcing itself goes to standard output, and a summary there would end up inside
  // the data.
  if (output != "-") {
    // front() and back() are valid here because convertHours throws for an empty series, so at
    // least one time exists.
    std::cout << "wrote " << result.times.size() << " hourly records, " << clockText(result.times.front()) << " to "
              << clockText(result.times.back()) << ", to " << output << "\n";
    // Without a known pressure meanPressure is still 0, which is no mean of anything, so the line
    // is left out.
    if (result.pressureCount > 0)
      std::cout << "mean air pressure " << pt::decimalText(result.meanPressure, 0)
                << " Pa (the site file's second value)\n";
  }
}

}  // namespace

// runTool receives the finished description and run as a callback.
int main(int argc, char** argv) { return pt::runTool(argc, argv, describe(), run); }
