/*
 * Turns Python values into the texts of a deck and back, writes files, and converts gridded
 * weather to forcing. Numbers given as text go through the same converters for all three types,
 * and problems come back as messages that are thrown as InputErrors. The records a forcing file
 * skips are read by one function and handed to the deck writer by the caller, so that a rewritten
 * deck keeps them. Array arguments of the conversions are first copied into vectors of one checked
 * length, after which plain indexing is enough.
 */
#include "python/src/core_parts.hpp"

#include <pybind11/stl.h>

#include <charconv>
#include <cmath>
#include <type_traits>

#include "forcing/conversion.hpp"
#include "model/common/number_format.hpp"
#include "model/physics/vapour_pressure.hpp"
#include "model/run/free_format.hpp"
#include "pointsnow/errors.hpp"
#include "pointsnow/files.hpp"
#include "support/file_identity.hpp"
#include "support/number_grammar.hpp"
#include "tools/common/file_output.hpp"
#include "tools/common/forcing_format.hpp"
#include "tools/common/number_text.hpp"
#include "tools/metconvert/met_conversion.hpp"

namespace pointsnow::python {

namespace {

constexpr int skippedRecordCount = 7;  // values of a skipped record, one more with the records' ground heat flux
constexpr int groundHeatFromRecords = 2;

// Puts a blank before the item unless it opens the text or a line, so callers build a line by
// appending items and then a newline, with no blank at either end.
void appendRealItem(std::string& text, float value) {
  if (!text.empty() && text.back() != '\n') text += ' ';
  appendReal(text, value);
}

void appendIntegerItem(std::string& text, int value) {
  if (!text.empty() && text.back() != '\n') text += ' ';
  appendInteger(text, value);
}

// Throws when the array is not one-dimensional or its length differs from count; pybind11 shows
// the length error to Python as a ValueError naming the column. Reading through the accessor also
// copes with strided arrays, such as a slice with a step.
std::vector<double> doubles(const py::array_t<double>& values, std::size_t count, const char* name) {
  const auto a = values.unchecked<1>();
  if (static_cast<std::size_t>(a.shape(0)) != count)
    throw std::invalid_argument(std::string(name) + ": expected " + std::to_string(count) + " values");
  std::vector<double> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = a(static_cast<py::ssize_t>(i));
  return out;
}

}  // namespace

namespace {

// A Python value's text without the blanks around it, as a members cell is read.
std::string_view withoutBlanks(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  // The view points into the caller's string, which must outlive it. For "  1.5 " start is 2 and
  // end is 4, so 3 characters remain.
  return std::string_view(text).substr(start, end - start + 1);
}

// Integers have their own converter, and the type of value selects the one for float or double.
// The message quotes the text as given, blanks included.
template <typename Value>
Value convertedOrRefused(const std::string& text) {
  Value value{};
  std::string problem;
  if constexpr (std::is_same_v<Value, int>) {
    problem = convertInteger(withoutBlanks(text), value);
  } else {
    problem = convertReal(withoutBlanks(text), value);
  }
  if (!problem.empty()) throw InputError(problem + ", " + foundText(text));
  return value;
}

}  // namespace

float readReal(const std::string& text) { return convertedOrRefused<float>(text); }
double readDouble(const std::string& text) { return convertedOrRefused<double>(text); }
int readInteger(const std::string& text) { return convertedOrRefused<int>(text); }

std::vector<std::vector<float>> readSkippedRecords(const std::string& forcingFile, const ForcingHeader& header) {
  std::vector<std::vector<float>> skipped;
  // Nothing to skip, so the file is not even opened.
  if (header.skipCount <= 0) return skipped;
  FreeFormatReader reader(forcingFile, "forcing file");
  reader.startRead("the first header read");
  // The header is read again only to move past it: 3 integers and 7 reals, then 3 integers. The
  // values are dropped, and the counts used below come from the header argument.
  for (const char* item : {"month", "day", "year"}) reader.integer(item);
  for (const char* item : {"hour", "dt", "Ub", "SWE", "tausn", "SWEc", "tsInitial"}) reader.real(item);
  reader.startRead("the second header read");
  for (const char* item : {"skipCount", "conductionMethod", "groundHeatOption"}) reader.integer(item);
  // A record has 7 values, or 8 when the ground heat option is 2.
  const int count = header.groundHeatOption == groundHeatFromRecords ? skippedRecordCount + 1 : skippedRecordCount;
  for (int n = 0; n < header.skipCount; ++n) {
    reader.startRead("a skipped record");
    std::vector<float> values;
    for (int k = 0; k < count; ++k) values.push_back(reader.real(forcingFields[static_cast<std::size_t>(k)].name));
    skipped.push_back(std::move(values));
  }
  return skipped;
}

py::dict deckTexts(const py::dict& inputValues, const FloatArray& recordArray,
                   const std::vector<std::vector<float>>& skipped) {
  const RunInputs in = inputsFromDict(inputValues);
  const std::vector<ForcingRecord> records = recordsOf(recordArray);
  py::dict texts;
  texts["control"] = "forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n" + std::to_string(in.radiationOption) + "\n";

  // Parameters are numbered from 1. The break after number 16 splits the 32 values into two lines
  // of 16, and the last newline is added when the text is stored.
  std::string param;
  for (int n = 1; n <= ModelParams::count; ++n) {
    appendRealItem(param, in.params(n));
    if (n == 16) param += '\n';
  }
  texts["param"] = param + "\n";

  std::string site;
  for (int n = 1; n <= SiteVars::count; ++n) appendRealItem(site, in.site(n));
  site += '\n';
  appendRealItem(site, in.geometry.slope);
  appendRealItem(site, in.geometry.aspect);
  appendRealItem(site, in.geometry.latitude);
  texts["site"] = site + "\n";

  std::string tf;
  appendRealItem(tf, in.transmission.tfA);
  appendRealItem(tf, in.transmission.tfC);
  tf += '\n';
  for (int month = 1; month <= 12; ++month) {
    appendIntegerItem(tf, month);
    appendRealItem(tf, in.transmission.MonthlyRange[static_cast<std::size_t>(month - 1)]);
    tf += '\n';
  }
  texts["tf"] = tf;

  std::string forcing;
  // An estimate that only saves reallocations: 1000 records and 10 skipped ones reserve 64 + 1010
  // * 90 = 90964 bytes. Longer text still fits, as the string grows.
  forcing.reserve(64 + (records.size() + skipped.size()) * 90);
  {
    // The text is built from C++ values alone, so other Python threads may run meanwhile. The dict
    // is touched again only after this scope has closed.
    py::gil_scoped_release release;
    const ForcingHeader& h = in.header;
    appendIntegerItem(forcing, h.start.month);
    appendIntegerItem(forcing, h.start.day);
    appendIntegerItem(forcing, h.start.year);
    for (float value : {h.start.hour, h.dt, h.Ub, h.SWE, h.tausn, h.SWEc, h.tsInitial}) appendRealItem(forcing, value);
    forcing += '\n';
    // The count written is the number of skipped records passed in, not the header's own
    // skipCount, so it always agrees with the lines that follow.
    appendIntegerItem(forcing, static_cast<int>(skipped.size()));
    appendIntegerItem(forcing, h.conductionMethod);
    appendIntegerItem(forcing, h.groundHeatOption);
    forcing += '\n';
    for (const auto& values : skipped) {
      for (float value : values) appendRealItem(forcing, value);
      forcing += '\n';
    }
    for (const ForcingRecord& record : records) {
      // The order of the columns is that of forcingFields, the table that also names the skipped
      // values when they are read.
      for (const auto& field : forcingFields) appendRealItem(forcing, record.*field.member);
      forcing += '\n';
    }
  }
  // Handed over as bytes, which spares decoding a long text into a Python str.
  texts["forcing"] = py::bytes(forcing);
  return texts;
}

// All paths are checked before the first is written, so a refusal leaves every file as it was.
void writeFiles(const std::vector<std::pair<std::string, std::string>>& files, const std::vector<std::string>& inputs) {
  std::vector<FileRole> outputs;
  for (const auto& file : files) outputs.push_back({"the output file", file.first});
  std::vector<FileRole> read;
  for (const auto& input : inputs) {
    // An empty name stands for no input and is left out of the comparison.
    if (!input.empty()) read.push_back({"the input file", input});
  }
  refuseOutputsOverInputs(outputs, read);
  for (const auto& [path, text] : files) writeFileWhole(path, text);
}

void refuseOutputsOverInputs(const std::vector<FileRole>& outputs, const std::vector<FileRole>& inputs) {
  if (const auto refusal = outputOverInputRefusal(outputs, inputs)) throw OutputError(*refusal);
}

py::array_t<double> relativeHumidity(const py::array_t<double>& q, const py::array_t<double>& p,
                                     const py::array_t<double>& Ta) {
  // The length of q sets the count; p and Ta must match it or doubles throws.
  const auto count = static_cast<std::size_t>(q.size());
  const auto qs = doubles(q, count, "Qair");
  const auto ps = doubles(p, count, "Psurf");
  const auto ts = doubles(Ta, count, "Tair");
  py::array_t<double> out(static_cast<py::ssize_t>(count));
  double* rh = out.mutable_data();
  for (std::size_t i = 0; i < count; ++i) {
    // Caps supersaturated air at 1, so 1.03 becomes 1.0. A NaN passes through, because std::min
    // returns its first argument when the comparison is false.
    rh[i] = std::min(forcing::humidityOfSpecific(qs[i], ps[i], ts[i], &svpWater), 1.0);
  }
  return out;
}

// Gathers the weather columns into one record per hour, runs the shared conversion and returns its
// texts and figures. Each column must be as long as hours, and a key absent from the dict raises
// an error.
py::tuple convertHourly(const py::array_t<long long>& hours, const py::dict& weather, const py::tuple& header,
                        double tfA, double tfC) {
  const auto count = static_cast<std::size_t>(hours.size());
  const auto h = hours.unchecked<1>();
  const auto SW = doubles(weather["SW"].cast<py::array_t<double>>(), count, "SW");
  const auto LW = doubles(weather["LW"].cast<py::array_t<double>>(), count, "LW");
  const auto snow = doubles(weather["snowfall"].cast<py::array_t<double>>(), count, "snowfall");
  const auto rain = doubles(weather["rainfall"].cast<py::array_t<double>>(), count, "rainfall");
  const auto Ta = doubles(weather["Ta"].cast<py::array_t<double>>(), count, "Ta");
  const auto RH = doubles(weather["RH"].cast<py::array_t<double>>(), count, "RH");
  const auto wind = doubles(weather["wind"].cast<py::array_t<double>>(), count, "wind");
  const auto pressure = doubles(weather["pressure"].cast<py::array_t<double>>(), count, "pressure");
  std::vector<tools::HourlyWeather> series(count);
  for (std::size_t i = 0; i < count; ++i) {
    tools::HourlyWeather& w = series[i];
    w.time = tools::calendarFromHours(static_cast<long>(h(static_cast<py::ssize_t>(i))));
    w.SW = SW[i];
    w.LW = LW[i];
    w.snowfall = snow[i];
    w.rainfall = rain[i];
    w.Ta = Ta[i];
    w.RH = RH[i];
    w.wind = wind[i];
    w.pressure = pressure[i];
  }
  tools::ConversionSettings settings;
  // The header tuple is read by position, five reals and then three integers, so its order must
  // match what the Python side packs.
  settings.header.Ub = header[0].cast<double>();
  settings.header.SWE = header[1].cast<double>();
  settings.header.tausn = header[2].cast<double>();
  settings.header.SWEc = header[3].cast<double>();
  settings.header.tsInitial = header[4].cast<double>();
  settings.header.skipCount = header[5].cast<int>();
  settings.header.conductionOption = header[6].cast<int>();
  settings.header.groundHeatOption = header[7].cast<int>();
  tools::ConversionResult result;
  std::string transmission;
  // Python code is meant to meet the extension's own error types, so a ToolError from either step
  // is thrown again as an InputError with the same message.
  try {
    result = tools::convertHours(series, settings);
    transmission = tools::formatTransmissionFile(tfA, tfC, result.times, result.dailyRanges);
  } catch (const tools::ToolError& error) {
    throw InputError(error.what());
  }
  // When no pressure was counted the text is empty, which tells the caller that the mean beside it
  // is not a measured one. Otherwise it has no decimals.
  const std::string pressureText = result.pressureCount > 0 ? tools::decimalText(result.meanPressure, 0) : "";
  return py::make_tuple(py::bytes(result.forcing), transmission, result.meanPressure, pressureText, result.dailyRanges);
}

}  // namespace pointsnow::python
