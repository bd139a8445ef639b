// The one table of the quantities of a forcing: for each, the model's name
// and unit, the names a file may give it (CF standard names, the names of the
// land-surface model intercomparisons, other common names), the unit its
// domain is stated in, the domain (what a measurement can take) and how a
// value in that unit becomes the model's.
//
// Every door that reads forcing finds its variables and checks its values
// here: metconvert's 12-column text, forcing.from_netcdf and run_sites.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pointsnow::forcing {

// How a value in the domain's unit becomes the model's (metconvert's arithmetic).
enum class ToModel {
  none,     // the same number
  celsius,  // K - 273.15
  perHour,  // x 3.6: W m-2 to kJ m-2 h-1, kg m-2 s-1 of water to m h-1
};

// How the forcing file writes a record value, and so what the model reads back.
enum class Written {
  notWritten,   // not a value of the record (an input of a derived value, an observation)
  decimals3,    // 3 decimals (temperatures, wind, radiation)
  decimals4,    // 4 decimals (relative humidity)
  significant6  // 6 significant digits (precipitation)
};

struct Quantity {
  std::string_view key;                           // the model's record value or the quantity read ("rainfall", ...)
  std::string_view meaning;                       // for messages: "air temperature"
  std::string_view modelUnit;                     // the model's unit, UDUNITS-2 spelling
  std::vector<std::string_view> standardNames;    // CF standard names, the first is the one written
  std::vector<std::string_view> intercomparison;  // names of the intercomparison files (Tair, SWdown, ...)
  std::vector<std::string_view> otherNames;       // the model's own name and common short names
  std::string_view domainUnit;                    // the unit of the domain below, UDUNITS-2 spelling
  double lowest;                                  // below: no measurement of the quantity
  double highest;                                 // above: no measurement (lowest <= value <= highest)
  bool lowestExcluded;                            // lowest itself is not a measurement either
  bool highestExcluded;                           // highest itself is not a measurement either
  std::optional<double> clipBelow;                // values below this (and within the domain) are written as it
  std::optional<double> clipAbove;                // values above this (and within the domain) are written as it
  std::string_view refusal;                       // after the value: "W m-2 is not a shortwave flux"
  ToModel toModel;
  Written written;
  bool difference;              // a difference of temperatures: converted by scale only
  std::string_view waterUnit;   // a unit of water depth read as the domain's (1 mm of water is
  double waterFactor;           // 1 kg m-2): the depth unit and its factor, "" for none
  bool read;                    // a file's variable can give it (else only an output's name)
  std::string_view outputName;  // the output column of the same quantity, "" for none
};

// Every quantity, in the order a file's variables are looked for (and the
// outputs that share the table's standard names).
std::span<const Quantity> quantities();

// The quantity of `key`, or nullptr.
const Quantity* findQuantity(std::string_view key);

// Whether `value` (in the domain's unit) is a measurement of the quantity.
bool withinDomain(const Quantity& quantity, double value);

// The value as the forcing file writes it, read back as the model reads it
// (the file's text through the number grammar): what every door runs.
float asWritten(const Quantity& quantity, double value);

// The text of a record value as the forcing file writes it.
std::string recordValueText(const Quantity& quantity, double value);

// The value rounded to `decimals` places, trailing zeros and a trailing
// decimal point dropped, never "-0" ("12.5", "0", "-3.25").
std::string decimalText(double value, int decimals);
// The value with at most `digits` significant digits, in the shorter of fixed
// and exponent notation, like printf's %g ("9.9e-05", "0.00125", "0").
std::string significantText(double value, int digits);

}  // namespace pointsnow::forcing
